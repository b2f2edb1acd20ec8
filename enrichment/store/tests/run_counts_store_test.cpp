// The runs' counts the store keeps, on real SQLite files: every trigger that
// moves them has a case here whose counts, written by hand, come out wrong
// without it; a bulk write counted once gives the counts its rows give;
// a process killed inside a bulk write leaves the counts with the cells.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/crash_points.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/store/sqlite.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment::job_store {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Cells differ by row alone: the second half of the identity is "a" throughout, so row "1" is
// "d:1" with "a". The bulk INSERT further down spells the same two halves in SQL, and a change
// here must be made there too.
CellKey key(const std::string& row) { return CellKey{"d:" + row, "a"}; }

Cell cell_in(const std::string& row, CellState state) {
	Cell cell = Cell::fresh(key(row));
	cell.state = state;
	cell.value = Json("v" + row);
	return cell;
}

// Rows go into the plan in order and with their repeats, and the count is the list's length: "1",
// "2", "1" gives 3. No cell is stored here, so a plan may name rows that have none.
Job job_of(const std::string& id, const std::vector<std::string>& rows, JobState state = JobState::Queued,
           std::optional<std::string> error = std::nullopt) {
	Job job;
	job.plan.id = id;
	job.plan.dataset_revision = "rev";
	for (const std::string& row : rows) job.plan.cells.push_back(key(row));
	job.plan.cell_count = job.plan.cells.size();
	job.state = state;
	job.error = std::move(error);
	return job;
}

// A run's counts as a status reads them, or none; written as the cases are.
struct Counted {
	JobState state = JobState::Queued;
	std::optional<std::string> error;
	// Places in the plan, repeats included, whether or not a cell is stored for them. It can
	// exceed succeeded plus failed, since pending, stale and unstored cells go into neither.
	uint64_t cells = 0;
	uint64_t succeeded = 0;
	// Blocked cells count here along with failed ones.
	uint64_t failed = 0;
	bool operator==(const Counted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Counted& counted) {
	return out << name_of(counted.state) << " " << counted.error.value_or("-") << " cells " << counted.cells
	           << " succeeded " << counted.succeeded << " failed " << counted.failed;
}

// A run without counts and a failed read both give nullopt, but the failed read also fails the
// test, so a case that expects no counts cannot pass on an error.
std::optional<Counted> read_counted(sqlite::Connection& connection, const std::string& run) {
	auto read = read_run_counts(connection, run);
	EXPECT_TRUE(read) << read.error().text();
	if (!read || !*read) return std::nullopt;
	return Counted{(*read)->state, (*read)->error, (*read)->cells, (*read)->succeeded, (*read)->failed};
}

// Deletes by the identity text that cell_id makes, straight in SQL, so whatever happens to the
// counts comes from the store's schema and not from this helper.
Status delete_cell(sqlite::Connection& connection, const std::string& row) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare("DELETE FROM cells WHERE id=?1"));
	MV_RETURN_IF_ERROR(statement->bind_text(1, cell_id(key(row))));
	return statement->run();
}

struct Case {
	const char* name;
	// The trigger the case needs (none: a bulk write's own count).
	const char* trigger;
	// Runs on a newly made store of its own, so the order of its writes decides which trigger has
	// to do the counting.
	std::function<Status(sqlite::Connection&)> writes;
	// Runs to look up afterwards; nullopt means the run must have no counts at all. A run left out
	// of the map is not checked.
	std::map<std::string, std::optional<Counted>> expected;
};

