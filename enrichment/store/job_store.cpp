/*
 * Keeps the engine's records in SQLite as JSON bodies under text ids, mostly through read_body and
 * upsert. The metadata table holds the format version and also small rows per run, told apart by
 * prefixes such as "calls:" and "starting:". A run's call count can live both in its job body and
 * in such a row; loading prefers the row, and save_job folds the count back into the body.
 * open_store has to run before the rest, as it makes the tables, brings an older store forward and
 * settles what an ended process left running. Outside its schema step nothing here opens a
 * transaction, so a caller whose writes must commit together has to supply one.
 */
#include "enrichment/store/job_store.hpp"

#include <array>
#include <string_view>

#include "common/crash_points.hpp"
#include "common/sha256.hpp"
#include "common/json/codec.hpp"
#include "enrichment/store/run_counts.hpp"

namespace murvanto::enrichment::job_store {
namespace {

// Ends a statement's use however the caller leaves.
class ResetOnExit {
public:
	// The statement is borrowed: it is reset at the end of the scope, not destroyed. Copying is
	// deleted so that one use is ended once.
	explicit ResetOnExit(sqlite::Statement* statement) : statement_(statement) {}
	ResetOnExit(const ResetOnExit&) = delete;
	ResetOnExit& operator=(const ResetOnExit&) = delete;
	// A SELECT left part way keeps its read open in SQLite. read_body stops after a single row, so
	// without this reset its read would outlast the call. The result of the reset is dropped,
	// since a destructor has no way to return it.
	~ResetOnExit() { statement_->reset(); }

private:
	sqlite::Statement* statement_;
};

// Rows the selection statement gives, each body decoded as a cell.
Result<std::vector<Cell>> select_cells(sqlite::Connection& connection, const std::string& sql,
                                       std::string_view first, const std::optional<std::string>& second) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare(sql));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, first));
	if (second) {
		MV_RETURN_IF_ERROR(statement->bind_text(2, *second));
	} else {
		// Parameter 2 is bound in both cases, for SQLite keeps bindings across a reset and an
		// earlier row id would otherwise still be there. It also means the SQL must mention ?2
		// even when no row is asked for, because binding an index the statement lacks is an error.
		MV_RETURN_IF_ERROR(statement->bind_null(2));
	}
	std::vector<Cell> cells;
	while (true) {
		MV_ASSIGN_OR_RETURN(bool row, statement->step());
		if (!row) break;
		MV_ASSIGN_OR_RETURN(std::string body, statement->column_text(0));
		// One body that does not decode fails the whole selection; the cells gathered so far are
		// not returned.
		MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(body));
		cells.push_back(std::move(cell));
	}
	return cells;
}

// The objects a store of ours may hold; SQLite adds its own sequence table
// and the automatic indexes of the primary keys.
bool is_our_object(std::string_view name) {
	// The six tables and two indexes of kSchemaStatements. A new table or index there needs its
	// name here too, or the store would be refused as foreign at its next open.
	static constexpr std::array<std::string_view, 8> kNames = {
	    "metadata", "definitions", "definition_versions", "cells", "jobs", "history", "history_cell", "cells_identity"};
	for (std::string_view known : kNames) {
		if (name == known) return true;
	}
	for (std::string_view known : kRunCountObjects) {
		if (name == known) return true;
	}
	// Names from earlier formats still count as ours, because ownership is judged before the
	// schema step gets to drop those objects.
	for (std::string_view known : kEarlierRunCountObjects) {
		if (name == known) return true;
	}
	// SQLite makes these itself: sqlite_sequence for the AUTOINCREMENT of history, and numbered
	// names such as sqlite_autoindex_cells_1, hence the test by prefix.
	return name == "sqlite_sequence" || name.starts_with("sqlite_autoindex_");
}

