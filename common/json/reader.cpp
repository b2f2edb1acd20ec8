/*
 * Decodes JSON text into strings, numbers and booleans with one cursor, index_, that moves forward
 * as bytes are consumed. A public reader skips white space, looks at one byte to choose the token,
 * then hands over to a private parser that starts after whatever was already taken. A value of the
 * wrong kind goes to invalid_type_at_peek, which still parses scalars so that the refusal can
 * quote them. Errors are built from the cursor's position, so the order of consuming a byte and
 * refusing decides the reported column.
 */
#include "common/json/reader.hpp"

#include "common/text.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace murvanto::json {
namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit; callers must test for it before using the value.
int hex_value(unsigned char c) {
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8_sequence(std::string_view text, size_t i) {
	const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
	unsigned char c = byte(i);
	size_t length = 0;
	uint32_t code = 0;
	// 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would pass U+10FFFF, so
	// neither begins a sequence. ASCII also yields 0, so the caller has to handle it first.
	if (c >= 0xC2 && c <= 0xDF) {
		length = 2;
		code = c & 0x1F;
	} else if (c >= 0xE0 && c <= 0xEF) {
		length = 3;
		code = c & 0x0F;
	} else if (c >= 0xF0 && c <= 0xF4) {
		length = 4;
		code = c & 0x07;
	} else {
		return 0;
	}
	// Checked before the continuation bytes are read, so a sequence cut off by the end of the text
	// never reads past it.
	if (i + length > text.size()) return 0;
	for (size_t k = 1; k < length; ++k) {
		if ((byte(i + k) & 0xC0) != 0x80) return 0;
		// Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
		code = (code << 6) | (byte(i + k) & 0x3F);
	}
	// Refuses code points written with more bytes than needed, such as E0 80 80, and those beyond
	// the Unicode range. Surrogates are refused next, since UTF-8 may not encode them.
	if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
	if (code >= 0xD800 && code <= 0xDFFF) return 0;
	return length;
}

// Any word other than "type" selects the invalid value wording.
std::string invalid(std::string_view what, const std::string& unexpected, std::string_view expected) {
	return what == "type" ? invalid_type(unexpected, expected) : invalid_value(unexpected, expected);
}

} // namespace

std::optional<unsigned char> TextReader::peek() const {
	if (index_ >= text_.size()) return std::nullopt;
	return static_cast<unsigned char>(text_[index_]);
}

// Leaves the cursor on the byte it returns, so a caller can consume or parse that byte itself.
std::optional<unsigned char> TextReader::peek_ws() {
	while (index_ < text_.size() && is_ws(static_cast<unsigned char>(text_[index_]))) ++index_;
	return peek();
}

ReadError TextReader::error_at(size_t index, std::string description) const {
	size_t line_start = 0;
	size_t line = 1;
	for (size_t k = 0; k < index && k < text_.size(); ++k) {
		if (text_[k] == '\n') {
			++line;
			line_start = k + 1;
		}
	}
	return ReadError{std::move(description), line, index - line_start};
}

ReadError TextReader::error_here(std::string description) const { return error_at(index_, std::move(description)); }

// Points at the byte about to be read as if it had been consumed; at the end of the text it is
// capped to the last byte.
ReadError TextReader::error_at_peek(std::string description) const {
	return error_at(std::min(text_.size(), index_ + 1), std::move(description));
}

ReadError TextReader::place(ReadError error) const {
	if (error.line != 0) return error;
	return error_here(std::move(error.description));
}

// Must be paired with leave() on success. A refused enter restores the counter itself, so it needs
// no leave(). Starting from 128, 127 open levels are accepted and the next is refused.
ReadStatus TextReader::enter() {
	if (--remaining_depth_ == 0) {
		++remaining_depth_;
		return refuse(error_at_peek("recursion limit exceeded"));
	}
	return {};
}

