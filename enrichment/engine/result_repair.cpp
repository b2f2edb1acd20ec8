// The dataset's result columns and the job store's applied marks agree after
// any crash: a mark is written only once the dataset has committed the value,
// and every open puts back a value the dataset lacks from the stored answer,
// never by asking the provider again.
#include <map>

#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::enrichment {

Result<uint64_t> Engine::repair_results() {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	sqlite::Connection& connection = guard.connection();
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
	MV_ASSIGN_OR_RETURN(std::vector<Cell> cells, job_store::list_table<Cell>(connection, "cells"));

	// Answered cells with a value to show, applied ones by definition.
	std::map<std::string, std::vector<size_t>> applied;
	std::vector<size_t> unapplied;
	for (size_t idx = 0; idx < cells.size(); ++idx) {
		const Cell& cell = cells[idx];
		if (cell.state != CellState::Succeeded || !cell.value || cell.value->is_null()) continue;
		if (!definitions.contains(cell.key.enrichment_id)) continue;
		if (cell.applied) {
			applied[cell.key.enrichment_id].push_back(idx);
		} else {
			unapplied.push_back(idx);
		}
	}

	std::vector<DataAccess::ResultWrite> writes;
	// Marked applied once the dataset has committed the writes.
	std::vector<size_t> to_mark;
	for (const auto& [id, indexes] : applied) {
		const std::string& column = definitions.at(id).output_column;
		std::vector<std::string> rows;
		rows.reserve(indexes.size());
		for (size_t idx : indexes) rows.push_back(cells[idx].key.row_id);
		const std::vector<Result<RowInputs>> shown = data->read_inputs_many(rows, {column});
		for (size_t pos = 0; pos < indexes.size() && pos < shown.size(); ++pos) {
			// A row the dataset cannot read (gone, or its source changed) has
			// nothing to put back.
			if (!shown[pos]) continue;
			auto value = shown[pos]->values.find(column);
			if (value != shown[pos]->values.end() && !value->second.is_null()) continue;
			const Cell& cell = cells[indexes[pos]];
			writes.push_back(DataAccess::ResultWrite{cell.key.row_id, column, *cell.value, cell.fingerprint});
		}
	}
	// An answer stored but never written (the process ended between the
	// two) is written when it still holds; one that no longer does is left
	// to a run's write-back, which makes it stale.
	for (size_t idx : unapplied) {
		const Cell& cell = cells[idx];
		const Definition& definition = definitions.at(cell.key.enrichment_id);
		if (!is_current(connection, *data, cell, definition, definitions)) continue;
		writes.push_back(
		    DataAccess::ResultWrite{cell.key.row_id, definition.output_column, *cell.value, cell.fingerprint});
		to_mark.push_back(idx);
	}
	if (writes.empty()) return uint64_t{0};
	MV_RETURN_IF_ERROR(data->apply_results(writes));
	MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
		for (size_t idx : to_mark) {
			cells[idx].applied = true;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cells[idx]));
		}
		return {};
	}));
	return static_cast<uint64_t>(writes.size());
}

} // namespace murvanto::enrichment