// Built once and handed out by reference: the first test takes a case's index from its address
// inside this vector, which works because each call returns the same one.
const std::vector<Case>& cases() {
	static const std::vector<Case> all = {
	    {"a cell stored after its plan counts in its state", "cells_counted_in",
	     [](sqlite::Connection& c) -> Status {
		     // The job is saved while no cell exists, so its own write finds nothing to count and
		     // the totals must come from the four inserts. Failed and blocked make 2 failed, and
		     // the stale cell adds to neither total.
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2", "3", "4"})));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("2", CellState::Failed)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("3", CellState::Blocked)));
		     return put_cell(c, cell_in("4", CellState::Stale));
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 4, 1, 2}}}},
	    {"a cell held twice by a plan counts twice", "cells_counted_in",
	     [](sqlite::Connection& c) -> Status {
		     // Row 1 stands in two of the three places, so its single insert must add 2 to
		     // succeeded, not 1.
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2", "1"})));
		     return put_cell(c, cell_in("1", CellState::Succeeded));
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 3, 2, 0}}}},
	    {"a cell whose state moves moves its count", "cells_counted_moved",
	     [](sqlite::Connection& c) -> Status {
		     // Cells come before the jobs, so run-a starts at 1 succeeded and 0 failed, and run-b
		     // the same. Cell 1 then takes run-a to 2 and 0, and blocking cell 2 takes it to 1 and
		     // 1 and run-b to 0 and 1: one write must reach both runs.
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Pending)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("2", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2"})));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-b", {"2"})));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     return put_cell(c, cell_in("2", CellState::Blocked));
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 2, 1, 1}}, {"run-b", Counted{JobState::Queued, {}, 1, 0, 1}}}},
	    {"a cell given another identity moves its count there", "cells_counted_moved",
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1"})));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-b", {"9"})));
		     // The id is changed by SQL because put_cell would store a second cell under the new
		     // key. Run-a falls from 1 succeeded to 0, and run-b, whose row 9 had no cell until
		     // now, rises from 0 to 1.
		     MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, c.prepare("UPDATE cells SET id=?1 WHERE id=?2"));
		     MV_RETURN_IF_ERROR(statement->bind_text(1, cell_id(key("9"))));
		     MV_RETURN_IF_ERROR(statement->bind_text(2, cell_id(key("1"))));
		     return statement->run();
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 1, 0, 0}}, {"run-b", Counted{JobState::Queued, {}, 1, 1, 0}}}},
	    {"a cell deleted leaves the counts", "cells_counted_out",
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("2", CellState::Failed)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2"})));
		     // The plan still names row 1, so cells stays at 2 while succeeded falls from 1 to 0;
		     // the failed cell 2 is untouched.
		     return delete_cell(c, "1");
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 2, 0, 1}}}},
	    {"a job written after its cells counts them", "jobs_counted_in",
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("2", CellState::Failed)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("3", CellState::Blocked)));
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("4", CellState::Pending)));
		     // The cells are already there, so this one write must count them all: 1 succeeded,
		     // failed and blocked making 2, the pending one in neither. Row 5 has no cell and
		     // shows only in the 5 places.
		     return save_job(c, job_of("run-a", {"1", "2", "3", "4", "5"}, JobState::Paused, "motivo"));
	     },
	     {{"run-a", Counted{JobState::Paused, "motivo", 5, 1, 2}}}},
	    {"a job's state and error move", "jobs_counted_moved",
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2"})));
		     // Saving the same id again must replace state and error without counting cell 1 a
		     // second time, so succeeded stays 1 through both later saves.
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2"}, JobState::Running)));
		     return save_job(c, job_of("run-a", {"1", "2"}, JobState::Failed, "sin cuota"));
	     },
	     {{"run-a", Counted{JobState::Failed, "sin cuota", 2, 1, 0}}}},
	    {"a job given another identity is counted under it", "jobs_counted_moved",
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2"})));
		     // Saving under a new id would leave run-a in place, so the id is changed in SQL. The
		     // counts must go with it: none left for run-a, and 2 cells with 1 succeeded for
		     // run-z.
		     return c.execute_batch("UPDATE jobs SET id='run-z' WHERE id='run-a'");
	     },
	     {{"run-a", std::nullopt}, {"run-z", Counted{JobState::Queued, {}, 2, 1, 0}}}},
	    {"a job deleted takes its counts", "jobs_counted_out",
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Failed)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1"})));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-b", {"1"})));
		     // Both runs hold the same failed cell. Removing run-a must not take away run-b's
		     // count of it.
		     return c.execute_batch("DELETE FROM jobs WHERE id='run-a'");
	     },
	     {{"run-a", std::nullopt}, {"run-b", Counted{JobState::Queued, {}, 1, 0, 1}}}},
	    {"a bulk write of cells is counted once for every run", nullptr,
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2", "3"})));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-b", {"2", "3", "4", "4"})));
		     // At the end cell 1 is gone, 2 and 3 are failed and 4 is blocked. Run-a therefore has
		     // 2 failed from rows 2 and 3, and run-b has 4, as row 4 holds two of its places.
		     return counted_once(c, [&]() -> Status {
			     MV_RETURN_IF_ERROR(put_cell(c, cell_in("2", CellState::Failed)));
			     MV_RETURN_IF_ERROR(put_cell(c, cell_in("3", CellState::Succeeded)));
			     MV_RETURN_IF_ERROR(put_cell(c, cell_in("4", CellState::Blocked)));
			     // Cell 3 was stored as succeeded a moment ago within the same bulk write; its
			     // last state alone may count, or run-a would show a success.
			     MV_RETURN_IF_ERROR(put_cell(c, cell_in("3", CellState::Failed)));
			     return delete_cell(c, "1");
		     });
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 3, 0, 2}}, {"run-b", Counted{JobState::Queued, {}, 4, 0, 4}}}},
	    {"a bulk statement of many rows is counted once", nullptr,
	     [](sqlite::Connection& c) -> Status {
		     // Row 4 is written below but is in no plan, and row 5 is planned but never written.
		     // That leaves 1 and 2 succeeded and 3 failed out of 4 places.
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1", "2", "3", "5"})));
		     // Cells 1 to 4 made from one cell's body, 1 and 2 succeeded.
		     const std::string body = to_json(cell_in("0", CellState::Failed));
		     return counted_once(c, [&]() -> Status {
			     // The id built here must be the very text cell_id gives for the same key, since
			     // runs find their cells by it. The body is pasted between single quotes, so it
			     // must hold none itself.
			     return c.execute_batch(
			         "INSERT INTO cells(id,body) SELECT json_object('rowId','d:'||value,'enrichmentId','a'),"
			         "json_set('" + body + "','$.key.rowId','d:'||value,'$.state',"
			         "CASE WHEN value<3 THEN 'succeeded' ELSE 'failed' END) FROM json_each('[1,2,3,4]')");
		     });
	     },
	     {{"run-a", Counted{JobState::Queued, {}, 4, 2, 1}}}},
	    {"jobs written in a bulk write are counted with it", nullptr,
	     [](sqlite::Connection& c) -> Status {
		     MV_RETURN_IF_ERROR(put_cell(c, cell_in("1", CellState::Succeeded)));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-a", {"1"})));
		     MV_RETURN_IF_ERROR(save_job(c, job_of("run-b", {"1", "2"})));
		     return counted_once(c, [&]() -> Status {
			     // A new job, a changed one and a deleted one share the bulk write, and cell 2 is
			     // stored after two of them. Run-b and run-c must still see it: 1 succeeded and 1
			     // failed each.
			     MV_RETURN_IF_ERROR(save_job(c, job_of("run-c", {"1", "2"}, JobState::Paused)));
			     MV_RETURN_IF_ERROR(save_job(c, job_of("run-b", {"1", "2"}, JobState::Cancelled, "parada")));
			     MV_RETURN_IF_ERROR(put_cell(c, cell_in("2", CellState::Failed)));
			     return c.execute_batch("DELETE FROM jobs WHERE id='run-a'");
		     });
	     },
	     {{"run-a", std::nullopt},
	      {"run-b", Counted{JobState::Cancelled, "parada", 2, 1, 1}},
	      {"run-c", Counted{JobState::Paused, {}, 2, 1, 1}}}},
	};
	return all;
}

