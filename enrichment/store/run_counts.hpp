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

#include "common/crash_points.hpp"
#include "common/error.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment::job_store {

inline constexpr size_t kRunCountStatements = 9;
// The tables and triggers, each made only when missing; laid down with the
// rest of the schema, in its transaction.
const std::array<std::string, kRunCountStatements>& run_count_statements();
// The names of those objects, which a store of ours may hold.
extern const std::array<std::string_view, kRunCountStatements> kRunCountObjects;
// Names the counts' objects had in a store of the first format, which a
// store of ours may hold too until it is opened.
extern const std::array<std::string_view, 1> kEarlierRunCountObjects;
// Drops the counts' objects as a store of the first format may hold them
// (or none, as one made before the counts were kept): the open of such a
// store lays them down again and counts every job once.
std::string drop_earlier_run_counts();

// Lays out and counts every job that has no counts yet (a store whose
// counts were just laid down), in the caller's transaction.
Status count_uncounted_runs(sqlite::Connection& connection);
// Counts every run again from the stored jobs and cells, as the triggers
// would have moved the counts for the writes made while they were off.
Status recount_every_run(sqlite::Connection& connection);

// A bulk write counted once: `body` runs with the triggers off for this
// connection (SQLite's own switch; every other connection's writes are
// still counted), so that a statement of many rows fires nothing row by row,
// and every run is then counted once, in the same transaction as the
// write. A process that ends anywhere in between leaves the transaction
// uncommitted: the store keeps the cells and the counts it had. The
// caller's transaction, or one of its own when there is none; a failure of
// the body or of the count is returned for that transaction to roll back.
template <class F>
auto counted_once(sqlite::Connection& connection, F&& body) -> decltype(body()) {
	if (!connection.in_transaction())
		return in_transaction(connection, [&] { return counted_once(connection, std::forward<F>(body)); });
	decltype(body()) result = [&]() -> decltype(body()) {
		MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection::TriggersOff> off, connection.triggers_off());
		return body();
	}();
	if (!result) return result;
	crash_point("bulk write counting");
	MV_RETURN_IF_ERROR(recount_every_run(connection));
	crash_point("bulk write counted");
	return result;
}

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
