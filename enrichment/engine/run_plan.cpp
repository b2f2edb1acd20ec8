/*
 * Decides which cells a run covers, gathers what each cell is computed from, and resets the cells
 * that must be asked again. cell_inputs and is_current call each other down the dependency graph:
 * a cell holds only if its fingerprint, rebuilt from present inputs, equals the stored one.
 * reset_plan_cells applies that question to a whole plan through a bulk snapshot and records per
 * row what it has written. StartedCells then uses that record to choose between the snapshot and
 * the store.
 */
#include "enrichment/engine/run_plan.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <unordered_map>

#include "enrichment/engine/plan_reads.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::enrichment {

// Columns written by the whole definition set are excluded, not just those of the declared
// dependencies. An input produced by a definition missing from depends_on is therefore not read
// from the dataset, and cell_inputs stops with "Falta entrada".
std::vector<std::string> dataset_columns(const Definition& definition, const DefinitionMap& definitions) {
	std::set<std::string> produced;
	for (const auto& [id, other] : definitions) produced.insert(other.output_column);
	std::vector<std::string> out;
	for (const std::string& column : definition.input_columns) {
		if (!produced.contains(column)) out.push_back(column);
	}
	return out;
}

// Each dependency goes through is_current, which gathers that dependency's own inputs here in
// turn. The recursion needs dependencies without cycles to end.
Result<CellInputs> cell_inputs(sqlite::Connection& connection, DataAccess& data, const CellKey& key,
                               const Definition& definition, const DefinitionMap& definitions) {
	const std::vector<std::string> columns = dataset_columns(definition, definitions);
	MV_ASSIGN_OR_RETURN(RowInputs row, data.read_inputs(key.row_id, columns));
	std::map<std::string, Json> inputs;
	for (const std::string& column : columns) {
		if (auto found = row.values.find(column); found != row.values.end()) inputs.insert_or_assign(column, found->second);
	}
	for (const std::string& dependency : definition.depends_on) {
		auto dependency_definition = definitions.find(dependency);
		if (dependency_definition == definitions.end()) return fail("Dependencia desconocida: " + dependency);
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, CellKey{key.row_id, dependency}));
		if (!is_current(connection, data, cell, dependency_definition->second, definitions))
			return fail("Pendiente: " + dependency);
		const std::string& output = dependency_definition->second.output_column;
		// A dependency whose output is not an input column still has to be current and still adds
		// its stamp below, but its value is neither required nor passed on.
		if (std::find(definition.input_columns.begin(), definition.input_columns.end(), output) !=
		    definition.input_columns.end()) {
			if (!cell.value) return fail("Dependencia sin valor");
			inputs.insert_or_assign(output, *cell.value);
		}
	}
	for (const std::string& column : definition.input_columns) {
		if (!inputs.contains(column)) return fail("Falta entrada " + column);
	}
	// Stamps follow the order of depends_on and carry the generation as well as the fingerprint,
	// so a dependency that was reset hands over a different stamp even if its new value is the
	// same.
	std::vector<job_store::DependencyStamp> stamps;
	stamps.reserve(definition.depends_on.size());
	for (const std::string& dependency : definition.depends_on) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, CellKey{key.row_id, dependency}));
		stamps.push_back(job_store::DependencyStamp{dependency, std::move(cell.fingerprint), cell.generation});
	}
	std::string fingerprint = job_store::input_fingerprint(definition, row.revision, inputs, stamps);
	return CellInputs{std::move(fingerprint), std::move(inputs)};
}

bool is_current(sqlite::Connection& connection, DataAccess& data, const Cell& cell, const Definition& definition,
                const DefinitionMap& definitions) {
	if (cell.state != CellState::Succeeded || cell.definition_revision != definition.revision) return false;
	// Failing to gather the inputs counts as not current, which is how a pending dependency makes
	// its dependents outdated too.
	auto inputs = cell_inputs(connection, data, cell.key, definition, definitions);
	return inputs && inputs->fingerprint == cell.fingerprint;
}