// A file that already holds tables of another program is refused before the
// schema batch could add ours to it.
Status check_ownership(sqlite::Connection& connection) {
	// A new file has no rows here and passes at once. The list covers indexes, triggers and views
	// as well as tables, and a single unknown name is enough to refuse the file.
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare("SELECT name FROM sqlite_master"));
	ResetOnExit reset(statement);
	while (true) {
		MV_ASSIGN_OR_RETURN(bool row, statement->step());
		if (!row) return {};
		MV_ASSIGN_OR_RETURN(std::string name, statement->column_text(0));
		if (!is_our_object(name)) return fail(kNotOurs);
	}
}

// The format version a store holds, when it holds one that reads as a
// number; nothing for a file without it, whatever else it holds.
std::optional<uint32_t> stored_version(sqlite::Connection& connection) {
	// The table is looked up first because selecting from a missing table fails, and a new file
	// has none. The count comes back as text, so it is compared with "0".
	auto table = connection.query_text("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='metadata'");
	if (!table || !*table || **table == "0") return std::nullopt;
	auto body = read_body(connection, "metadata", "formatVersion");
	// A failed read is treated like a missing version. This check only has to recognise a newer
	// store; the schema step reads the version again and reports errors.
	if (!body || !*body) return std::nullopt;
	auto number = json::decode_text(**body, json::u32());
	if (!number) return std::nullopt;
	return *number;
}

} // namespace

// Accepts 1 up to kFormatVersion. Text that is no such number, a newer version and a version below
// 1 each get their own error, so the caller can tell them apart.
Result<uint32_t> format_version_of(std::string_view body) {
	auto number = json::decode_text(body, json::u32());
	if (!number) return fail(Error::json(number.error().text()));
	if (*number > static_cast<uint32_t>(kFormatVersion)) return fail(kMadeByNewer);
	if (*number < 1) return fail(kIncompatibleVersion);
	return *number;
}

// WAL lets readers go on while one connection writes, and the mode stays with the file. The
// synchronous setting belongs to the connection, so it has to be set at each open; FULL syncs the
// log at every commit.
const char* const kJournalBatch = "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;";

// IF NOT EXISTS makes these harmless on an existing store, but it also means that an edited column
// list here does not reach tables already made. The expressions of cells_identity must stay the
// same as those in mark_stale's queries, since SQLite uses an index on expressions only where the
// query repeats them.
const std::array<const char*, 8> kSchemaStatements = {
    "CREATE TABLE IF NOT EXISTS metadata(id TEXT PRIMARY KEY,body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS definitions(id TEXT PRIMARY KEY,body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS definition_versions(id TEXT PRIMARY KEY,body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS cells(id TEXT PRIMARY KEY,body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY,body TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS history(seq INTEGER PRIMARY KEY AUTOINCREMENT,cell_id TEXT NOT NULL,body TEXT NOT "
    "NULL)",
    "CREATE INDEX IF NOT EXISTS history_cell ON history(cell_id)",
    "CREATE INDEX IF NOT EXISTS cells_identity ON "
    "cells(json_extract(body,'$.key.enrichmentId'),json_extract(body,'$.key.rowId'))",
};

// The schema's tables without its two indexes. A table added to the schema belongs here as well as
// in is_our_object.
const std::array<const char*, 6> kTables = {"metadata", "definitions", "definition_versions", "cells", "jobs", "history"};

// Serves as the id in cells and as cell_id in history. The JSON quoting keeps pairs distinct that
// plain joining would merge, such as ("a","bc") and ("ab","c").
std::string cell_id(const CellKey& key) { return to_json(key); }

// Id "d1" at revision 3 gives ["d1",3]. The id is escaped, so no id can imitate the separator.
std::string definition_version_id(std::string_view id, uint64_t revision) {
	std::string out = "[";
	append_json_string(out, id);
	out += ',';
	out += std::to_string(revision);
	out += ']';
	return out;
}

// Covers the whole text of the definition, so a change of name or revision alone also gives a new
// fingerprint.
std::string definition_fingerprint(const Definition& definition) { return sha256_hex(to_json(definition)); }

std::string input_fingerprint(const Definition& definition, std::string_view revision,
                              const std::map<std::string, Json>& inputs,
                              const std::vector<DependencyStamp>& dependencies) {
	// Writes the definition and hands over; a caller with many cells of one definition can write
	// it once and call the other function directly.
	return input_fingerprint_of(to_json(definition), revision, inputs, dependencies);
}

