#include "data/reads/page_reader.hpp"

#include "data/reads/unreadable_column.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "data/sql/cells.hpp"
#include "data/sql/clauses.hpp"
#include "data/sql/quote.hpp"
#include "data/reads/value_cap.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;

// Pages ending deeper than this many rows are sorted in full (see page_row_ids).
constexpr std::uint64_t kTopNRows = 100'000;

// The row ids of one page in page order (the first of the two statements of a
// filtered or sorted page: sorting only the ids keeps the sort small).
Result<std::vector<std::uint64_t>> page_row_ids(db::Connection& conn, const std::string& rid, const std::string& relation,
                                                const std::string& where, const std::string& order_by,
                                                std::uint64_t offset, std::uint32_t limit) {
	if (limit == 0) return std::vector<std::uint64_t>();
	const std::string sql = "SELECT " + rid + " FROM " + relation + " WHERE " + where +
	                        " ORDER BY " + order_by + " LIMIT " + std::to_string(limit) + " OFFSET " +
	                        std::to_string(offset);
	// The engine's top-N heap holds every skipped row in memory and exhausts
	// the dataset's memory limit a few million rows deep; deeper pages are
	// sorted in full instead, which spills to disk.
	const bool deep = offset + limit > kTopNRows;
	if (deep) MV_RETURN_IF_ERROR(conn.execute("SET disabled_optimizers='top_n'"));
	auto result = conn.query(sql);
	if (deep) {
		auto reset = conn.execute("RESET disabled_optimizers");
		if (result && !reset) return fail(reset.error());
	}
	if (!result) return fail(result.error());
	std::vector<std::uint64_t> ids;
	ids.reserve(result->rows.size());
	for (const auto& row : result->rows) {
		auto id = row.empty() ? std::nullopt : row.front().as_uint64();
		if (!id) return fail(Error::database("A row id is not an unsigned number"));
		ids.push_back(*id);
	}
	return ids;
}

// The cells of the rows `ids`, in the order of `ids`; `select` ends in WHERE.
Result<std::vector<db::Row>> rows_by_id(db::Connection& conn, const std::string& rid, const std::string& select,
                                        const std::vector<std::uint64_t>& ids, const db::ReadLimits& limits) {
	if (ids.empty()) return std::vector<db::Row>();
	std::string sql = select + rid + " IN (";
	std::unordered_map<std::uint64_t, std::size_t> position;
	position.reserve(ids.size());
	for (std::size_t i = 0; i < ids.size(); ++i) {
		if (i) sql += ",";
		sql += std::to_string(ids[i]);
		position.emplace(ids[i], i);
	}
	sql += ")";
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql, {}, limits));
	std::vector<db::Row> out(ids.size());
	std::size_t found = 0;
	for (auto& row : result.rows) {
		auto id = row.empty() ? std::nullopt : row.front().as_uint64();
		auto at = id ? position.find(*id) : position.end();
		if (at == position.end() || !out[at->second].empty()) {
			return fail(Error::database("A page row was read twice or not asked for"));
		}
		out[at->second] = std::move(row);
		++found;
	}
	if (found != ids.size()) return fail(Error::database("A page row could not be read back"));
	return out;
}

} // namespace

Result<std::string> PageReader::where_clause(const std::vector<Filter>& filters) const {
	return data::where_clause(info_.columns, filters);
}

Result<std::string> PageReader::order_by_clause(const std::vector<SortRule>& sorting) const {
	return data::order_by_clause(info_.columns, sorting, row_id_column_);
}

Result<std::vector<Column>> PageReader::resolve_columns(const std::vector<std::string>& ids) const {
	return data::resolve_columns(info_.columns, ids);
}

Result<std::uint64_t> PageReader::filtered_count(const std::string& where) const {
	if (where == "TRUE") return info_.row_count.value_or(0);
	auto& counts = caches_.filtered_counts;
	for (const auto& [text, count] : counts) {
		if (text == where) return count;
	}
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn_.query("SELECT COUNT(*) FROM mv_data WHERE " + where));
	auto count = result.scalar().as_uint64();
	if (!count) return fail(Error::database("The filtered count returned no number"));
	if (counts.size() >= QueryCaches::kMaxFilteredCounts) counts.pop_front();
	counts.emplace_back(where, *count);
	return *count;
}

// A page whose cells DuckDB could not read (a damaged Parquet column, say)
// fails as a whole, and DuckDB's message rarely says which column: each
// column is read alone over the same rows to find it.
Error PageReader::naming_the_column(Error error, const std::vector<Column>& columns,
                                    const std::string& condition) const {
	// The engine's word for it is a page of advice on its own settings.
	if (error.kind == ErrorKind::Database && conn_.last_failure() == db::FailureKind::OutOfMemory) {
		return Error::msg("Reading this page needs more memory than the dataset may use");
	}
	if (error.kind != ErrorKind::Database || columns.empty() || was_interrupted(error)) return error;
	for (const auto& column : columns) {
		auto alone = conn_.query("SELECT " + column_expression(column) + " FROM mv_data WHERE " + condition);
		if (!alone) return unreadable_column(info_, column, alone.error(), true);
	}
	return error;
}

