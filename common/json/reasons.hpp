#pragma once
// The words every JSON reader refuses with, whatever it reads from (text or a
// parsed value): "invalid type: integer `3`, expected a string", "missing
// field `limit`", "unknown variant `x`, expected `a` or `b`" ...
// A found string is shown as a debugging display shows it: quoted, with
// quotes, backslashes and control bytes escaped.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/json/text.hpp"

namespace murvanto::json {

std::string debug_string(std::string_view text);

// What was found: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map", "byte array".
std::string found(const Json& value);
std::string found_string(std::string_view text);
std::string found_float(double value);
std::string found_integer(std::string_view digits);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names);

} // namespace murvanto::json
