/*
 * Reads stored cells one key at a time, to turn retryable failures into a pause or to gather the
 * stamps of a row's dependencies.
 */
#include "enrichment/engine/cell_reads.hpp"

#include <algorithm>

namespace murvanto::enrichment {

uint64_t retry_backoff_seconds(sqlite::Connection& connection, const std::vector<CellKey>& cells, uint64_t start) {
	uint64_t pause = start;
	for (const CellKey& key : cells) {
		auto cell = job_store::get_cell(connection, key);
		if (!cell || cell->state != CellState::Pending || !cell->error || !cell->error->starts_with("retryable:"))
			continue;
		// With a start of 1, a cell at 3 attempts gives 8 and one at 9 gives 16, the most a cell
		// can ask for; a start above 16 stands.
		pause = std::max<uint64_t>(pause, uint64_t{1} << std::min<uint32_t>(cell->attempts, 4));
	}
	return pause;
}

Result<std::vector<job_store::DependencyStamp>> dependency_states(sqlite::Connection& connection,
                                                                  const std::string& row_id,
                                                                  const std::vector<std::string>& depends_on) {
	std::vector<job_store::DependencyStamp> states;
	states.reserve(depends_on.size());
	for (const std::string& id : depends_on) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, CellKey{row_id, id}));
		states.push_back(job_store::DependencyStamp{id, std::move(cell.fingerprint), cell.generation});
	}
	return states;
}

} // namespace murvanto::enrichment
