#pragma once
// The pull reader of JSON text. Records are decoded straight from the token
// stream so that a refusal can say what was wrong and where reading stopped:
// "<description> at line L column C", columns counted in bytes from 1, the
// position being the last byte consumed (the byte looked at, for a syntax
// error found by peeking).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json/input.hpp"
#include "common/json/reasons.hpp"
#include "common/json/text.hpp"

namespace murvanto::json {

// The text input. A repeated key keeps the later member in a value; a
// record refuses a field given twice.
class TextReader final : public Input {
public:
	explicit TextReader(std::string_view text) : text_(text) {}

	// Value readers; each skips leading white space.
	Read<std::string> read_string() override;
	Read<uint64_t> read_u64() override;
	Read<uint32_t> read_u32() override;
	Read<double> read_f64() override;
	Read<bool> read_bool() override;
	Read<Json> read_value() override;
	Read<bool> read_null_if_present() override;
	ReadStatus read_seq(const std::function<ReadStatus()>& element, std::string_view expected = "a sequence") override;
	// The key is decoded and the colon consumed before `entry` reads the value.
	ReadStatus read_map(const std::function<ReadStatus(std::string key)>& entry,
	                    std::string_view expected = "a map") override;
	ReadStatus read_record(const RecordShape& shape, const std::function<ReadStatus(size_t index)>& field) override;
	Read<size_t> read_variant(std::span<const std::string_view> names) override;
	// Only white space may follow the value.
	ReadStatus end();

	ReadError place(ReadError error) const override;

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

// Reads one whole text with `read`, refusing anything but white space after it.
template <class T, class F>
std::expected<T, ReadError> read_text(std::string_view text, F&& read) {
	TextReader reader(text);
	auto value = read(reader);
	if (!value) return refuse(reader.place(std::move(value).error()));
	auto ended = reader.end();
	if (!ended) return refuse(std::move(ended).error());
	return std::move(*value);
}

} // namespace murvanto::json