// Hashes one JSON array: the definition, the revision, the inputs as an object and the
// dependencies as triples. With input city "Oslo" and one dependency the text is
// [DEFINITION,"r1",{"city":"Oslo"},[["d1","ab",2]]]. The definition goes in as it comes, so it
// must be exactly what to_json writes, or the result will not match input_fingerprint.
std::string input_fingerprint_of(std::string_view definition_json, std::string_view revision,
                                 const std::map<std::string, Json>& inputs,
                                 const std::vector<DependencyStamp>& dependencies) {
	std::string text = "[";
	text += definition_json;
	text += ',';
	append_json_string(text, revision);
	text += ",{";
	bool first = true;
	// The map gives the columns in key order, so the order in which inputs were gathered does not
	// matter.
	for (const auto& [column, value] : inputs) {
		if (!first) text += ',';
		first = false;
		append_json_string(text, column);
		text += ':';
		append_json(text, value);
	}
	text += "},[";
	// Dependencies are taken in the caller's order. The same set in another order hashes
	// differently, so callers must list them consistently.
	for (size_t idx = 0; idx < dependencies.size(); ++idx) {
		if (idx) text += ',';
		text += '[';
		append_json_string(text, dependencies[idx].id);
		text += ',';
		append_json_string(text, dependencies[idx].fingerprint);
		text += ',';
		text += std::to_string(dependencies[idx].generation);
		text += ']';
	}
	text += "]]";
	return sha256_hex(text);
}

// A table name cannot be a bound parameter and is joined into the SQL, so it must be one of the
// fixed names in the code, not data. Bodies come back undecoded, in order of id.
Result<std::vector<std::string>> list_bodies(sqlite::Connection& connection, std::string_view table) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement,
	                    connection.prepare("SELECT body FROM " + std::string(table) + " ORDER BY id"));
	ResetOnExit reset(statement);
	std::vector<std::string> bodies;
	while (true) {
		MV_ASSIGN_OR_RETURN(bool row, statement->step());
		if (!row) return bodies;
		MV_ASSIGN_OR_RETURN(std::string body, statement->column_text(0));
		bodies.push_back(std::move(body));
	}
}

// Keeps three outcomes apart: an error, no such row (an empty optional) and the body. One step is
// enough, as id is the primary key.
Result<std::optional<std::string>> read_body(sqlite::Connection& connection, std::string_view table,
                                             std::string_view id) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement,
	                    connection.prepare("SELECT body FROM " + std::string(table) + " WHERE id=?1"));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, id));
	MV_ASSIGN_OR_RETURN(bool row, statement->step());
	if (!row) return std::optional<std::string>{};
	MV_ASSIGN_OR_RETURN(std::string body, statement->column_text(0));
	return std::optional<std::string>{std::move(body)};
}

// Works for the tables made of id and body; history has no id column and goes through
// append_history. An existing row keeps its id and gets the new body.
Status upsert(sqlite::Connection& connection, std::string_view table, std::string_view id, std::string_view body) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement,
	                    connection.prepare("INSERT INTO " + std::string(table) +
	                                       "(id,body) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET body=excluded.body"));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, id));
	MV_RETURN_IF_ERROR(statement->bind_text(2, body));
	return statement->run();
}

std::map<std::string, Definition> defs(std::vector<Definition> definitions) {
	std::map<std::string, Definition> out;
	for (Definition& definition : definitions) {
		// The id is copied out before the definition is moved, since the move would take the id
		// along. Of two definitions with one id, the later wins.
		std::string id = definition.id;
		out.insert_or_assign(std::move(id), std::move(definition));
	}
	return out;
}

Result<std::map<std::string, Definition>> load_defs(sqlite::Connection& connection) {
	MV_ASSIGN_OR_RETURN(std::vector<Definition> definitions, list_table<Definition>(connection, "definitions"));
	return defs(std::move(definitions));
}