// The caller has already consumed the first letter. The mismatching byte is consumed before the
// refusal, so "nulx" reports column 4.
ReadStatus TextReader::parse_ident(std::string_view rest) {
	for (char expected : rest) {
		if (index_ >= text_.size()) return refuse(error_here("EOF while parsing a value"));
		char next = text_[index_++];
		if (next != expected) return refuse(error_here("expected ident"));
	}
	return {};
}

// Returns the decoded text with the closing quote consumed. Raw control bytes, malformed UTF-8 and
// unknown escapes are refused rather than replaced.
Read<std::string> TextReader::parse_str() {
	std::string out;
	while (true) {
		if (index_ >= text_.size()) return refuse(error_here("EOF while parsing a string"));
		unsigned char c = static_cast<unsigned char>(text_[index_]);
		if (c == '"') {
			++index_;
			return out;
		}
		if (c < 0x20) {
			++index_;
			return refuse(error_here("control character (\\u0000-\\u001F) found while parsing a string"));
		}
		if (c >= 0x80) {
			size_t length = utf8_sequence(text_, index_);
			// One byte is consumed before refusing so that the reported column is that of the
			// sequence's first byte.
			if (length == 0) {
				++index_;
				return refuse(error_here("invalid unicode code point"));
			}
			out.append(text_.substr(index_, length));
			index_ += length;
			continue;
		}
		if (c != '\\') {
			out += static_cast<char>(c);
			++index_;
			continue;
		}
		++index_;
		if (index_ >= text_.size()) return refuse(error_here("EOF while parsing a string"));
		char escape = text_[index_++];
		switch (escape) {
		case '"': out += '"'; break;
		case '\\': out += '\\'; break;
		case '/': out += '/'; break;
		case 'b': out += '\b'; break;
		case 'f': out += '\f'; break;
		case 'n': out += '\n'; break;
		case 'r': out += '\r'; break;
		case 't': out += '\t'; break;
		case 'u': {
			// Reads exactly four hex digits and leaves the cursor after them; it serves both
			// halves of a surrogate pair.
			auto hex4 = [&]() -> Read<uint32_t> {
				uint32_t value = 0;
				for (int k = 0; k < 4; ++k) {
					if (index_ >= text_.size()) return refuse(error_here("EOF while parsing a string"));
					int digit = hex_value(static_cast<unsigned char>(text_[index_++]));
					if (digit < 0) return refuse(error_here("invalid escape"));
					value = value * 16 + static_cast<uint32_t>(digit);
				}
				return value;
			};
			auto first = hex4();
			if (!first) return refuse(std::move(first).error());
			uint32_t code = *first;
			if (code >= 0xDC00 && code <= 0xDFFF) return refuse(error_here("lone leading surrogate in hex escape"));
			if (code >= 0xD800 && code <= 0xDBFF) {
				if (index_ + 1 >= text_.size() || text_[index_] != '\\' || text_[index_ + 1] != 'u') {
					if (index_ < text_.size()) ++index_;
					return refuse(error_here("unexpected end of hex escape"));
				}
				index_ += 2;
				auto second = hex4();
				if (!second) return refuse(std::move(second).error());
				if (*second < 0xDC00 || *second > 0xDFFF) return refuse(error_here("lone leading surrogate in hex escape"));
				// Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
				// 0x1F600.
				code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
			}
			append_utf8(out, code);
			break;
		}
		default: return refuse(error_here("invalid escape"));
		}
	}
}

// After the sign: the digits of a number, read as an unsigned or signed
// integer when it has neither fraction nor exponent and fits, else as a float.
Read<TextReader::Number> TextReader::parse_integer(bool positive) {
	// For a negative number the sign is already consumed, so start steps back to include it in the
	// literal.
	size_t start = positive ? index_ : index_ - 1;
	if (index_ >= text_.size()) return refuse(error_here("EOF while parsing a value"));
	unsigned char first = static_cast<unsigned char>(text_[index_++]);
	if (first == '0') {
		auto next = peek();
		// JSON forbids leading zeros: 0 and 0.5 pass, 01 is refused.
		if (next && is_digit(*next)) return refuse(error_at_peek("invalid number"));
	} else if (is_digit(first)) {
		while (peek() && is_digit(*peek())) ++index_;
	} else {
		return refuse(error_here("invalid number"));
	}
	return parse_number_tail(positive, start);
}

