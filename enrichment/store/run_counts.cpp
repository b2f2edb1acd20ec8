#include "enrichment/store/run_counts.hpp"

#include <charconv>

namespace murvanto::enrichment::job_store {
namespace {

// Only the states a status counts are kept: every other plan cell is
// pending, stored or not. Most of a run's writes (a start's resets, a cell
// asked) then move no count.
constexpr const char* kCounted = "('succeeded','failed','blocked')";

std::string state_of(const char* row) { return std::string("json_extract(") + row + ".body,'$.state')"; }
std::string counted(const char* row) { return state_of(row) + " IN " + kCounted; }

// Moves one stored cell (`row` is "new" or "old" inside a trigger) into
// (`sign` "+") or out of ("-") the counts of every run whose plan holds it,
// once for each place the plan holds it. A plan's cell is the stored row of
// the same identity, as a cell is read one by one.
std::string moved_statement(const char* row, const char* sign) {
	return "INSERT INTO run_counts(run_id,state,n) SELECT run_id," + state_of(row) + "," + sign +
	       "sum(n) FROM run_cells WHERE cell_id=" + row + ".id AND " + counted(row) +
	       " GROUP BY run_id ON CONFLICT(run_id,state) DO UPDATE SET n=n+excluded.n;";
}

// The counts of the runs whose jobs `which` selects (a condition on the
// job j), laid out from their bodies and counted from the stored cells,
// those runs' earlier rows dropped first. The summary comes last: a
// condition on its absence holds for every statement before it. A plan's
// key is written as its cell's identity is (compact, in the same member
// order), and SQLite gives an object of the plan back as it was written.
// The rows are keyed by cell, for the cells' writes: a plan is laid out in
// identity order, each cell once with the number of places the plan holds
// it, and counted from the plan itself, since a run's own rows would be a
// scan of every run's.
std::string recount(const std::string& which) {
	const std::string jobs = "(SELECT j.id FROM jobs AS j WHERE " + which + ")";
	// In this order: the plan of each job, then each of its cells looked up.
	const std::string plan = "FROM jobs AS j CROSS JOIN json_each(j.body,'$.plan.cells') AS e";
	// Only a run with a summary has rows laid out. The bound on the key is
	// NULL when none of the runs has one, and SQLite then skips the search:
	// a new run costs no scan of every run's rows.
	return "DELETE FROM run_cells WHERE cell_id>=(CASE WHEN EXISTS(SELECT 1 FROM run_summaries WHERE id IN " + jobs +
	       ") THEN '' END) AND run_id IN " + jobs + ";DELETE FROM run_counts WHERE run_id IN " + jobs +
	       ";DELETE FROM run_summaries WHERE id IN " + jobs + ";INSERT INTO run_cells(cell_id,run_id,n) SELECT e.value,j.id,count(*) " +
	       plan + " WHERE " + which +
	       " GROUP BY e.value,j.id;INSERT INTO run_counts(run_id,state,n) SELECT j.id,json_extract(c.body,'$.state'),count(*) " +
	       plan + " CROSS JOIN cells AS c WHERE " + which + " AND c.id=e.value AND " + counted("c") +
	       " GROUP BY 1,2;INSERT INTO run_summaries(id,state,error,cells) SELECT j.id,json_extract(j.body,'$.state'),"
	       "json_extract(j.body,'$.error'),coalesce(json_array_length(j.body,'$.plan.cells'),0) FROM jobs AS j WHERE " +
	       which + ";";
}

std::string make_statement(int which) {
	switch (which) {
	case 0:
		// One row for each cell of a plan, keyed by the cell: a cell's write
		// finds the runs that hold it, and how many times, in one search.
		return "CREATE TABLE IF NOT EXISTS run_cells(cell_id TEXT NOT NULL,run_id TEXT NOT NULL,n INTEGER NOT NULL,"
		       "PRIMARY KEY(cell_id,run_id)) WITHOUT ROWID";
	case 1:
		// A state a damaged job's body lacks is NULL rather than a refused
		// write: reading such a job fails however it is read.
		return "CREATE TABLE IF NOT EXISTS run_summaries(id TEXT PRIMARY KEY,state TEXT,error TEXT,cells "
		       "INTEGER NOT NULL)";
	case 2:
		return "CREATE TABLE IF NOT EXISTS run_counts(run_id TEXT NOT NULL,state TEXT NOT NULL,n INTEGER NOT "
		       "NULL,PRIMARY KEY(run_id,state)) WITHOUT ROWID";
	case 3:
		return "CREATE TRIGGER IF NOT EXISTS cells_counted_in AFTER INSERT ON cells WHEN " + counted("new") + " BEGIN " +
		       moved_statement("new", "+") + " END";
	case 4:
		// A write that keeps the cell's state moves no count either (an
		// answer marked applied, a retry's attempt).
		return "CREATE TRIGGER IF NOT EXISTS cells_counted_moved AFTER UPDATE ON cells WHEN (old.id IS NOT new.id OR " +
		       state_of("old") + " IS NOT " + state_of("new") + ") AND (" + counted("old") + " OR " + counted("new") +
		       ") BEGIN " + moved_statement("old", "-") + moved_statement("new", "+") + " END";
	case 5:
		return "CREATE TRIGGER IF NOT EXISTS cells_counted_out AFTER DELETE ON cells WHEN " + counted("old") +
		       " BEGIN " + moved_statement("old", "-") + " END";
	case 6:
		return "CREATE TRIGGER IF NOT EXISTS jobs_counted_in AFTER INSERT ON jobs BEGIN " + recount("j.id=new.id") +
		       " END";
	case 7:
		// The plan stays as it was laid out (a new plan is a new run); the
		// job's state and error move. A job given another identity is
		// counted again under it.
		return "CREATE TRIGGER IF NOT EXISTS jobs_counted_moved AFTER UPDATE ON jobs BEGIN "
		       "UPDATE run_summaries SET state=json_extract(new.body,'$.state'),error=json_extract(new.body,'$.error') "
		       "WHERE id=new.id AND old.id IS new.id;"
		       "DELETE FROM run_cells WHERE run_id=old.id AND old.id IS NOT new.id;"
		       "DELETE FROM run_counts WHERE run_id=old.id AND old.id IS NOT new.id;"
		       "DELETE FROM run_summaries WHERE id=old.id AND old.id IS NOT new.id;" +
		       recount("j.id=new.id AND old.id IS NOT new.id") + " END";
	default:
		return "CREATE TRIGGER IF NOT EXISTS jobs_counted_out AFTER DELETE ON jobs BEGIN "
		       "DELETE FROM run_cells WHERE run_id=old.id;DELETE FROM run_counts WHERE run_id=old.id;"
		       "DELETE FROM run_summaries WHERE id=old.id; END";
	}
}

const std::array<std::string, kRunCountStatements>& statement_texts() {
	static const std::array<std::string, kRunCountStatements> texts = [] {
		std::array<std::string, kRunCountStatements> out;
		for (int which = 0; which < static_cast<int>(kRunCountStatements); ++which) out[static_cast<size_t>(which)] = make_statement(which);
		return out;
	}();
	return texts;
}

Result<uint64_t> number(const std::string& text) {
	uint64_t out = 0;
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
	if (error != std::errc() || end != text.data() + text.size()) return fail(Error::json("run counts: " + text));
	return out;
}

} // namespace

const std::array<std::string, kRunCountStatements>& run_count_statements() { return statement_texts(); }

const std::array<std::string_view, kRunCountStatements> kRunCountObjects = {
    "run_cells",         "run_summaries",   "run_counts",         "cells_counted_in", "cells_counted_moved",
    "cells_counted_out", "jobs_counted_in", "jobs_counted_moved", "jobs_counted_out"};

const std::array<std::string_view, 1> kEarlierRunCountObjects = {"run_cells_cell"};

std::string drop_earlier_run_counts() {
	std::string out;
	for (std::string_view name : kRunCountObjects) {
		const bool table = name.starts_with("run_");
		out += std::string(table ? "DROP TABLE IF EXISTS " : "DROP TRIGGER IF EXISTS ") + std::string(name) + ";";
	}
	return out;
}

Status count_uncounted_runs(sqlite::Connection& connection) {
	return connection.execute_batch(recount("j.id NOT IN (SELECT id FROM run_summaries)"));
}

Status recount_every_run(sqlite::Connection& connection) {
	// The rows of jobs gone; then every laid-out run's summary and counts
	// from its job and the stored cells; then the jobs new to the counts,
	// laid out and counted whole.
	return connection.execute_batch(
	    "DELETE FROM run_cells WHERE run_id NOT IN (SELECT id FROM jobs);"
	    "DELETE FROM run_summaries WHERE id NOT IN (SELECT id FROM jobs);"
	    "DELETE FROM run_counts;"
	    "UPDATE run_summaries SET state=json_extract(j.body,'$.state'),error=json_extract(j.body,'$.error') "
	    "FROM jobs AS j WHERE j.id=run_summaries.id;"
	    "INSERT INTO run_counts(run_id,state,n) SELECT r.run_id,json_extract(c.body,'$.state'),sum(r.n) "
	    "FROM run_cells AS r CROSS JOIN cells AS c WHERE c.id=r.cell_id AND " +
	    counted("c") + " GROUP BY 1,2;" + recount("j.id NOT IN (SELECT id FROM run_summaries)"));
}

Result<std::optional<RunCounts>> read_run_counts(sqlite::Connection& connection, std::string_view run_id) {
	MV_ASSIGN_OR_RETURN(
	    sqlite::Statement * statement,
	    connection.prepare("SELECT s.state,s.error IS NULL,s.error,s.cells,"
	                       "(SELECT coalesce(sum(n),0) FROM run_counts WHERE run_id=s.id AND state='succeeded'),"
	                       "(SELECT coalesce(sum(n),0) FROM run_counts WHERE run_id=s.id AND state IN('failed','blocked')) "
	                       "FROM run_summaries AS s WHERE s.id=?1"));
	auto read = [&]() -> Result<std::optional<RunCounts>> {
		MV_RETURN_IF_ERROR(statement->bind_text(1, run_id));
		MV_ASSIGN_OR_RETURN(bool row, statement->step());
		if (!row) return std::optional<RunCounts>();
		RunCounts out;
		MV_ASSIGN_OR_RETURN(std::string state, statement->column_text(0));
		bool known = false;
		for (JobState candidate : {JobState::Queued, JobState::Running, JobState::Paused, JobState::Completed,
		                           JobState::Cancelled, JobState::Failed}) {
			if (name_of(candidate) == state) {
				out.state = candidate;
				known = true;
			}
		}
		if (!known) return fail(Error::json("run counts: job state " + state));
		MV_ASSIGN_OR_RETURN(std::string no_error, statement->column_text(1));
		if (no_error != "1") {
			MV_ASSIGN_OR_RETURN(std::string error, statement->column_text(2));
			out.error = std::move(error);
		}
		MV_ASSIGN_OR_RETURN(std::string cells, statement->column_text(3));
		MV_ASSIGN_OR_RETURN(out.cells, number(cells));
		MV_ASSIGN_OR_RETURN(std::string succeeded, statement->column_text(4));
		MV_ASSIGN_OR_RETURN(out.succeeded, number(succeeded));
		MV_ASSIGN_OR_RETURN(std::string failed, statement->column_text(5));
		MV_ASSIGN_OR_RETURN(out.failed, number(failed));
		return std::optional<RunCounts>(std::move(out));
	};
	auto out = read();
	statement->reset();
	return out;
}

} // namespace murvanto::enrichment::job_store