namespace {
// Run "r7" gives "calls:r7". The prefix keeps the count apart from the other metadata rows of that
// run.
std::string calls_id(std::string_view run_id) { return "calls:" + std::string(run_id); }

// Removes the metadata row `id`, if there is one.
Status forget_metadata(sqlite::Connection& connection, std::string_view id) {
	// Deleting nothing is a success in SQLite, so the forget functions built on this may be called
	// whether or not the row exists.
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare("DELETE FROM metadata WHERE id=?1"));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, id));
	return statement->run();
}
} // namespace

// A missing job is an error, unlike a missing cell, which get_cell fills in with a fresh one.
Result<Job> load_job(sqlite::Connection& connection, std::string_view run_id) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, read_body(connection, "jobs", run_id));
	if (!body) return fail(kUnknownRun);
	MV_ASSIGN_OR_RETURN(std::optional<uint64_t> calls, load_calls(connection, run_id));
	return decode_job(*body, calls);
}

Result<Job> decode_job(std::string_view body, std::optional<uint64_t> calls) {
	MV_ASSIGN_OR_RETURN(Job job, from_json<Job>(body));
	// A large plan takes a while to decode: a start must not depend on
	// living past it.
	crash_point("job decoded");
	// With 3 calls in the body and a count of 5, the job has 5. Without a count the body's 3
	// stands.
	if (calls) job.calls = *calls;
	return job;
}

Result<std::vector<Job>> list_jobs(sqlite::Connection& connection) {
	MV_ASSIGN_OR_RETURN(std::vector<Job> jobs, list_table<Job>(connection, "jobs"));
	for (Job& job : jobs) {
		// The count is looked up by the plan id inside the body, which is also the id save_job
		// stores the job under.
		MV_ASSIGN_OR_RETURN(std::optional<uint64_t> calls, load_calls(connection, job.plan.id));
		if (calls) job.calls = *calls;
	}
	return jobs;
}

// The job's own count is now in the body, so the separate row must go: if "calls:r7" still said 4
// after a body with 5 was saved, the next load would bring back the 4.
Status save_job(sqlite::Connection& connection, const Job& job) {
	MV_RETURN_IF_ERROR(upsert(connection, "jobs", job.plan.id, to_json(job)));
	return forget_metadata(connection, calls_id(job.plan.id));
}

// Stores the total, not an increment. It spares the caller a rewrite of the job body, whose plan
// may list a great many keys.
Status save_calls(sqlite::Connection& connection, std::string_view run_id, uint64_t calls) {
	return upsert(connection, "metadata", calls_id(run_id), std::to_string(calls));
}

Result<std::optional<uint64_t>> load_calls(sqlite::Connection& connection, std::string_view run_id) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, read_body(connection, "metadata", calls_id(run_id)));
	// No row means that the count in the job body holds. A row that does not read as a number is
	// an error and is not taken for zero.
	if (!body) return std::optional<uint64_t>{};
	auto number = json::decode_text(*body, json::u64());
	if (!number) return fail(Error::json(number.error().text()));
	return std::optional<uint64_t>{*number};
}

Result<Cell> get_cell(sqlite::Connection& connection, const CellKey& key) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, read_body(connection, "cells", cell_id(key)));
	// The fresh cell is not written to the store, so asking for a key leaves no trace.
	if (!body) return Cell::fresh(key);
	return from_json<Cell>(*body);
}

Status put_cell(sqlite::Connection& connection, const Cell& cell) {
	return upsert(connection, "cells", cell_id(cell.key), to_json(cell));
}

