#include "common/json/text.hpp"

#include "common/json/depth.hpp"

#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace murvanto {
namespace {

// Shortest round-trip digits and the decimal exponent of the first digit.
struct Digits {
	bool negative = false;
	std::string digits; // no leading or trailing zeros, at least one digit
	int exponent = 0;   // value = 0.d1d2d3... * 10^(exponent+1)
};

Digits shortest_digits(double value) {
	char buffer[64];
	auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
	std::string_view text(buffer, static_cast<size_t>(res.ptr - buffer));
	Digits d;
	if (!text.empty() && text.front() == '-') {
		d.negative = true;
		text.remove_prefix(1);
	}
	size_t e = text.find('e');
	std::string_view mantissa = text.substr(0, e);
	for (char c : mantissa) {
		if (c != '.') d.digits.push_back(c);
	}
	d.exponent = std::stoi(std::string(text.substr(e + 1)));
	while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
	return d;
}

// Plain notation of the digits; `point_zero` keeps ".0" on whole values.
std::string plain_notation(const Digits& d, bool point_zero) {
	std::string out = d.negative ? "-" : "";
	const int n = static_cast<int>(d.digits.size());
	if (d.exponent < 0) {
		out += "0.";
		out.append(static_cast<size_t>(-d.exponent - 1), '0');
		out += d.digits;
	} else if (n <= d.exponent + 1) {
		out += d.digits;
		out.append(static_cast<size_t>(d.exponent + 1 - n), '0');
		if (point_zero) out += ".0";
	} else {
		out += d.digits.substr(0, static_cast<size_t>(d.exponent + 1));
		out += '.';
		out += d.digits.substr(static_cast<size_t>(d.exponent + 1));
	}
	return out;
}

} // namespace

std::string format_json_double(double value) {
	if (!std::isfinite(value)) return "null";
	if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
	Digits d = shortest_digits(value);
	if (d.exponent >= -5 && d.exponent <= 15) return plain_notation(d, true);
	std::string out = d.negative ? "-" : "";
	out += d.digits[0];
	if (d.digits.size() > 1) {
		out += '.';
		out += d.digits.substr(1);
	}
	out += 'e';
	out += d.exponent < 0 ? '-' : '+';
	out += std::to_string(d.exponent < 0 ? -d.exponent : d.exponent);
	return out;
}

std::string format_plain_double(double value) {
	if (std::isnan(value)) return "nan";
	if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
	if (value == 0) return "0";
	return plain_notation(shortest_digits(value), false);
}

void append_json_string(std::string& out, std::string_view text) {
	static constexpr char kHex[] = "0123456789abcdef";
	out.push_back('"');
	for (char ch : text) {
		unsigned char c = static_cast<unsigned char>(ch);
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case 0x08: out += "\\b"; break;
		case 0x09: out += "\\t"; break;
		case 0x0A: out += "\\n"; break;
		case 0x0C: out += "\\f"; break;
		case 0x0D: out += "\\r"; break;
		default:
			if (c < 0x20) {
				out += "\\u00";
				out.push_back(kHex[c >> 4]);
				out.push_back(kHex[c & 0x0f]);
			} else {
				out.push_back(ch);
			}
		}
	}
	out.push_back('"');
}

std::string json_string(std::string_view text) {
	std::string out;
	append_json_string(out, text);
	return out;
}

