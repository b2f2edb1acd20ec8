#pragma once
// The SQL building blocks of an aggregate chart: the aggregate expression of
// one measure, and the four expressions that put one dimension's values into
// bins (start, end, whether the end is included, whether the start is left
// out), over the columns of mv_data.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/records/plots.hpp"
#include "data/records/types.hpp"

namespace murvanto::data::plots {

inline constexpr std::uint32_t kDefaultBins = 24;
inline constexpr std::uint32_t kMaxBins = 100;
inline constexpr std::string_view kBinsMessage = "Plot bins must be between 1 and 100";
inline constexpr std::size_t kMaxStatisticValueBytes = 16384;

inline constexpr std::string_view kValueToken = "\x01v";
inline constexpr std::string_view kKeyToken = "\x01k";

// Per-row bins are four expressions over the row. When `key` is set, the four
// are functions of one per-row key instead: the statement groups on the key
// alone and writes `start`..`start_exclusive` over the grouped key (kKeyToken
// stands for it). `value`, when set, is computed once per row and kValueToken
// in `key` stands for it. A key is only given where it splits the rows
// exactly as the four expressions would.
struct BinExpressions {
	std::string start;
	std::string end;
	std::string end_inclusive;
	std::string start_exclusive;
	std::string key;
	std::string value;
};

// `text` with every `token` replaced by `with`.
std::string substitute(std::string text, std::string_view token, std::string_view with);

// The column of `columns` whose id is `id`, or nullptr.
const Column* find_column(const std::vector<Column>& columns, std::string_view id);

// How the chart statements are written. `Typed` writes the finite-value and
// numeric forms from the column's own type where that type fixes the answer
// (an integer or decimal cast to a double is always finite; a double needs no
// cast), and runs the scatter as one statement. `General` writes the forms
// that hold for any type, two casts each, and is what the typed ones must
// answer exactly as; columns of other types always get it.
enum class Formulation { Typed, General };

// "CASE WHEN isfinite(TRY_CAST(q AS DOUBLE)) THEN TRY_CAST(q AS DOUBLE) END":
// a cell's value as a finite double, NULL otherwise.
std::string finite_value(std::string_view quoted);
// The same value for `column`, written for its type under `formulation`.
std::string finite_value(const Column& column, Formulation formulation);
// "(finite_value) IS NOT NULL" for `column`, written for its type under
// `formulation` ("q IS NOT NULL" for an integer, "isfinite(q)" for a double).
std::string finite_present(const Column& column, Formulation formulation);

// The aggregate expression of `measure`, or the message of its first fault.
Result<std::string> measure_expression(const std::vector<Column>& columns, const Measure& measure,
                                       Formulation formulation = Formulation::Typed);

// The bins of `dimension` over `column` (already looked up); numeric bins run
// one probe over the rows passing `filter_clause` first.
Result<BinExpressions> dimension_expressions(db::Connection& conn, const std::vector<Column>& columns,
                                             std::string_view filter_clause, const Dimension& dimension,
                                             const Column& column, Formulation formulation = Formulation::Typed);

} // namespace murvanto::data::plots
