#pragma once
// Each run's plan cells counted by state, kept by the store itself: a job's
// plan is laid out as rows when the job is first written, and triggers move
// the counts in the very transaction of every write to a cell or a job,
// whoever writes it. A run's status is then one read of a few rows, whatever
// the size of its plan, and it is the status its job and plan cells give at
// the same commit (a kill keeps the counts with the cells they count).
// A job's plan never changes under its run id: a new plan is a new run.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment::job_store {

// The tables, index and triggers, each made only when missing; laid down
// with the rest of the schema, in its transaction.
const std::array<std::string, 10>& run_count_statements();
// The names of those objects, which a store of ours may hold.
extern const std::array<std::string_view, 10> kRunCountObjects;

// Lays out and counts every job that has no counts yet (a store made before
// they were kept), in the caller's transaction.
Status count_uncounted_runs(sqlite::Connection& connection);

// What a status poll needs of a run: its job's state and error, the size of
// its plan and how many of its plan cells are in each state that ends one.
struct RunCounts {
	JobState state = JobState::Queued;
	std::optional<std::string> error;
	uint64_t cells = 0;
	uint64_t succeeded = 0;
	// Failed or blocked.
	uint64_t failed = 0;
};
// One statement; nothing when there is no such run.
Result<std::optional<RunCounts>> read_run_counts(sqlite::Connection& connection, std::string_view run_id);

} // namespace murvanto::enrichment::job_store
