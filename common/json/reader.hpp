#pragma once
// A pull reader of JSON text for the enrichment records. Records are decoded
// straight from the token stream so that a refusal can say what was wrong and
// where reading stopped: "<description> at line L column C", columns counted
// in bytes from 1, the position being the last byte consumed (the byte looked
// at, for a syntax error found by peeking).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/text.hpp"

namespace murvanto::json {

struct ReadError {
	std::string description;
	// Line 0: not yet placed; the reader places it where it stands.
	size_t line = 0;
	size_t column = 0;

	std::string text() const;
};

template <class T>
using Read = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

inline std::unexpected<ReadError> refuse(ReadError error) { return std::unexpected<ReadError>(std::move(error)); }

// A field of a record, in declaration order.
struct Field {
	enum class Absent {
		Required,   // missing: "missing field"; short array: "invalid length"
		Nothing,    // missing from an object: left empty; short array: "invalid length"
		Default,    // missing from an object or a short array: left at its default
	};
	std::string_view key;
	Absent absent;
	// Reads the value into the record, which holds every default beforehand.
	std::function<ReadStatus()> read;
};

class Reader {
public:
	explicit Reader(std::string_view text) : text_(text) {}

	// Value readers; each skips leading white space.
	Read<std::string> read_string();
	Read<uint64_t> read_u64();
	Read<uint32_t> read_u32();
	Read<double> read_f64();
	Read<bool> read_bool();
	// Any JSON value: integers that fit as 64-bit integers, other numbers as floats;
	// a repeated key keeps the later member.
	Read<Json> read_value();
	// True (and consumed) when the next value is null; otherwise nothing is consumed.
	Read<bool> read_null_if_present();
	// A list: `element` reads one element each time.
	ReadStatus read_seq(const std::function<ReadStatus()>& element, std::string_view expected = "a sequence");
	// A map: `entry` reads the value of each key (the key is decoded, the colon consumed).
	ReadStatus read_map(const std::function<ReadStatus(std::string key)>& entry, std::string_view expected = "a map");
	// A record from an object (keys in any order) or from an array (values in field order).
	ReadStatus read_record(std::string_view record_name, std::span<const Field> fields);
	// An enumeration: its name as a string, or an object whose one key is the
	// name with null as its value; the index of the name in `names`.
	Read<size_t> read_variant(std::span<const std::string_view> names);
	// Only white space may follow the value.
	ReadStatus end();

	// A refusal placed where reading stands (unless already placed).
	ReadError place(ReadError error) const;

private:
	struct Number {
		enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
		uint64_t u = 0;
		int64_t i = 0;
		double f = 0;
	};

	std::optional<unsigned char> peek() const;
	std::optional<unsigned char> peek_ws();
	void eat() { ++index_; }
	ReadError error_here(std::string description) const;
	ReadError error_at_peek(std::string description) const;
	ReadError error_at(size_t index, std::string description) const;

	ReadStatus parse_ident(std::string_view rest);
	Read<std::string> parse_str();  // after the opening quote
	Read<Number> parse_integer(bool positive);
	Read<Number> parse_number_tail(bool positive, size_t start);
	Read<Number> parse_any_number();
	ReadError invalid_type_at_peek(std::string_view expected);
	ReadStatus enter();  // recursion limit
	void leave() { ++remaining_depth_; }
	ReadStatus end_seq();
	ReadStatus end_map();
	Read<std::optional<unsigned char>> next_element_start(bool& first);
	Read<std::optional<std::string>> next_key(bool& first);
	ReadStatus parse_colon();
	ReadStatus skip_value();

	std::string_view text_;
	size_t index_ = 0;
	int remaining_depth_ = 128;
};

// The refusal descriptions every stored body and argument reader shares.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

// Reads one whole text with `read`, refusing anything but white space after it.
template <class T, class F>
std::expected<T, ReadError> read_text(std::string_view text, F&& read) {
	Reader reader(text);
	auto value = read(reader);
	if (!value) return refuse(reader.place(std::move(value).error()));
	auto ended = reader.end();
	if (!ended) return refuse(std::move(ended).error());
	return std::move(*value);
}

} // namespace murvanto::json
