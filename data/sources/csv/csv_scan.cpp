/*
 * Builds SQL conditions and aggregates as text and runs them in batches over one source, joining
 * the answers into a single row that lines up with the items asked for.
 */
#include "data/sources/csv/csv_scan.hpp"

#include "data/sql/quote.hpp"

#include <algorithm>
#include <utility>

namespace murvanto::data::csv {
// bool_or is NULL over no rows or only NULLs; coalesce makes that false.
std::string any_row(const std::string& condition) { return "coalesce(bool_or(" + condition + "),false)"; }

std::string both(const std::string& a, const std::string& b) { return "CASE WHEN " + a + " THEN " + b + " ELSE false END"; }

Result<db::Row> aggregate_row(db::Connection& conn, const std::vector<std::string>& items, const std::string& source) {
	db::Row out;
	out.reserve(items.size());
	// 2500 items take three scans, of 1024, 1024 and 452.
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

std::string precision_candidate(const std::string& name) {
	using plots::quote_identifier;
	const std::string q = quote_identifier(name);
	const std::string t = "trim(" + q + ")";
	// The pattern has already admitted only digits, so a NULL cast means the value is past 64
	// bits. 9007199254740993 casts but falls outside the range.
	const std::string inexact = "(TRY_CAST(" + t + " AS BIGINT) IS NULL OR TRY_CAST(" + t +
	                            " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991)";
	return any_row(both("regexp_full_match(" + t + ", '[+-]?[0-9]+')", inexact));
}

} // namespace murvanto::data::csv