TEST(RunCountTriggers, EveryWriteMovesTheCountsItsCellsAndJobsGive) {
	TempDir dir;
	for (const Case& c : cases()) {
		SCOPED_TRACE(c.name);
		// The index comes from the address of c, so c has to stay a reference into the vector; a
		// copy would give a meaningless number.
		const fs::path path = dir.path() / (std::to_string(&c - cases().data()) + ".jobs.sqlite");
		auto connection = open_store(path);
		ASSERT_TRUE(connection) << connection.error().text();
		Status written = c.writes(**connection);
		ASSERT_TRUE(written) << written.error().text();
		for (const auto& [run, expected] : c.expected) EXPECT_EQ(read_counted(**connection, run), expected) << run;
		// The counts are the store's own: a later open reads the same.
		connection->reset();
		auto reopened = open_store(path);
		ASSERT_TRUE(reopened) << reopened.error().text();
		for (const auto& [run, expected] : c.expected) EXPECT_EQ(read_counted(**reopened, run), expected) << run;
	}
}

TEST(RunCountTriggers, EveryTriggerThatKeepsACountHasItsCase) {
	for (std::string_view object : kRunCountObjects) {
		// The names skipped are not matched to cases; each remaining name must be some case's
		// trigger, so a trigger added without a case fails here. The match is by name and does not
		// show that the case exercises it.
		if (object.starts_with("run_")) continue;
		bool found = false;
		// The null test comes first because bulk cases name no trigger, and a string_view cannot
		// be compared with a null pointer.
		for (const Case& c : cases()) found = found || (c.trigger && object == c.trigger);
		EXPECT_TRUE(found) << object;
	}
}

