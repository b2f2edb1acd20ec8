#pragma once
// The SQL clauses every dataset read is built from: WHERE text from filters,
// ORDER BY text from sort rules, and the requested columns resolved against
// the dataset's column list. They depend only on that list, so the store,
// exports, plots and distributions share them (cells.hpp decodes the cells).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

inline constexpr std::uint32_t kMaxPageLimit = 10000;

// One filter's condition, or nullopt when it restricts nothing.
Result<std::optional<std::string>> filter_clause(const Filter& filter);

// A date column whose values are times of day (TIME, TIME WITH TIME ZONE,
// TIME_NS): no timestamp reading of them exists, so they are read as the
// instant of that time on 1970-01-01 (UTC), the time as written (a zone's
// offset is not applied, as DuckDB's own epoch() of one does not).
bool holds_times_of_day(const Column& column);
std::string time_of_day_instant(const std::string& quoted);

// The conditions of all filters joined by " AND ", or "TRUE" when none
// restricts anything. Every filter must name one of `columns`.
Result<std::string> where_clause(const std::vector<Column>& columns, const std::vector<Filter>& filters);

// The sort rules, then the row-id column ascending so that every order is total.
Result<std::string> order_by_clause(const std::vector<Column>& columns, const std::vector<SortRule>& sorting,
                                    std::string_view row_id_column);

// The requested columns in request order; duplicates and unknown ids refused.
Result<std::vector<Column>> resolve_columns(const std::vector<Column>& columns, const std::vector<std::string>& ids);

} // namespace murvanto::data
