/*
 * Builds the texts of refusals from small pieces: the found functions describe what was read, and
 * the invalid, missing, duplicate and unknown functions wrap that or a name into a full sentence.
 * Nothing here knows a position; ReadError::text adds it at the end when one was set. Text and
 * parsed-value readers that share these functions word the same mistake alike.
 */
#include "common/json/reasons.hpp"

#include "common/json/input.hpp"

namespace murvanto::json {
namespace {

std::string backquoted(std::string_view text) {
	std::string out = "`";
	out += text;
	out += '`';
	return out;
}

} // namespace

std::string ReadError::text() const {
	if (line == 0) return description;
	return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Escapes so that the result stays on one line and its ends are visible: a"b becomes "a\"b" with
// the outer quotes included.
std::string debug_string(std::string_view text) {
	std::string out = "\"";
	// Unsigned bytes matter here: as negative chars, the bytes of a multibyte character would pass
	// the test below 0x20 and be escaped one by one.
	for (unsigned char c : text) {
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		case '\0': out += "\\0"; break;
		default:
			if (c < 0x20 || c == 0x7F) {
				static const char* digits = "0123456789abcdef";
				out += "\\u{";
				if (c >= 0x10) out += digits[c >> 4];
				out += digits[c & 0xF];
				out += "}";
			} else {
				out += static_cast<char>(c);
			}
		}
	}
	out += "\"";
	return out;
}

std::string found_string(std::string_view text) { return "string " + debug_string(text); }
std::string found_float(double value) { return "floating point " + backquoted(format_json_double(value)); }
std::string found_integer(std::string_view digits) { return "integer " + backquoted(digits); }

// Signed and unsigned integers are read through their own types, so values above the signed
// maximum keep their digits.
std::string found(const Json& value) {
	switch (value.type()) {
	case Json::value_t::null: return "null";
	case Json::value_t::boolean: return "boolean " + backquoted(value.get<bool>() ? "true" : "false");
	case Json::value_t::number_integer: return found_integer(std::to_string(value.get<std::int64_t>()));
	case Json::value_t::number_unsigned: return found_integer(std::to_string(value.get<std::uint64_t>()));
	case Json::value_t::number_float: return found_float(value.get<double>());
	case Json::value_t::string: return found_string(value.get_ref<const std::string&>());
	case Json::value_t::array: return "sequence";
	case Json::value_t::binary: return "byte array";
	// Objects leave the switch for the shared "map" result, and so would a discarded value.
	case Json::value_t::object:
	case Json::value_t::discarded: break;
	}
	return "map";
}

std::string invalid_type(std::string_view found, std::string_view expected) {
	return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
	return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
	return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field " + backquoted(key); }
std::string duplicate_field(std::string_view key) { return "duplicate field " + backquoted(key); }

// The wording depends on the count: `a`, then `a` or `b`, then one of `a`, `b`, `c`. Names keep
// the order given.
std::string expected_names(std::span<const std::string_view> names) {
	if (names.empty()) return "nothing";
	if (names.size() == 1) return backquoted(names[0]);
	if (names.size() == 2) return backquoted(names[0]) + " or " + backquoted(names[1]);
	std::string out = "one of ";
	for (std::size_t i = 0; i < names.size(); ++i) {
		if (i) out += ", ";
		out += backquoted(names[i]);
	}
	return out;
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> fields) {
	std::string out = "unknown field " + backquoted(name);
	// Handled before expected_names, whose answer for an empty list would read "expected nothing".
	if (fields.empty()) return out + ", there are no fields";
	return out + ", expected " + expected_names(fields);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
	std::string out = "unknown variant " + backquoted(name);
	if (variants.empty()) return out + ", there are no variants";
	return out + ", expected " + expected_names(variants);
}

} // namespace murvanto::json
