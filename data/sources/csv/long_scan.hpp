#pragma once
// Aggregates over many text columns read in long form: one row per value of
// every column (the engine keeps NULL values there), grouped by column.
// A statement of every column's own aggregates (csv_scan.hpp) has the engine
// bind and plan each of them, at a cost that grows faster than the columns:
// seconds at a few hundred columns, minutes at some thousands, for a file of
// a few rows. The long read binds each kind of question once, whatever the
// number of columns asked it, and answers exactly as that statement does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/csv_scan.hpp"

namespace murvanto::data::csv {

// One question of a scan: an aggregate over the values of one text column of
// the source (written over the name it is given). An aggregate that reads no
// column, count(*), may ask it of any column: every row of the source holds
// a value of each.
struct ColumnQuestion {
	std::string column;
	ColumnAggregate aggregate;
};

// The answers of `questions` over `source`, in their order: exactly the row
// aggregate_row gives for each question's aggregate written over its
// column's name. Every column asked about must be of type VARCHAR (the long
// read holds the values of all of them in one list). Where the long read of
// every column at once fails (its lists outgrow the memory limit), it is made
// in parts, as many columns at a time as one statement of aggregate_row takes.
Result<db::Row> column_answers(db::Connection& conn, const std::vector<ColumnQuestion>& questions,
                               const std::string& source);

// The same answers, read `columns_per_part` columns at a time (each part as
// column_answers reads the whole).
Result<db::Row> column_answers_in_parts(db::Connection& conn, const std::vector<ColumnQuestion>& questions,
                                        const std::string& source, std::size_t columns_per_part);

// Whether a scan of `questions` over the file at `path` (a name or
// /proc/self/fd/N) is read in long form: where they are asked of at least kLongScanColumns columns and
// the file holds at most kLongScanBytesPerColumn bytes per column asked.
// Each value costs the long read a little more than the statement of every
// aggregate, which costs instead a planning of some milliseconds per column
// asked (measured: 1,000 columns over 500 rows 0.18 s against 1.0 s, over
// 5,000 rows 1.4 s against 1.6 s; 256 columns over 50,000 rows 1.7 s
// against 1.6 s, 64 over 200,000 1.5 s against 1.2 s).
inline constexpr std::size_t kLongScanColumns = 64;
inline constexpr std::uint64_t kLongScanBytesPerColumn = 256 * 1024;
bool reads_long(const std::vector<ColumnQuestion>& questions, const std::string& path);

// The answers of `questions`, as column_answers gives them, by the long read
// where reads_long, otherwise by the statement of every aggregate.
Result<db::Row> scan_answers(db::Connection& conn, const std::vector<ColumnQuestion>& questions, const std::string& source,
                             const std::string& path);

// Has every scan of this process read by the statements of every aggregate
// (false) or as above (true, the default): for tests that compare the two.
void set_long_reads_for_tests(bool on);

// For each of the text columns `names`, in order, the row of `aggregates`
// over its values (column_answers of every aggregate of every column).
Result<std::vector<db::Row>> column_aggregates(db::Connection& conn, const std::vector<std::string>& names,
                                               const std::vector<ColumnAggregate>& aggregates,
                                               const std::string& source);

} // namespace murvanto::data::csv
