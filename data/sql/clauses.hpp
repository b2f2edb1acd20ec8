#pragma once
// The SQL pieces every dataset read is built from: WHERE text from filters,
// ORDER BY text from sort rules, the per-column SELECT expressions, and the
// decoding of each cell's text into a JSON value. They depend only on the
// dataset's column list, so the store, exports, plots and distributions share
// them.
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

// The conditions of all filters joined by " AND ", or "TRUE" when none
// restricts anything. Every filter must name one of `columns`.
Result<std::string> where_clause(const std::vector<Column>& columns, const std::vector<Filter>& filters);

// The sort rules, then the row-id column ascending so that every order is total.
Result<std::string> order_by_clause(const std::vector<Column>& columns, const std::vector<SortRule>& sorting,
                                    std::string_view row_id_column);

// The SELECT expression that yields the column's cell as text.
std::string column_expression(const Column& column);

// A cell's text (nullopt for SQL NULL) as the JSON value the front-end gets.
Result<Json> decode_value(const std::optional<std::string>& text, const Column& column);

// The value with every integer too large for a double written as a string.
Json safe_json(Json value);

// The requested columns in request order; duplicates and unknown ids refused.
Result<std::vector<Column>> resolve_columns(const std::vector<Column>& columns, const std::vector<std::string>& ids);

} // namespace murvanto::data