// Marks the stored cells of the given definitions, in one row or, without a row id, in every row.
// A succeeded cell at generation 4 becomes stale at generation 5; its error is cleared while its
// value and evidence stay. Running cells are marked like the others. Keys without a stored row are
// not touched, and an empty set of ids changes nothing.
Status mark_stale(sqlite::Connection& connection, const std::set<std::string>& definition_ids,
                  const std::optional<std::string>& row_id) {
	static const std::string kOneRow =
	    "SELECT body FROM cells WHERE json_extract(body,'$.key.enrichmentId')=?1 AND "
	    "json_extract(body,'$.key.rowId')=?2";
	// ?2 is null whenever this query is chosen, so its test is true and filters nothing. It is
	// there because select_cells binds two parameters in either case.
	static const std::string kEveryRow =
	    "SELECT body FROM cells WHERE json_extract(body,'$.key.enrichmentId')=?1 AND ?2 IS NULL";
	for (const std::string& id : definition_ids) {
		// The selection is read to its end before any cell is written back.
		MV_ASSIGN_OR_RETURN(std::vector<Cell> cells, select_cells(connection, row_id ? kOneRow : kEveryRow, id, row_id));
		for (Cell& cell : cells) {
			cell.generation += 1;
			cell.state = CellState::Stale;
			cell.error.reset();
			MV_RETURN_IF_ERROR(put_cell(connection, cell));
		}
	}
	return {};
}

namespace {
// A marker row: is_unstarted_pause looks only at whether it exists, not at its body.
std::string unstarted_pause_id(std::string_view run_id) { return "pausedBeforeStart:" + std::string(run_id); }
} // namespace

Status remember_unstarted_pause(sqlite::Connection& connection, std::string_view run_id) {
	return upsert(connection, "metadata", unstarted_pause_id(run_id), "true");
}

Result<bool> is_unstarted_pause(sqlite::Connection& connection, std::string_view run_id) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, read_body(connection, "metadata", unstarted_pause_id(run_id)));
	return body.has_value();
}

Status forget_unstarted_pause(sqlite::Connection& connection, std::string_view run_id) {
	return forget_metadata(connection, unstarted_pause_id(run_id));
}

// Both members are written even when empty, as in {"oldRevisions":["r1"],"skipped":[]}, because
// the parser below refuses a body that lacks either list.
std::string unsettled_carry_body(const UnsettledCarry& carry) {
	Json body = Json::object();
	body["oldRevisions"] = carry.old_revisions;
	body["skipped"] = carry.skipped;
	return to_compact_json(body);
}

Result<UnsettledCarry> parse_unsettled_carry(std::string_view body) {
	// The last argument turns parse exceptions off. Broken text then gives a value that is not an
	// object, so it fails in the first lookup below with an error that names oldRevisions.
	Json parsed = Json::parse(body, nullptr, false);
	auto texts = [&](const char* member, std::vector<std::string>& out) -> Status {
		// find is called only on an object; for anything else the end iterator stands for a
		// missing member, and both cases share one error.
		auto found = parsed.is_object() ? parsed.find(member) : parsed.end();
		if (found == parsed.end() || !found->is_array()) return fail(Error::json("unsettled carry-over: " + std::string(member)));
		for (const Json& item : *found) {
			if (!item.is_string()) return fail(Error::json("unsettled carry-over: " + std::string(member)));
			out.push_back(item.get<std::string>());
		}
		return {};
	};
	UnsettledCarry carry;
	MV_RETURN_IF_ERROR(texts("oldRevisions", carry.old_revisions));
	MV_RETURN_IF_ERROR(texts("skipped", carry.skipped));
	return carry;
}

// An absent row is a normal answer and gives an empty optional; a row that does not parse is an
// error.
Result<std::optional<UnsettledCarry>> read_unsettled_carry(sqlite::Connection& connection) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, read_body(connection, "metadata", kUnsettledCarryId));
	if (!body) return std::optional<UnsettledCarry>();
	MV_ASSIGN_OR_RETURN(UnsettledCarry carry, parse_unsettled_carry(*body));
	return std::optional<UnsettledCarry>(std::move(carry));
}

Status forget_unsettled_carry(sqlite::Connection& connection) {
	return forget_metadata(connection, kUnsettledCarryId);
}

namespace {
constexpr std::string_view kUnshownCarryId = "carry:unshown";
} // namespace

// The body is stored and later returned as plain text. It is not parsed on either way, unlike the
// unsettled one.
Status remember_unshown_carry(sqlite::Connection& connection, std::string_view body) {
	return upsert(connection, "metadata", kUnshownCarryId, body);
}

