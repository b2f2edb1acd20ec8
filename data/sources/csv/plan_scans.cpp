#include "data/sources/csv/plan_scans.hpp"

#include <algorithm>

#include "data/sql/quote.hpp"

namespace murvanto::data::csv {

using plots::quote_identifier;

// True when some row satisfies `condition`: the answer of
// count(*) FILTER (WHERE condition) > 0, without a filtered aggregate, which
// the engine evaluates over a copy of every column the statement reads, so
// that a scan of thousands of columns costs their square.
std::string any_row(const std::string& condition) { return "coalesce(bool_or(" + condition + "),false)"; }

// Aggregates computed by one statement at most. Each holds intermediate
// vectors for the length of the scan, so one statement over thousands of
// columns outgrows the dataset's memory limit; a file of ordinary width is
// still scanned once.
constexpr std::size_t kAggregatesPerScan = 1024;

// The aggregates `items` over `source` as one row, in their order, from as
// few statements as kAggregatesPerScan allows; each statement reads every
// row, so a row that cannot be read fails the whole as it fails one.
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

// A condition that is true exactly where `a AND b` is true (false where that
// is false or NULL), for tests that only ask whether it holds. The
// engine plans a conjunction with a regular expression in it at a cost that
// grows with the square of such conjunctions in the statement (seconds at a few
// hundred columns); a CASE holds the same test.
std::string both(const std::string& a, const std::string& b) { return "CASE WHEN " + a + " THEN " + b + " ELSE false END"; }

std::string precision_candidate(const std::string& name) {
	const std::string q = quote_identifier(name);
	const std::string t = "trim(" + q + ")";
	const std::string inexact = "(TRY_CAST(" + t + " AS BIGINT) IS NULL OR TRY_CAST(" + t +
	                            " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991)";
	return any_row(both("regexp_full_match(" + t + ", '[+-]?[0-9]+')", inexact));
}

} // namespace murvanto::data::csv
