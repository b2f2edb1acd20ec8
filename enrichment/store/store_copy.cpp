#include "enrichment/store/store_copy.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "common/crash_points.hpp"
#include "common/text.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"

namespace murvanto::enrichment::job_store {
namespace {

// The old store, attached to the new store's connection under this name.
constexpr const char* kCarried = "carried";

struct Row {
	std::string id;
	std::string body;
};

// Every (id, body) pair the statement selects.
Result<std::vector<Row>> select_rows(sqlite::Connection& connection, const std::string& sql) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare(sql));
	std::vector<Row> rows;
	auto read = [&]() -> Status {
		while (true) {
			MV_ASSIGN_OR_RETURN(bool row, statement->step());
			if (!row) return {};
			Row out;
			MV_ASSIGN_OR_RETURN(out.id, statement->column_text(0));
			MV_ASSIGN_OR_RETURN(out.body, statement->column_text(1));
			rows.push_back(std::move(out));
		}
	};
	Status done = read();
	statement->reset();
	MV_RETURN_IF_ERROR(done);
	return rows;
}

// The JSON text that starts a stored row whose first member is a row
// identity: `opening` and then the identity, still inside its string.
std::string quoted_start(std::string_view opening, std::string_view prefix) {
	std::string escaped;
	append_json_string(escaped, prefix);
	escaped.pop_back(); // the string goes on with the row's number
	return std::string(opening) + escaped;
}

// Runs a statement whose ?1..?4 rename the row identities of stored text:
// a text starting with ?1 starts with ?2 instead, one starting with ?3
// with ?4 (the cell key's text, and a cell body's).
Status run_renaming(sqlite::Connection& connection, const std::string& sql, std::string_view from, std::string_view to) {
	// No old prefix: every identity is kept as it is.
	if (from.empty()) to = from;
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare(sql));
	MV_RETURN_IF_ERROR(statement->bind_text(1, quoted_start("{\"rowId\":", from)));
	MV_RETURN_IF_ERROR(statement->bind_text(2, quoted_start("{\"rowId\":", to)));
	MV_RETURN_IF_ERROR(statement->bind_text(3, quoted_start("{\"key\":{\"rowId\":", from)));
	MV_RETURN_IF_ERROR(statement->bind_text(4, quoted_start("{\"key\":{\"rowId\":", to)));
	return statement->run();
}

// The SQL of a renamed text column: a cell key (?1 -> ?2) or a cell body (?3 -> ?4).
std::string renamed(const std::string& column, bool body) {
	const std::string from = body ? "?3" : "?1";
	const std::string to = body ? "?4" : "?2";
	return "CASE WHEN substr(" + column + ",1,length(" + from + "))=" + from + " THEN " + to + "||substr(" + column +
	       ",length(" + from + ")+1) ELSE " + column + " END";
}

void add_new(std::vector<std::string>& to, const std::vector<std::string>& more) {
	for (const std::string& item : more) {
		if (std::find(to.begin(), to.end(), item) == to.end()) to.push_back(item);
	}
}