Result<Page> PageReader::query_page(const PageRequest& request) const {
	MV_RETURN_IF_ERROR(check_source_());
	if (request.dataset_id != info_.id) return fail("Dataset identity mismatch");
	if (request.limit > kMaxPageLimit) return fail("Page limit exceeds " + std::to_string(kMaxPageLimit));
	MV_ASSIGN_OR_RETURN(std::vector<Column> columns, resolve_columns(request.columns));
	MV_ASSIGN_OR_RETURN(std::string where, where_clause(request.filters));
	MV_ASSIGN_OR_RETURN(std::string order_by, order_by_clause(request.sorting));

	// The rows are read with only the columns the statement names
	// (column_sources.hpp); the count, once per filter, from mv_data.
	std::vector<std::string> ordering_columns;
	for (const auto& filter : request.filters) ordering_columns.push_back(filter_column(filter));
	for (const auto& rule : request.sorting) ordering_columns.push_back(rule.id);
	std::vector<std::string> read_columns;
	for (const auto& column : columns) read_columns.push_back(column.id);

	const std::string rid = quote_identifier(row_id_column_);
	std::string select = "SELECT " + rid;
	for (const auto& column : columns) select += "," + read_cell(column, columns.size());
	select += " FROM " + sources_.relation_of(row_id_column_, read_columns) + " WHERE ";
	const db::ReadLimits limits = cell_limits(columns, 1);

	// Counted first: a page past the last row is empty without reading (the
	// engine would refuse an OFFSET beyond the signed 64-bit range). A dataset
	// whose row count is unknown is read whatever the count says.
	MV_ASSIGN_OR_RETURN(std::uint64_t filtered, filtered_count(where));
	const bool count_known = where != "TRUE" || info_.row_count.has_value();
	constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
	std::vector<db::Row> cells;
	if ((count_known && request.offset >= filtered) || request.offset > kMaxOffset) {
		// Nothing to read.
	} else if (request.filters.empty() && request.sorting.empty()) {
		// Row ids run from 0 without gaps, so without filters and sorting the
		// page is a row-id range and nothing has to be skipped.
		const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
		const std::uint64_t end = request.offset > max - request.limit ? max : request.offset + request.limit;
		const std::string range = rid + " >= " + std::to_string(request.offset) + " AND " + rid + " < " + std::to_string(end);
		// Put in row-id order here rather than by ORDER BY ... LIMIT: the
		// engine's top-N keeps buffers per column and runs out of the
		// dataset's memory on a page of a few thousand columns.
		auto result = conn_.query(select + range, {}, limits);
		if (!result) return fail(naming_the_column(std::move(result).error(), columns, range));
		cells = std::move(result->rows);
		// Ascending, an id that is no number last (as NULLS LAST puts it).
		const auto key = [](const db::Row& row) {
			const auto id = row.empty() ? std::nullopt : row.front().as_uint64();
			return std::pair{!id.has_value(), id.value_or(0)};
		};
		std::stable_sort(cells.begin(), cells.end(), [&](const db::Row& a, const db::Row& b) { return key(a) < key(b); });
		if (cells.size() > request.limit) cells.resize(request.limit);
	} else {
		MV_ASSIGN_OR_RETURN(std::vector<std::uint64_t> ids,
		                    page_row_ids(conn_, rid, sources_.relation_of(row_id_column_, ordering_columns), where,
		                                 order_by, request.offset, request.limit));
		if (columns.empty()) {
			for (std::uint64_t id : ids) cells.push_back(db::Row{db::Value(id)});
		} else {
			auto read = rows_by_id(conn_, rid, select, ids, limits);
			if (!read) {
				std::string listed = rid + " IN (";
				for (std::size_t i = 0; i < ids.size(); ++i) listed += (i ? "," : "") + std::to_string(ids[i]);
				return fail(naming_the_column(std::move(read).error(), columns, listed + ")"));
			}
			cells = std::move(*read);
		}
	}

	Page page;
	page.rows.reserve(cells.size());
	const std::string prefix = info_.id + ":";
	for (const auto& row_cells : cells) {
		if (row_cells.size() != columns.size() + 1) return fail(Error::database("A page row has the wrong width"));
		auto row_id = row_cells.front().as_uint64();
		if (!row_id) return fail(Error::database("A row id is not an unsigned number"));
		Row row;
		row.id = prefix + std::to_string(*row_id);
		for (std::size_t i = 0; i < columns.size(); ++i) {
			MV_ASSIGN_OR_RETURN(Json value, decode_value(row_cells[i + 1].as_text(), columns[i]));
			row.values.emplace(columns[i].id, std::move(value));
		}
		page.rows.push_back(std::move(row));
	}
	page.filtered_count = filtered;
	page.dataset_revision = info_.revision;
	return page;
}

} // namespace murvanto::data
