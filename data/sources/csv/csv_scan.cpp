#include "data/sources/csv/csv_scan.hpp"

#include "data/sql/quote.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace murvanto::data::csv {
namespace {

// Aggregates computed by one statement at most.
constexpr std::size_t kAggregatesPerScan = 1024;

} // namespace

std::string any_row(const std::string& condition) { return "coalesce(bool_or(" + condition + "),false)"; }

std::string both(const std::string& a, const std::string& b) { return "CASE WHEN " + a + " THEN " + b + " ELSE false END"; }

Result<db::Row> aggregate_row(db::Connection& conn, const std::vector<std::string>& items, const std::string& source) {
	db::Row out;
	out.reserve(items.size());
	for (std::size_t start = 0; start < items.size(); start += kAggregatesPerScan) {
		const std::size_t end = std::min(items.size(), start + kAggregatesPerScan);
		std::string sql = "SELECT ";
		for (std::size_t i = start; i < end; ++i) sql += (i > start ? "," : "") + items[i];
		MV_ASSIGN_OR_RETURN(db::QueryResult scan, conn.query(sql + " FROM " + source));
		if (scan.rows.size() != 1 || scan.rows.front().size() != end - start) {
			return fail(Error::database("CSV scan returned no aggregate"));
		}
		for (auto& cell : scan.rows.front()) out.push_back(std::move(cell));
	}
	return out;
}

namespace {

// The long read: each value of `names` as a row of its column's place
// (from 1) and the value, grouped by the place.
Result<std::vector<db::Row>> long_aggregates(db::Connection& conn, const std::vector<std::string>& names,
                                             const std::vector<ColumnAggregate>& aggregates, const std::string& source) {
	using plots::quote_identifier;
	constexpr const char* kValue = "mv_value";
	std::string values = "[";
	for (std::size_t i = 0; i < names.size(); ++i) values += (i ? "," : "") + quote_identifier(names[i]);
	values += "]";
	std::string sql = "SELECT mv_at";
	for (const auto& aggregate : aggregates) sql += "," + aggregate(kValue);
	sql += " FROM (SELECT generate_subscripts(mv_values, 1) AS mv_at, unnest(mv_values) AS " + quote_identifier(kValue) +
	       " FROM (SELECT " + values + " AS mv_values FROM " + source + ")) GROUP BY mv_at";
	MV_ASSIGN_OR_RETURN(db::QueryResult grouped, conn.query(sql));
	std::vector<db::Row> out(names.size());
	std::vector<bool> found(names.size(), false);
	for (auto& row : grouped.rows) {
		const auto at = row.empty() ? std::nullopt : row.front().as_uint64();
		if (!at || *at < 1 || *at > names.size() || found[*at - 1] || row.size() != aggregates.size() + 1) {
			return fail(Error::database("CSV scan returned no aggregate"));
		}
		found[*at - 1] = true;
		out[*at - 1].assign(std::make_move_iterator(row.begin() + 1), std::make_move_iterator(row.end()));
	}
	if (std::find(found.begin(), found.end(), false) == found.end()) return out;
	// Every row of the source holds a value of each column, NULL or not, so
	// a column without a group means a source without rows: the aggregates
	// over nothing, as the statement of every column's aggregates has them.
	if (!grouped.rows.empty()) return fail(Error::database("CSV scan returned no aggregate"));
	std::vector<std::string> items;
	for (const auto& aggregate : aggregates) items.push_back(aggregate(kValue));
	MV_ASSIGN_OR_RETURN(db::Row none, aggregate_row(conn, items, "(SELECT CAST(NULL AS VARCHAR) AS " +
	                                                               quote_identifier(kValue) + " WHERE false)"));
	for (auto& row : out) row = none;
	return out;
}

} // namespace

Result<std::vector<db::Row>> column_aggregates(db::Connection& conn, const std::vector<std::string>& names,
                                               const std::vector<ColumnAggregate>& aggregates,
                                               const std::string& source) {
	if (names.empty() || aggregates.empty()) return std::vector<db::Row>(names.size());
	if (auto grouped = long_aggregates(conn, names, aggregates, source)) return grouped;
	// Too many values at once: as many columns at a time as one statement of
	// aggregate_row takes.
	return column_aggregates_in_parts(conn, names, aggregates, source,
	                                  std::max<std::size_t>(1, kAggregatesPerScan / aggregates.size()));
}

Result<std::vector<db::Row>> column_aggregates_in_parts(db::Connection& conn, const std::vector<std::string>& names,
                                                        const std::vector<ColumnAggregate>& aggregates,
                                                        const std::string& source, std::size_t columns_per_part) {
	std::vector<db::Row> out;
	if (aggregates.empty()) return std::vector<db::Row>(names.size());
	out.reserve(names.size());
	const std::size_t per_part = std::max<std::size_t>(1, columns_per_part);
	for (std::size_t start = 0; start < names.size(); start += per_part) {
		const std::vector<std::string> part(names.begin() + static_cast<std::ptrdiff_t>(start),
		                                    names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), start + per_part)));
		if (auto grouped = long_aggregates(conn, part, aggregates, source)) {
			for (auto& row : *grouped) out.push_back(std::move(row));
			continue;
		}
		std::vector<std::string> items;
		for (const auto& name : part) {
			for (const auto& aggregate : aggregates) items.push_back(aggregate(name));
		}
		MV_ASSIGN_OR_RETURN(db::Row row, aggregate_row(conn, items, source));
		for (std::size_t i = 0; i < part.size(); ++i) {
			out.emplace_back(std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>(i * aggregates.size())),
			                 std::make_move_iterator(row.begin() + static_cast<std::ptrdiff_t>((i + 1) * aggregates.size())));
		}
	}
	return out;
}

std::string precision_candidate(const std::string& name) {
	using plots::quote_identifier;
	const std::string q = quote_identifier(name);
	const std::string t = "trim(" + q + ")";
	const std::string inexact = "(TRY_CAST(" + t + " AS BIGINT) IS NULL OR TRY_CAST(" + t +
	                            " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991)";
	return any_row(both("regexp_full_match(" + t + ", '[+-]?[0-9]+')", inexact));
}

} // namespace murvanto::data::csv
