#pragma once
// Reads of stored cells the run loop and the input gathering need; the caller
// holds the store lock.
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::enrichment {

// The pause before the next tick: the largest of `start` and 2^min(attempts, 4)
// over the plan's pending cells whose error starts with "retryable:". Cells
// that cannot be read are skipped.
uint64_t retry_backoff_seconds(sqlite::Connection& connection, const std::vector<CellKey>& cells, uint64_t start);

// (id, fingerprint, generation) of the row's cell of each dependency, in
// `depends_on` order; a cell never stored reads as fresh. The first failed read is the answer.
Result<std::vector<job_store::DependencyStamp>> dependency_states(sqlite::Connection& connection,
                                                                  const std::string& row_id,
                                                                  const std::vector<std::string>& depends_on);

} // namespace murvanto::enrichment
