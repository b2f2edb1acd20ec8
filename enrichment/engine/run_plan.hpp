#pragma once
// The cells a run covers and whether a stored answer still holds: the input
// gathering every later step of a run relies on. The caller holds the store
// lock; the dataset is read through `DataAccess`.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/engine/definitions.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/engine/plan_reads.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kUnknownEnrichment = "Enriquecimiento desconocido: ";
inline constexpr const char* kPlanStarted = "El plan ya ha sido iniciado";
inline constexpr const char* kOtherRunActive = "Pausa/cancela o termina la ejecución anterior antes de iniciar otra";
inline constexpr const char* kPlanOutdated = "El dataset o las definiciones cambiaron; vuelve a calcular el alcance";
inline constexpr const char* kOverCallLimit = "El alcance supera el límite de llamadas";

struct CellInputs {
	std::string fingerprint;
	std::map<std::string, Json> inputs;
};

// The definition's input columns that come from the dataset: those no
// definition of the set writes.
std::vector<std::string> dataset_columns(const Definition& definition, const DefinitionMap& definitions);

// The cell's inputs (dataset values and the values of its dependencies) and
// their fingerprint; a dependency that is not current is "Pendiente: <id>".
Result<CellInputs> cell_inputs(sqlite::Connection& connection, DataAccess& data, const CellKey& key,
                               const Definition& definition, const DefinitionMap& definitions);

// The stored value still belongs to the present definition and inputs. Never fails.
bool is_current(sqlite::Connection& connection, DataAccess& data, const Cell& cell, const Definition& definition,
                const DefinitionMap& definitions);

// The plan's cells: each requested key with the definitions the flags add, in
// (row id, enrichment id) order, each once.
Result<std::vector<CellKey>> plan_cells(const std::vector<CellKey>& requested, bool include_prerequisites,
                                        bool include_dependents, const DefinitionMap& definitions);

// A new run identifier: "run-" and the wall clock's nanoseconds since the epoch.
Result<std::string> new_run_id();

class RunTrack;

// Each plan cell as a start's resets left it in the store: the cell the
// start read in bulk where no reset wrote it, else the cell read again from
// the store. Valid while nothing else writes the store, and only as long as
// the definitions the resets were given.
class StartedCells {
public:
	// A start that read nothing in bulk (a regenerating run) knows no cell.
	bool known() const { return snapshot_.has_value(); }
	Result<const Cell*> at(sqlite::Connection& connection, const CellKey& key);

private:
	friend Result<StartedCells> reset_plan_cells(sqlite::Connection&, DataAccess&, const RunPlan&,
	                                             const DefinitionMap&, std::optional<PlanSnapshot>);
	StartedCells() = default;

	std::optional<PlanSnapshot> snapshot_;
	// Per row, the definitions whose cells the resets wrote (reset or made stale).
	std::unordered_map<std::string, std::set<std::string>> touched_;
	Cell read_;
};

// The resets of a start, for the job's plan; the caller's transaction holds
// them. A pending plan's cells are read here, unless `read_before` holds them
// as read before the caller took the store lock, with nothing written since
// (read with definitions equal to `definitions`, which it still refers to).
Result<StartedCells> reset_plan_cells(sqlite::Connection& connection, DataAccess& data, const RunPlan& plan,
                                      const DefinitionMap& definitions,
                                      std::optional<PlanSnapshot> read_before = std::nullopt);

// The start's checks and resets for `job` (queued, or paused before it was
// ever started): no other job running or paused, the dataset revision and
// every definition revision as planned, the estimate within the call limit;
// then, in one transaction, the cell resets and the job set running. When
// `track` is given, it gets the run's track made from the cells the start
// read, where it read them all (not yet marked seen); else it stays empty.
// `read_before` as for `reset_plan_cells`.
Status begin_job(sqlite::Connection& connection, DataAccess& data, Job job, std::shared_ptr<RunTrack>* track = nullptr,
                 std::optional<PlanSnapshot> read_before = std::nullopt);

} // namespace murvanto::enrichment
