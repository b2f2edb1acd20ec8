#pragma once
// The bodies of the enrichment commands: definitions checked against the
// dataset's columns and copied into the project file, run scopes turned into
// cells, and runs started, paused, resumed and cancelled.
#include <memory>
#include <string>
#include <vector>

#include "app/service/service.hpp"
#include "app/wire/wire_enrichment.hpp"
#include "common/error.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::app::enrichment_commands {

inline constexpr std::uint64_t kMaxPlanCells = 100'000;
inline constexpr std::uint64_t kDefaultConcurrency = 3;
inline constexpr std::uint64_t kDefaultMaxCalls = 1'000;
inline constexpr std::uint64_t kMaxCallsCeiling = 100'000;
inline constexpr const char* kPlanTooLarge = "El plan supera 100.000 celdas. Reduce el alcance.";

Result<std::vector<enrichment::Definition>> list_enrichments(Session& session);
Status save_enrichment(Session& session, enrichment::Definition definition);
Status delete_enrichment(Session& session, const std::string& enrichment_id);
Result<std::vector<enrichment::Cell>> get_cells(Session& session, const std::vector<enrichment::CellKey>& keys);
Result<std::vector<enrichment::Cell>> get_cell_history(Session& session, const enrichment::CellKey& key);
Result<std::vector<enrichment::RunStatus>> list_runs(Session& session);

// The scope's cells in request order (rows, then enrichment ids within a row).
Result<std::vector<enrichment::CellKey>> scope_cells(Session& session, const wire::Scope& scope,
                                                     const std::vector<enrichment::Definition>& definitions);
Result<enrichment::RunPlan> plan_run(AppService& service, std::shared_ptr<Session> session,
                                     const wire::RunRequest& request);
Result<enrichment::RunStatus> start_run(std::shared_ptr<Session> session, const std::string& plan_id);
Result<enrichment::RunStatus> get_run_status(Session& session, const std::string& run_id);
Status pause_run(Session& session, const std::string& run_id);
Status resume_run(std::shared_ptr<Session> session, const std::string& run_id);
Status cancel_run(Session& session, const std::string& run_id);

} // namespace murvanto::app::enrichment_commands
