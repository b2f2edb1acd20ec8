#pragma once
// Cells as the front-end gets them: the SELECT expression that yields a
// column's cell as text, and the decoding of that text into a JSON value by
// the column's kind. Integers beyond 2^53 travel as strings so that no digit
// is lost in the page's JavaScript numbers.
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// The SELECT expression that yields the column's cell as text.
std::string column_expression(const Column& column);

// A cell's text (nullopt for SQL NULL) as the JSON value the front-end gets.
Result<Json> decode_value(const std::optional<std::string>& text, const Column& column);

// The value with every integer too large for a double written as a string.
Json safe_json(Json value);

} // namespace murvanto::data