// Continues after the integer digits; start marks the whole literal, including a minus sign. A
// fraction or exponent makes the number a float even when its value is whole, as in 1.0 or 1e2.
Read<TextReader::Number> TextReader::parse_number_tail(bool positive, size_t start) {
	size_t digits_end = index_;
	bool is_float = false;
	if (peek() == '.') {
		is_float = true;
		++index_;
		bool any = false;
		while (peek() && is_digit(*peek())) {
			++index_;
			any = true;
		}
		// At least one digit must follow the point. The two refusals tell "1.x" from text that
		// ends after "1.".
		if (!any) {
			if (peek()) return refuse(error_at_peek("invalid number"));
			return refuse(error_at_peek("EOF while parsing a value"));
		}
	}
	if (peek() == 'e' || peek() == 'E') {
		is_float = true;
		++index_;
		if (peek() == '+' || peek() == '-') ++index_;
		if (index_ >= text_.size()) return refuse(error_here("EOF while parsing a value"));
		if (!is_digit(static_cast<unsigned char>(text_[index_++]))) return refuse(error_here("invalid number"));
		while (peek() && is_digit(*peek())) ++index_;
	}
	std::string literal(text_.substr(start, index_ - start));
	Number number;
	if (!is_float) {
		std::string_view digits = text_.substr(positive ? start : start + 1, digits_end - (positive ? start : start + 1));
		// The wider type holds the first value past the 64-bit maximum, and the loop stops there,
		// so the accumulator can't overflow. 18446744073709551616 therefore falls through to the
		// float path.
		unsigned __int128 value = 0;
		bool overflow = false;
		for (char d : digits) {
			value = value * 10 + static_cast<unsigned>(d - '0');
			if (value > std::numeric_limits<uint64_t>::max()) {
				overflow = true;
				break;
			}
		}
		if (!overflow) {
			uint64_t significand = static_cast<uint64_t>(value);
			if (positive) {
				number.kind = Number::Kind::Unsigned;
				number.u = significand;
				return number;
			}
			// Minus zero and magnitudes beyond the signed range are floats.
			if (significand != 0 && significand <= uint64_t{1} << 63) {
				number.kind = Number::Kind::Signed;
				// Magnitude 2^63 has no positive int64_t counterpart to negate, so the minimum is
				// returned directly.
				number.i = significand == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min()
				                                                : -static_cast<int64_t>(significand);
				return number;
			}
		}
	}
	errno = 0;
	// strtod needs a terminated string, hence the copied literal. Overflow such as 1e400 gives
	// infinity and is refused.
	double value = std::strtod(literal.c_str(), nullptr);
	if (std::isinf(value)) return refuse(error_here("number out of range"));
	number.kind = Number::Kind::Float;
	number.f = value;
	return number;
}

// Expects the cursor on a minus sign or a digit, without skipping white space.
Read<TextReader::Number> TextReader::parse_any_number() {
	auto c = peek();
	if (c == '-') {
		++index_;
		return parse_integer(false);
	}
	return parse_integer(true);
}