Result<std::optional<std::string>> read_unshown_carry(sqlite::Connection& connection) {
	return read_body(connection, "metadata", kUnshownCarryId);
}

Status forget_unshown_carry(sqlite::Connection& connection) { return forget_metadata(connection, kUnshownCarryId); }

namespace {
std::string starting_id(std::string_view run_id) { return "starting:" + std::string(run_id); }
} // namespace

// open_store looks for this row on a queued job: with it the start counts as cut short and the job
// is paused, without it the job stays queued. Only its presence matters.
Status remember_starting(sqlite::Connection& connection, std::string_view run_id) {
	return upsert(connection, "metadata", starting_id(run_id), "true");
}

Status forget_starting(sqlite::Connection& connection, std::string_view run_id) {
	return forget_metadata(connection, starting_id(run_id));
}

// Adds a row at each call and replaces none, so one cell can have many entries. AUTOINCREMENT
// gives each a higher seq than any before it, and the readers below rely on that for their order.
Status append_history(sqlite::Connection& connection, const Cell& cell) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement,
	                    connection.prepare("INSERT INTO history(cell_id,body) VALUES(?1,?2)"));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, cell_id(cell.key)));
	MV_RETURN_IF_ERROR(statement->bind_text(2, to_json(cell)));
	return statement->run();
}

// Oldest entry first; a cell without history gives an empty list.
Result<std::vector<Cell>> read_history(sqlite::Connection& connection, const CellKey& key) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement,
	                    connection.prepare("SELECT body FROM history WHERE cell_id=?1 ORDER BY seq"));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, cell_id(key)));
	std::vector<Cell> cells;
	while (true) {
		MV_ASSIGN_OR_RETURN(bool row, statement->step());
		if (!row) return cells;
		MV_ASSIGN_OR_RETURN(std::string body, statement->column_text(0));
		MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(body));
		cells.push_back(std::move(cell));
	}
}

Result<std::optional<Cell>> last_outcome(sqlite::Connection& connection, const CellKey& key,
                                         std::string_view passed_over) {
	// Walks back from the newest entry and skips those whose error is exactly the given text. If
	// the newest carries that text and the one before succeeded, the earlier one is returned. The
	// coalesce matters for entries without an error: comparing NULL gives NULL, not true, and a
	// plain comparison would drop the successes.
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement,
	                    connection.prepare("SELECT body FROM history WHERE cell_id=?1 AND "
	                                       "coalesce(json_extract(body,'$.error'),'')<>?2 ORDER BY seq DESC LIMIT 1"));
	ResetOnExit reset(statement);
	MV_RETURN_IF_ERROR(statement->bind_text(1, cell_id(key)));
	MV_RETURN_IF_ERROR(statement->bind_text(2, passed_over));
	MV_ASSIGN_OR_RETURN(bool row, statement->step());
	if (!row) return std::optional<Cell>();
	MV_ASSIGN_OR_RETURN(std::string body, statement->column_text(0));
	MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(body));
	return std::optional<Cell>(std::move(cell));
}

