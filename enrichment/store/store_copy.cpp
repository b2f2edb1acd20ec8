#include "enrichment/store/store_copy.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::enrichment::job_store {
namespace {

struct Row {
	std::string id;
	std::string body;
};

// Every (id, body) pair, or every body alone under an empty id, that the
// statement selects.
Result<std::vector<Row>> select_rows(sqlite::Connection& connection, const std::string& sql, bool with_id) {
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare(sql));
	std::vector<Row> rows;
	while (true) {
		auto row = statement->step();
		if (!row) {
			statement->reset();
			return std::unexpected(std::move(row).error());
		}
		if (!*row) break;
		Row out;
		if (with_id) {
			auto id = statement->column_text(0);
			if (!id) {
				statement->reset();
				return std::unexpected(std::move(id).error());
			}
			out.id = std::move(*id);
		}
		auto body = statement->column_text(with_id ? 1 : 0);
		if (!body) {
			statement->reset();
			return std::unexpected(std::move(body).error());
		}
		out.body = std::move(*body);
		rows.push_back(std::move(out));
	}
	statement->reset();
	return rows;
}

// What the old store holds, read in one read transaction so that a run still
// writing to it is seen before or after an answer, never halfway.
struct Snapshot {
	std::vector<Row> metadata;
	std::vector<Row> definitions;
	std::vector<Row> versions;
	std::vector<Row> cells;
	std::vector<Row> history;
	std::vector<Row> jobs;
};

Result<Snapshot> read_snapshot(const std::filesystem::path& from) {
	sqlite::Connection::OpenOptions options;
	options.create = false;
	options.read_only = true;
	MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection> old, sqlite::Connection::open(from, options));
	MV_ASSIGN_OR_RETURN(std::optional<std::string> version, read_body(*old, "metadata", "formatVersion"));
	if (version && *version != std::to_string(kFormatVersion)) return fail(kIncompatibleVersion);
	MV_RETURN_IF_ERROR(old->execute_batch("BEGIN DEFERRED"));
	auto read = [&]() -> Result<Snapshot> {
		Snapshot snapshot;
		MV_ASSIGN_OR_RETURN(snapshot.metadata, select_rows(*old, "SELECT id,body FROM metadata ORDER BY id", true));
		MV_ASSIGN_OR_RETURN(snapshot.definitions, select_rows(*old, "SELECT id,body FROM definitions ORDER BY id", true));
		MV_ASSIGN_OR_RETURN(snapshot.versions,
		                    select_rows(*old, "SELECT id,body FROM definition_versions ORDER BY id", true));
		MV_ASSIGN_OR_RETURN(snapshot.cells, select_rows(*old, "SELECT body FROM cells ORDER BY id", false));
		MV_ASSIGN_OR_RETURN(snapshot.history, select_rows(*old, "SELECT body FROM history ORDER BY seq", false));
		MV_ASSIGN_OR_RETURN(snapshot.jobs, select_rows(*old, "SELECT body FROM jobs ORDER BY id", false));
		return snapshot;
	};
	auto snapshot = read();
	(void)old->execute_batch("COMMIT");
	return snapshot;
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
	MV_ASSIGN_OR_RETURN(Snapshot snapshot, read_snapshot(from));

	auto rename = [&](CellKey key) {
		key.row_id = renamed_row(key.row_id, from_prefix, to_prefix);
		return key;
	};
	CopyCounts counts;
	MV_RETURN_IF_ERROR(in_transaction(connection, [&]() -> Status {
		for (const Row& row : snapshot.metadata) {
			// The format version is the new store's own, and so is the mark
			// of a copy still to settle.
			if (row.id == "formatVersion" || row.id == kUnsettledCarryId) continue;
			MV_RETURN_IF_ERROR(upsert(connection, "metadata", row.id, row.body));
		}
		for (const Row& row : snapshot.definitions) {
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
		for (const Row& row : snapshot.versions) MV_RETURN_IF_ERROR(upsert(connection, "definition_versions", row.id, row.body));
		for (const Row& row : snapshot.cells) {
			MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(row.body));
			cell.key = rename(std::move(cell.key));
			// Its value is in the old dataset, not yet in the new one: only
			// the settling's write into the new dataset marks it applied.
			cell.applied = false;
			MV_RETURN_IF_ERROR(put_cell(connection, cell));
			++counts.cells;
		}
		for (const Row& row : snapshot.history) {
			MV_ASSIGN_OR_RETURN(Cell entry, from_json<Cell>(row.body));
			entry.key = rename(std::move(entry.key));
			MV_RETURN_IF_ERROR(append_history(connection, entry));
			++counts.history;
		}
		for (const Row& row : snapshot.jobs) {
			MV_ASSIGN_OR_RETURN(Job job, from_json<Job>(row.body));
			for (CellKey& key : job.plan.cells) key = rename(std::move(key));
			// Written as it was, beside its copied count of calls ("calls:" row).
			MV_RETURN_IF_ERROR(upsert(connection, "jobs", job.plan.id, to_json(job)));
			++counts.jobs;
		}
		return upsert(connection, "metadata", kUnsettledCarryId,
		              unsettled_carry_body(UnsettledCarry{old_revisions, counts.skipped}));
	}));
	return std::optional<CopyCounts>(counts);
}

} // namespace murvanto::enrichment::job_store