// A process killed inside a bulk write, after its rows or after their
// count, leaves the store as the last commit had it: cells and counts
// together. The bulk write that ends counts every row.
TEST(RunCountTriggers, AKillInsideABulkWriteLeavesTheCountsWithTheCells) {
	struct KillCase {
		const char* point;  // nullptr: not killed
		Counted expected;
	};
	// Cell 1 is stored beforehand, giving 1 succeeded. The bulk write adds 2 and 3 as succeeded, 4
	// as failed and 5 as blocked, so finishing gives 3 and 2, while a kill at either point must
	// give 1 and 0 again.
	const std::vector<KillCase> kills = {
	    {"bulk write counting", Counted{JobState::Queued, {}, 6, 1, 0}},
	    {"bulk write counted", Counted{JobState::Queued, {}, 6, 1, 0}},
	    {nullptr, Counted{JobState::Queued, {}, 6, 3, 2}},
	};
	for (const KillCase& kill : kills) {
		SCOPED_TRACE(kill.point ? kill.point : "not killed");
		TempDir dir;
		const fs::path path = dir.path() / "k.jobs.sqlite";
		{
			// This connection closes with its block, before the fork: an SQLite connection must
			// not be carried into a child process.
			auto connection = open_store(path);
			ASSERT_TRUE(connection) << connection.error().text();
			ASSERT_TRUE(put_cell(**connection, cell_in("1", CellState::Succeeded)));
			ASSERT_TRUE(save_job(**connection, job_of("run-a", {"1", "2", "3", "4", "5", "6"})));
		}
		pid_t child = ::fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			if (kill.point) {
				// Set in the child alone, so the parent's own writes afterwards never meet it.
				set_crash_point_hook([&](std::string_view point) {
					// SIGKILL cannot be caught, so no destructor or rollback runs in the child.
					// The leading colons are needed because the loop variable kill hides the
					// function.
					if (point == kill.point) ::kill(::getpid(), SIGKILL);
				});
			}
			auto connection = open_store(path);
			// The child leaves by _exit so that it does not run the parent's test code or
			// destructors on its copies. Code 2 means the store did not open, 3 that the bulk
			// write failed.
			if (!connection) ::_exit(2);
			Status written = counted_once(**connection, [&]() -> Status {
				MV_RETURN_IF_ERROR(put_cell(**connection, cell_in("2", CellState::Succeeded)));
				MV_RETURN_IF_ERROR(put_cell(**connection, cell_in("3", CellState::Succeeded)));
				MV_RETURN_IF_ERROR(put_cell(**connection, cell_in("4", CellState::Failed)));
				return put_cell(**connection, cell_in("5", CellState::Blocked));
			});
			::_exit(written ? 0 : 3);
		}
		int status = 0;
		::waitpid(child, &status, 0);
		if (kill.point) {
			// Without this check, a crash point that is never reached would let the child finish
			// unnoticed.
			ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
		} else {
			ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		}
		auto connection = open_store(path);
		ASSERT_TRUE(connection) << connection.error().text();
		EXPECT_EQ(read_counted(**connection, "run-a"), kill.expected);
		// And the triggers count the writes that follow.
		ASSERT_TRUE(put_cell(**connection, cell_in("6", CellState::Failed)));
		// Row 6 is planned but was kept out of the bulk write, so storing it as failed adds
		// exactly one: 1 and 1 after a kill, 3 and 3 after a finished write.
		Counted after = kill.expected;
		after.failed += 1;
		EXPECT_EQ(read_counted(**connection, "run-a"), after);
	}
}

} // namespace
} // namespace murvanto::enrichment::job_store