// Opens or makes the store, brings it to the current format and then settles interrupted work.
// Cells found running are taken as left by an ended process, so this must not be called on a store
// whose run is still live in another connection; open_reader is for that.
Result<std::unique_ptr<sqlite::Connection>> open_store(const std::filesystem::path& path) {
	MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection> connection,
	                    sqlite::Connection::open(path, sqlite::Connection::OpenOptions{}));
	// A later build's store is left byte for byte as it is, before the
	// journal mode is set or its objects are judged: it may hold some this
	// build does not know.
	if (std::optional<uint32_t> version = stored_version(*connection);
	    version && *version > static_cast<uint32_t>(kFormatVersion))
		return fail(kMadeByNewer);
	MV_RETURN_IF_ERROR(check_ownership(*connection));
	// The journal mode cannot change inside a transaction: it comes first.
	MV_RETURN_IF_ERROR(connection->execute_batch(kJournalBatch));
	// The tables, their indexes and the format version commit together: a
	// process that ends while a store is made leaves it with all of them or
	// with none, never a store whose copy would fail on a missing table.
	MV_RETURN_IF_ERROR(in_transaction(*connection, [&]() -> Status {
		for (const char* statement : kSchemaStatements) {
			crash_point("job store schema");
			MV_RETURN_IF_ERROR(connection->execute_batch(statement));
		}
		crash_point("job store schema");
		// Read again and strictly this time: a version that does not decode was passed over by
		// stored_version, but here it fails the step. A new store has none yet and skips the
		// branch.
		MV_ASSIGN_OR_RETURN(std::optional<std::string> version, read_body(*connection, "metadata", "formatVersion"));
		if (version) {
			MV_ASSIGN_OR_RETURN(uint32_t number, format_version_of(*version));
			// A store of the first format had no counts, or kept them in
			// another form: they are laid down anew and its jobs counted
			// once, here.
			if (number < static_cast<uint32_t>(kFormatVersion))
				MV_RETURN_IF_ERROR(connection->execute_batch(drop_earlier_run_counts()));
		}
		// Comes after the drop, so that counts in an earlier form are gone before the current
		// objects are made. Counting follows, since it needs them, and the version is written last
		// in the same transaction.
		for (const std::string& statement : run_count_statements()) {
			crash_point("job store schema");
			MV_RETURN_IF_ERROR(connection->execute_batch(statement));
		}
		MV_RETURN_IF_ERROR(count_uncounted_runs(*connection));
		return upsert(*connection, "metadata", "formatVersion", std::to_string(kFormatVersion));
	}));
	crash_point("job store schema made");

	// Every cell is read before the first is rewritten, so a body that does not
	// decode fails the open before anything changes.
	MV_ASSIGN_OR_RETURN(std::vector<Cell> cells, list_table<Cell>(*connection, "cells"));
	for (Cell& cell : cells) {
		// A running cell at generation 7 becomes pending at generation 8, with the interruption as
		// its error. Other states are left as they are.
		if (cell.state != CellState::Running) continue;
		cell.state = CellState::Pending;
		cell.generation += 1;
		cell.error = kInterrupted;
		MV_RETURN_IF_ERROR(put_cell(*connection, cell));
	}
	// list_jobs has already laid the separate call counts over the bodies, so the save below keeps
	// the newest count and removes its row.
	MV_ASSIGN_OR_RETURN(std::vector<Job> jobs, list_jobs(*connection));
	for (Job& job : jobs) {
		if (job.state == JobState::Queued) {
			// Killed while it was being started: the start's resets never
			// committed, so its resume goes through the start again.
			MV_ASSIGN_OR_RETURN(std::optional<std::string> starting,
			                    read_body(*connection, "metadata", starting_id(job.plan.id)));
			// A queued job without the marker was not in the middle of a start and stays queued.
			if (!starting) continue;
			// The new marker is written before the old one goes, so there is no moment between the
			// two writes at which both are missing.
			MV_RETURN_IF_ERROR(remember_unstarted_pause(*connection, job.plan.id));
			MV_RETURN_IF_ERROR(forget_starting(*connection, job.plan.id));
		} else if (job.state != JobState::Running) {
			continue;
		}
		// Running jobs and cut-short starts both end up here. They are paused, not resumed, so
		// going on needs a separate request.
		job.state = JobState::Paused;
		MV_RETURN_IF_ERROR(save_job(*connection, job));
	}
	return connection;
}

// Does none of open_store's work: it makes no tables and resets no running cells, so it can be
// used beside a live writer. The store must already have been made.
Result<std::unique_ptr<sqlite::Connection>> open_reader(const std::filesystem::path& path) {
	MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection> connection,
	                    sqlite::Connection::open(path, sqlite::Connection::OpenOptions{.create = false}));
	// Has SQLite refuse statements that would change the database through this connection.
	MV_RETURN_IF_ERROR(connection->execute_batch("PRAGMA query_only=ON;"));
	return connection;
}

} // namespace murvanto::enrichment::job_store