namespace {

template <class J>
void append_scalar(std::string& out, const J& value) {
	switch (value.type()) {
	case J::value_t::null: out += "null"; break;
	case J::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; break;
	case J::value_t::number_integer: out += std::to_string(value.template get<std::int64_t>()); break;
	case J::value_t::number_unsigned: out += std::to_string(value.template get<std::uint64_t>()); break;
	case J::value_t::number_float: out += format_json_double(value.template get<double>()); break;
	case J::value_t::string: append_json_string(out, value.template get_ref<const std::string&>()); break;
	case J::value_t::binary: out += "null"; break;
	default: break;
	}
}

template <class J>
void append_compact(std::string& out, const J& value) {
	if (value.is_object()) {
		out.push_back('{');
		bool first = true;
		for (auto it = value.begin(); it != value.end(); ++it) {
			if (!first) out.push_back(',');
			first = false;
			append_json_string(out, it.key());
			out.push_back(':');
			append_compact(out, it.value());
		}
		out.push_back('}');
	} else if (value.is_array()) {
		out.push_back('[');
		bool first = true;
		for (const auto& element : value) {
			if (!first) out.push_back(',');
			first = false;
			append_compact(out, element);
		}
		out.push_back(']');
	} else {
		append_scalar(out, value);
	}
}

void append_pretty(std::string& out, const Json& value, int depth) {
	auto indent = [&](int level) {
		out.push_back('\n');
		out.append(static_cast<size_t>(level) * 2, ' ');
	};
	if (value.is_object()) {
		if (value.empty()) {
			out += "{}";
			return;
		}
		out.push_back('{');
		bool first = true;
		for (auto it = value.begin(); it != value.end(); ++it) {
			if (!first) out.push_back(',');
			first = false;
			indent(depth + 1);
			append_json_string(out, it.key());
			out += ": ";
			append_pretty(out, it.value(), depth + 1);
		}
		indent(depth);
		out.push_back('}');
	} else if (value.is_array()) {
		if (value.empty()) {
			out += "[]";
			return;
		}
		out.push_back('[');
		bool first = true;
		for (const auto& element : value) {
			if (!first) out.push_back(',');
			first = false;
			indent(depth + 1);
			append_pretty(out, element, depth + 1);
		}
		indent(depth);
		out.push_back(']');
	} else {
		append_scalar(out, value);
	}
}

} // namespace

void append_compact_json(std::string& out, const Json& value) { append_compact(out, value); }
void append_compact_json(std::string& out, const OrderedJson& value) { append_compact(out, value); }

std::string to_compact_json(const Json& value) {
	std::string out;
	append_compact(out, value);
	return out;
}

std::string to_compact_json(const OrderedJson& value) {
	std::string out;
	append_compact(out, value);
	return out;
}

std::string to_pretty_json(const Json& value) {
	std::string out;
	append_pretty(out, value, 0);
	return out;
}

Result<Json> parse_json_strict(std::string_view text, std::initializer_list<std::string_view> free_form) {
	// Measured before the parser builds anything a later copy would recurse through.
	if (text_nests_deeper_than(text)) return fail(Error::json(too_deep_description()));
	// One level per open object or array, with the keys seen so far; a repeated
	// key stops the parse unless the level lies inside a free-form member.
	struct Level {
		bool object = false;
		bool free_form = false;
		std::string last_key;
		std::set<std::string> seen;
	};
	std::vector<Level> stack;
	std::string duplicate;
	auto opens_free_form = [&]() {
		if (stack.empty()) return false;
		if (stack.back().free_form) return true;
		if (stack.size() == 1 && stack.back().object) {
			for (auto key : free_form) {
				if (key == stack.back().last_key) return true;
			}
		}
		return false;
	};
	auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
		switch (event) {
		case Json::parse_event_t::object_start:
		case Json::parse_event_t::array_start: {
			Level level;
			level.object = event == Json::parse_event_t::object_start;
			level.free_form = opens_free_form();
			stack.push_back(std::move(level));
			break;
		}
		case Json::parse_event_t::object_end:
		case Json::parse_event_t::array_end:
			if (!stack.empty()) stack.pop_back();
			break;
		case Json::parse_event_t::key: {
			if (stack.empty()) break;
			auto& level = stack.back();
			level.last_key = parsed.get<std::string>();
			if (!level.free_form && !level.seen.insert(level.last_key).second && duplicate.empty()) {
				duplicate = level.last_key;
			}
			break;
		}
		default: break;
		}
		return true;
	};
	Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
	if (!duplicate.empty()) return fail(Error::json("duplicate field `" + duplicate + "`"));
	if (value.is_discarded()) {
		// Run again with exceptions to obtain the parser's description.
		try {
			Json ignored = Json::parse(text.begin(), text.end());
			(void)ignored;
		} catch (const Json::parse_error& e) {
			return fail(Error::json(e.what()));
		}
		return fail(Error::json("invalid JSON"));
	}
	return value;
}

} // namespace murvanto
