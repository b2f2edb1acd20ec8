#pragma once
// Aggregates over a read of a CSV file, computed in as few statements as
// the engine takes them well: the plan asks its questions of every column
// in one read of the file.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::csv {

// True when some row satisfies `condition`: the answer of
// count(*) FILTER (WHERE condition) > 0, without a filtered aggregate, which
// the engine evaluates over a copy of every column the statement reads, so
// that a scan of thousands of columns costs their square.
std::string any_row(const std::string& condition);

// A condition that is true exactly where `a AND b` is true (false where that
// is false or NULL), for tests that only ask whether it holds. The
// engine plans a conjunction with a regular expression in it at a cost that
// grows with the square of such conjunctions in the statement (seconds at a few
// hundred columns); a CASE holds the same test.
std::string both(const std::string& a, const std::string& b);

// Aggregates computed by one statement at most.
inline constexpr std::size_t kAggregatesPerScan = 1024;

// The aggregates `items` over `source` as one row, in their order, from as
// few statements as the engine's memory allows (each holds intermediate
// vectors for the length of the scan, so one statement over thousands of
// columns outgrows the dataset's memory limit; a file of ordinary width is
// still scanned once). Each statement reads every row, so a row that cannot
// be read fails the whole as it fails one.
Result<db::Row> aggregate_row(db::Connection& conn, const std::vector<std::string>& items, const std::string& source);

// An aggregate over the values of one column, written over the column's name
// (unquoted) as it is given.
using ColumnAggregate = std::function<std::string(const std::string& name)>;

// Whether a DOUBLE column `name` holds an integer a double cannot keep
// exactly (past 2^53 either way, or past the 64-bit range).
std::string precision_candidate(const std::string& name);

} // namespace murvanto::data::csv