// The copy itself, inside the new store's transaction, with the old store
// attached: its reads there are one snapshot, so a run still writing to it
// is seen before or after an answer, never halfway. Cells and histories are
// copied by SQL, their row identities renamed in the statement.
Result<std::optional<CopyCounts>> copy_attached(sqlite::Connection& connection, std::string_view from_prefix,
                                 std::string_view to_prefix, const std::vector<std::string>& taken_columns,
                                 const std::vector<std::string>& old_revisions) {
	const std::string old = std::string(kCarried) + ".";
	crash_point("carry-over copy step");
	MV_ASSIGN_OR_RETURN(std::vector<Row> metadata, select_rows(connection, "SELECT id,body FROM " + old + "metadata ORDER BY id"));
	UnsettledCarry carry{old_revisions, {}};
	std::optional<UnsettledCarry> earlier;
	for (const Row& row : metadata) {
		// A store of an earlier format holds its work in the same tables; one
		// a later build made is not read.
		if (row.id != "formatVersion") continue;
		auto version = format_version_of(row.body);
		if (!version && version.error().message == kMadeByNewer) return fail(kMadeByNewer);
		if (!version) return fail(kIncompatibleVersion);
	}
	crash_point("carry-over copy step");
	MV_ASSIGN_OR_RETURN(std::optional<std::string> held,
	                    connection.query_text("SELECT (SELECT count(*) FROM " + old + "definitions)+(SELECT count(*) FROM " +
	                                          old + "cells)+(SELECT count(*) FROM " + old + "history)+(SELECT count(*) FROM " +
	                                          old + "jobs)"));
	if (!held || *held == "0") return std::optional<CopyCounts>();
	crash_point("carry-over copy step");
	for (const Row& row : metadata) {
		// The format version is the new store's own, and so is the mark of a
		// copy still to settle: an old store that still had one to settle
		// holds answers made at its own earlier revisions, which the new
		// mark keeps beside the old dataset's, with the definitions its copy
		// left behind.
		if (row.id == "formatVersion") continue;
		if (row.id == kUnsettledCarryId) {
			MV_ASSIGN_OR_RETURN(earlier, parse_unsettled_carry(row.body));
			continue;
		}
		MV_RETURN_IF_ERROR(upsert(connection, "metadata", row.id, row.body));
	}
	CopyCounts counts;
	crash_point("carry-over copy step");
	MV_ASSIGN_OR_RETURN(std::vector<Row> definitions,
	                    select_rows(connection, "SELECT id,body FROM " + old + "definitions ORDER BY id"));
	for (const Row& row : definitions) {
		MV_ASSIGN_OR_RETURN(Definition definition, from_json<Definition>(row.body));
		bool taken = false;
		for (const std::string& column : taken_columns) taken = taken || ascii_iequals(column, definition.output_column);
		if (taken) {
			counts.skipped.push_back(definition.id);
			continue;
		}
		MV_RETURN_IF_ERROR(upsert(connection, "definitions", row.id, row.body));
		++counts.definitions;
	}
	crash_point("carry-over copy step");
	MV_RETURN_IF_ERROR(connection.execute_batch("INSERT INTO definition_versions(id,body) SELECT id,body FROM " + old +
	                                            "definition_versions ORDER BY id"));
	// Their values are in the old dataset, not yet in the new one: only the
	// settling's write into the new dataset marks them applied. SQLite's JSON
	// functions refuse a body that is not JSON, failing the copy, and write
	// the others back as they were (compact, members in their order).
	// One statement of every cell, counted once for the runs afterwards
	// rather than row by row.
	crash_point("carry-over copy step");
	MV_RETURN_IF_ERROR(counted_once(connection, [&] {
		return run_renaming(connection,
		                    "INSERT INTO cells(id,body) SELECT " + renamed("id", false) + ",json_set(" +
		                        renamed("body", true) + ",'$.applied',json('false')) FROM " + old + "cells ORDER BY id",
		                    from_prefix, to_prefix);
	}));
	crash_point("carry-over copy step");
	MV_RETURN_IF_ERROR(run_renaming(connection,
	                                "INSERT INTO history(cell_id,body) SELECT " + renamed("cell_id", false) + ",json(" +
	                                    renamed("body", true) + ") FROM " + old + "history ORDER BY seq",
	                                from_prefix, to_prefix));
	auto count = [&](const char* table) -> Result<size_t> {
		MV_ASSIGN_OR_RETURN(std::optional<std::string> text,
		                    connection.query_text(std::string("SELECT count(*) FROM main.") + table));
		return text ? static_cast<size_t>(std::stoull(*text)) : 0;
	};
	MV_ASSIGN_OR_RETURN(counts.cells, count("cells"));
	MV_ASSIGN_OR_RETURN(counts.history, count("history"));
	crash_point("carry-over copy step");
	MV_ASSIGN_OR_RETURN(std::vector<Row> jobs, select_rows(connection, "SELECT id,body FROM " + old + "jobs ORDER BY id"));
	for (const Row& row : jobs) {
		MV_ASSIGN_OR_RETURN(Job job, from_json<Job>(row.body));
		for (CellKey& key : job.plan.cells) key.row_id = renamed_row(key.row_id, from_prefix, to_prefix);
		// Written as it was, beside its copied count of calls ("calls:" row).
		MV_RETURN_IF_ERROR(upsert(connection, "jobs", job.plan.id, to_json(job)));
		++counts.jobs;
	}
	carry.skipped = counts.skipped;
	if (earlier) {
		add_new(carry.old_revisions, earlier->old_revisions);
		add_new(carry.skipped, earlier->skipped);
	}
	crash_point("carry-over copy step");
	MV_RETURN_IF_ERROR(upsert(connection, "metadata", kUnsettledCarryId, unsettled_carry_body(carry)));
	return std::optional<CopyCounts>(std::move(counts));
}

// Whether the attached store has every table of a store. One that lacks any
// (some, or all, when the process that made it ended while it did) never
// held work, since work is written only once the store is open: there is
// nothing to copy, and the work is to be found further back.
Result<bool> holds_every_table(sqlite::Connection& connection) {
	std::string names;
	for (const char* table : kTables) {
		if (!names.empty()) names += ',';
		names += std::string("'") + table + "'";
	}
	MV_ASSIGN_OR_RETURN(std::optional<std::string> found,
	                    connection.query_text(std::string("SELECT count(*) FROM ") + kCarried +
	                                          ".sqlite_master WHERE type='table' AND name IN (" + names + ")"));
	return found && *found == std::to_string(kTables.size());
}

} // namespace

std::string renamed_row(const std::string& row_id, std::string_view from, std::string_view to) {
	if (from.empty() || !row_id.starts_with(from)) return row_id;
	return std::string(to) + row_id.substr(from.size());
}

Result<std::optional<CopyCounts>> copy_from(sqlite::Connection& connection, const std::filesystem::path& from,
                                            std::string_view from_prefix, std::string_view to_prefix,
                                            const std::vector<std::string>& taken_columns,
                                            const std::vector<std::string>& old_revisions) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> held,
	                    connection.query_text("SELECT (SELECT count(*) FROM definitions)+(SELECT count(*) FROM "
	                                          "cells)+(SELECT count(*) FROM jobs)"));
	if (held && *held != "0") return std::optional<CopyCounts>();
	MV_RETURN_IF_ERROR(connection.attach_read_only(from, kCarried));
	auto copied = in_transaction(connection, [&]() -> Result<std::optional<CopyCounts>> {
		MV_ASSIGN_OR_RETURN(bool whole, holds_every_table(connection));
		if (!whole) return std::optional<CopyCounts>();
		return copy_attached(connection, from_prefix, to_prefix, taken_columns, old_revisions);
	});
	Status detached = connection.detach(kCarried);
	MV_RETURN_IF_ERROR(copied);
	MV_RETURN_IF_ERROR(detached);
	return std::move(*copied);
}

} // namespace murvanto::enrichment::job_store