// Consumes a scalar so the position falls on its last byte: reading a string from " 3" reports
// integer `3` at column 2. If the scalar is itself malformed, that syntax error is returned
// instead of the type mismatch.
ReadError TextReader::invalid_type_at_peek(std::string_view expected) {
	auto c = peek();
	if (!c) return error_at_peek("expected value");
	std::string unexpected;
	switch (*c) {
	case 'n': {
		++index_;
		if (auto ok = parse_ident("ull"); !ok) return std::move(ok).error();
		unexpected = "null";
		break;
	}
	case 't': {
		++index_;
		if (auto ok = parse_ident("rue"); !ok) return std::move(ok).error();
		unexpected = "boolean `true`";
		break;
	}
	case 'f': {
		++index_;
		if (auto ok = parse_ident("alse"); !ok) return std::move(ok).error();
		unexpected = "boolean `false`";
		break;
	}
	case '"': {
		++index_;
		auto text = parse_str();
		if (!text) return std::move(text).error();
		unexpected = found_string(*text);
		break;
	}
	// Containers are named without being parsed, so the position stays just before the bracket.
	case '[': unexpected = "sequence"; break;
	case '{': unexpected = "map"; break;
	default: {
		if (*c != '-' && !is_digit(*c)) return error_at_peek("expected value");
		auto number = parse_any_number();
		if (!number) return std::move(number).error();
		switch (number->kind) {
		case Number::Kind::Unsigned: unexpected = "integer `" + std::to_string(number->u) + "`"; break;
		case Number::Kind::Signed: unexpected = "integer `" + std::to_string(number->i) + "`"; break;
		case Number::Kind::Float: unexpected = found_float(number->f); break;
		}
	}
	}
	return error_here(invalid("type", unexpected, expected));
}

Read<std::string> TextReader::read_string() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c != '"') return refuse(invalid_type_at_peek("a string"));
	++index_;
	return parse_str();
}

// A negative integer is an invalid value, while a float is an invalid type. So 5.0 is refused
// although it is whole, and so is -0, which parses as a float.
Read<uint64_t> TextReader::read_u64() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c != '-' && !is_digit(*c)) return refuse(invalid_type_at_peek("u64"));
	auto number = parse_any_number();
	if (!number) return refuse(std::move(number).error());
	switch (number->kind) {
	case Number::Kind::Unsigned: return number->u;
	case Number::Kind::Signed:
		return refuse(error_here(invalid("value", "integer `" + std::to_string(number->i) + "`", "u64")));
	case Number::Kind::Float: break;
	}
	return refuse(error_here(invalid("type", found_float(number->f), "u64")));
}

Read<uint32_t> TextReader::read_u32() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c != '-' && !is_digit(*c)) return refuse(invalid_type_at_peek("u32"));
	auto number = parse_any_number();
	if (!number) return refuse(std::move(number).error());
	switch (number->kind) {
	case Number::Kind::Unsigned:
		// A number that fits 64 bits but not 32, such as 4294967296, is refused rather than
		// truncated.
		if (number->u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(number->u);
		return refuse(error_here(invalid("value", "integer `" + std::to_string(number->u) + "`", "u32")));
	case Number::Kind::Signed:
		return refuse(error_here(invalid("value", "integer `" + std::to_string(number->i) + "`", "u32")));
	case Number::Kind::Float: break;
	}
	return refuse(error_here(invalid("type", found_float(number->f), "u32")));
}

// Integers are accepted too; beyond 2^53 the conversion may round to a nearby double.
Read<double> TextReader::read_f64() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c != '-' && !is_digit(*c)) return refuse(invalid_type_at_peek("f64"));
	auto number = parse_any_number();
	if (!number) return refuse(std::move(number).error());
	switch (number->kind) {
	case Number::Kind::Unsigned: return static_cast<double>(number->u);
	case Number::Kind::Signed: return static_cast<double>(number->i);
	case Number::Kind::Float: break;
	}
	return number->f;
}

Read<bool> TextReader::read_bool() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c == 't') {
		++index_;
		if (auto ok = parse_ident("rue"); !ok) return refuse(std::move(ok).error());
		return true;
	}
	if (*c == 'f') {
		++index_;
		if (auto ok = parse_ident("alse"); !ok) return refuse(std::move(ok).error());
		return false;
	}
	return refuse(invalid_type_at_peek("a boolean"));
}

// Leading white space is skipped either way. Once an n is seen the reader is committed: a misspelt
// null is an error, not a false result.
Read<bool> TextReader::read_null_if_present() {
	auto c = peek_ws();
	if (c != 'n') return false;
	++index_;
	if (auto ok = parse_ident("ull"); !ok) return refuse(std::move(ok).error());
	return true;
}

} // namespace murvanto::json
