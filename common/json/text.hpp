#pragma once
// JSON text written by our own code. nlohmann's dump() words numbers its own
// way (1e+15, 1e-05); the texts the wire and the stored files carry are fixed,
// so numbers and strings are written here.
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace murvanto {

using Json = nlohmann::json;
// Objects that keep their members in insertion order: records written in the
// order of their fields.
using OrderedJson = nlohmann::ordered_json;

// A real number as JSON text: shortest round-trip digits, always with a point
// or an exponent; plain for decimal exponents -5..15 (2.0, 0.00001,
// 1000000000000000.0), else exponent form (1e+16, 1.5e-7, 1e-6); non-finite
// values are "null".
std::string format_json_double(double value);

// A real number as plain decimal text for SQL and labels: shortest round-trip,
// never an exponent, no ".0" for whole values (2, 0.25, 0.0000001, -2.5).
// Non-finite values give "nan", "inf" or "-inf" (callers refuse them first).
std::string format_plain_double(double value);

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r,
// other bytes below 0x20 as \u00XX; every other byte (non-ASCII, 0x7F, '/')
// copied unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Compact text (no blanks). Object members come in the value's own order,
// which for nlohmann's default object is ascending byte order of keys.
std::string to_compact_json(const Json& value);
void append_compact_json(std::string& out, const Json& value);
std::string to_compact_json(const OrderedJson& value);
void append_compact_json(std::string& out, const OrderedJson& value);
// Pretty text with two-space indentation, no trailing newline.
std::string to_pretty_json(const Json& value);

// Parses one JSON value from text, refusing an object that names a key twice
// (records read from stored text must not hide a conflicting member). Inside
// the values of the top-level members named in `free_form` (maps and
// documents of their own), a later duplicate replaces the earlier one instead.
Result<Json> parse_json_strict(std::string_view text, std::initializer_list<std::string_view> free_form = {});

} // namespace murvanto