Result<std::vector<CellKey>> plan_cells(const std::vector<CellKey>& requested, bool include_prerequisites,
                                        bool include_dependents, const DefinitionMap& definitions) {
	std::set<CellKey> cells;
	for (const CellKey& key : requested) {
		if (!definitions.contains(key.enrichment_id)) return fail(kUnknownEnrichment + key.enrichment_id);
		std::set<std::string> ids{key.enrichment_id};
		// Dependents are added before prerequisites so that the added dependents get theirs as
		// well. With B needing A, and C needing B and D, a request for B with both flags plans A,
		// B, C and D.
		if (include_dependents) ids = dependants_closure(std::move(ids), definitions);
		if (include_prerequisites) ids = prerequisites_closure(std::move(ids), definitions);
		for (const std::string& id : ids) cells.insert(CellKey{key.row_id, id});
	}
	return std::vector<CellKey>(cells.begin(), cells.end());
}

Result<std::string> new_run_id() {
	const auto since = std::chrono::system_clock::now().time_since_epoch();
	const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
	if (nanoseconds < 0) return fail("El reloj del sistema marca una fecha anterior a 1970");
	return "run-" + std::to_string(nanoseconds);
}

// The pointer leads into the snapshot or to read_, which the next read from the store overwrites,
// so use it before asking for another cell.
Result<const Cell*> StartedCells::at(sqlite::Connection& connection, const CellKey& key) {
	if (snapshot_) {
		auto row = touched_.find(key.row_id);
		if (row == touched_.end() || !row->second.contains(key.enrichment_id)) {
			if (const Cell* read = snapshot_->find(key)) return read;
		}
	}
	MV_ASSIGN_OR_RETURN(read_, job_store::get_cell(connection, key));
	return &read_;
}

Result<StartedCells> reset_plan_cells(sqlite::Connection& connection, DataAccess& data, const RunPlan& plan,
                                      const DefinitionMap& definitions, std::optional<PlanSnapshot> read_before) {
	StartedCells started;
	// A pending run keeps the answers that still hold. Whether one does is
	// read in bulk, as planning reads it: the stored cells and each column
	// set's dataset inputs at once, instead of a dataset query per cell.
	std::optional<PlanSnapshot>& snapshot = started.snapshot_;
	if (plan.mode == RunMode::Pending) {
		if (read_before) {
			snapshot = std::move(read_before);
		} else {
			MV_ASSIGN_OR_RETURN(PlanSnapshot read, PlanSnapshot::read_held(connection, data, definitions, plan.cells));
			snapshot.emplace(std::move(read));
		}
	}
	// Per row, the definitions whose cells this start has reset or marked
	// stale so far: those cells, and every cell depending on one of them,
	// are no longer what the snapshot read. Any other cell is.
	std::unordered_map<std::string, std::set<std::string>>& touched = started.touched_;
	std::map<std::string, std::set<std::string>> prerequisites;
	// The changed set is consulted first because the snapshot predates this loop's writes and
	// would still call a cell current after its prerequisite was reset.
	auto still_current = [&](const CellKey& key, const std::set<std::string>& changed) {
		auto [found, added] = prerequisites.try_emplace(key.enrichment_id);
		if (added) found->second = prerequisites_closure({key.enrichment_id}, definitions);
		for (const std::string& id : found->second) {
			if (changed.contains(id)) return false;
		}
		return snapshot->is_current(key.row_id, key.enrichment_id);
	};
	for (const CellKey& key : plan.cells) {
		auto definition = definitions.find(key.enrichment_id);
		std::set<std::string>& changed = touched[key.row_id];
		Cell cell;
		// A cell already marked stale by an earlier reset is read again from the store, so the
		// write below builds on what is there now and not on the snapshot's older copy.
		if (snapshot && definition != definitions.end() && !changed.contains(key.enrichment_id)) {
			if (still_current(key, changed)) continue;
			cell = snapshot->cell(key);
		} else {
			MV_ASSIGN_OR_RETURN(cell, job_store::get_cell(connection, key));
		}
		// Only these four fields change: the old value and fingerprint stay in the cell while it
		// waits for a new answer.
		cell.generation += 1;
		cell.state = CellState::Pending;
		cell.attempts = 0;
		cell.error.reset();
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
		std::set<std::string> dependants = dependants_closure({key.enrichment_id}, definitions);
		changed.insert(dependants.begin(), dependants.end());
		// The cell itself is taken out so that marking its dependents stale does not undo the
		// Pending state just written; it stays in the changed set.
		dependants.erase(key.enrichment_id);
		MV_RETURN_IF_ERROR(job_store::mark_stale(connection, dependants, key.row_id));
	}
	return started;
}

} // namespace murvanto::enrichment
