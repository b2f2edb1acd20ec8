#pragma once
// How a chart statement's rows come back: each row as the JSON object DuckDB's
// to_json makes of it, keyed by the result column names, so bin values keep
// their SQL types without a decoding step of ours.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::plots {

// Every row of `statement`, each one a JSON object.
Result<std::vector<Json>> read_rows(db::Connection& conn, std::string_view statement);

// The number under `key` of `row`; nothing when absent, not a number or not finite.
std::optional<double> finite_number(const Json& row, std::string_view key);

} // namespace murvanto::data::plots
