// The scalar and enumeration readers of both inputs: a parsed value and text.
#include "common/json/codec.hpp"

#include <gtest/gtest.h>

#include <array>

namespace murvanto::json {
namespace {

Json parse(const char* text) { return Json::parse(text); }

template <class T>
std::string outcome(const Read<T>& read) {
	if (!read) return "error: " + read.error().text();
	if constexpr (std::is_same_v<T, std::string>) {
		return *read;
	} else {
		return std::to_string(*read);
	}
}

TEST(ValueReaderScalars, CountsRealsFlagsAndTexts) {
	struct Case {
		const char* json;
		const char* u64;
		const char* u32;
		const char* f64;
	};
	const Case cases[] = {
	    {"0", "0", "0", "0.000000"},
	    {"4294967295", "4294967295", "4294967295", "4294967295.000000"},
	    {"4294967296", "4294967296", "error: invalid value: integer `4294967296`, expected u32", "4294967296.000000"},
	    {"18446744073709551615", "18446744073709551615",
	     "error: invalid value: integer `18446744073709551615`, expected u32", "18446744073709551616.000000"},
	    {"-1", "error: invalid value: integer `-1`, expected u64", "error: invalid value: integer `-1`, expected u32",
	     "-1.000000"},
	    {"100.0", "error: invalid type: floating point `100.0`, expected u64",
	     "error: invalid type: floating point `100.0`, expected u32", "100.000000"},
	    {"1e2", "error: invalid type: floating point `100.0`, expected u64",
	     "error: invalid type: floating point `100.0`, expected u32", "100.000000"},
	    {"2.5", "error: invalid type: floating point `2.5`, expected u64",
	     "error: invalid type: floating point `2.5`, expected u32", "2.500000"},
	    {"\"7\"", "error: invalid type: string \"7\", expected u64", "error: invalid type: string \"7\", expected u32",
	     "error: invalid type: string \"7\", expected f64"},
	    {"null", "error: invalid type: null, expected u64", "error: invalid type: null, expected u32",
	     "error: invalid type: null, expected f64"},
	    {"true", "error: invalid type: boolean `true`, expected u64", "error: invalid type: boolean `true`, expected u32",
	     "error: invalid type: boolean `true`, expected f64"},
	    {"[1]", "error: invalid type: sequence, expected u64", "error: invalid type: sequence, expected u32",
	     "error: invalid type: sequence, expected f64"},
	    {"{}", "error: invalid type: map, expected u64", "error: invalid type: map, expected u32",
	     "error: invalid type: map, expected f64"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		auto value = parse(c.json);
		EXPECT_EQ(outcome(decode(value, u64())), c.u64);
		EXPECT_EQ(outcome(decode(value, u32())), c.u32);
		EXPECT_EQ(outcome(decode(value, f64())), c.f64);
	}
	EXPECT_EQ(outcome(decode(parse("\"día\""), text())), "día");
	EXPECT_EQ(outcome(decode(parse("5"), text())), "error: invalid type: integer `5`, expected a string");
	EXPECT_EQ(*decode(parse("false"), flag()), false);
	EXPECT_EQ(decode(parse("0"), flag()).error().text(), "invalid type: integer `0`, expected a boolean");
	// A count above the 64-bit range is read as a real by the parser.
	EXPECT_EQ(decode(parse("18446744073709551616"), u64()).error().text(),
	          "invalid type: floating point `1.8446744073709552e+19`, expected u64");
	// Built values may hold non-negative integers signed.
	EXPECT_EQ(*decode(Json(std::int64_t{7}), u64()), 7u);
	EXPECT_EQ(decode(Json::binary({1}), text()).error().text(), "invalid type: byte array, expected a string");
}

TEST(ValueReaderScalars, TextGivesTheSameWordsWithAPosition) {
	struct Case {
		const char* text;
		const char* u64;
	};
	const Case cases[] = {
	    {"7", "7"},
	    {"-1", "error: invalid value: integer `-1`, expected u64 at line 1 column 2"},
	    {"1e20", "error: invalid type: floating point `1e+20`, expected u64 at line 1 column 4"},
	    {"\"a\\\"b\"", "error: invalid type: string \"a\\\"b\", expected u64 at line 1 column 6"},
	    {" null", "error: invalid type: null, expected u64 at line 1 column 5"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(outcome(decode_text(c.text, u64())), c.u64);
	}
	// Found strings are shown escaped, the same for both inputs.
	EXPECT_EQ(decode(Json("a\"b\n"), u64()).error().text(), "invalid type: string \"a\\\"b\\n\", expected u64");
}

TEST(ValueReaderEnums, NamesAndOneKeyObjects) {
	constexpr std::array<std::string_view, 2> two = {"csv", "parquet"};
	constexpr std::array<std::string_view, 3> three = {"any", "all", "none"};
	constexpr std::array<std::string_view, 1> one = {"only"};
	auto read = [](const char* json, std::span<const std::string_view> names) {
		return decode(parse(json), enumeration<size_t>(names));
	};
	EXPECT_EQ(*read("\"parquet\"", two), 1u);
	EXPECT_EQ(*read("{\"csv\":null}", two), 0u);
	EXPECT_EQ(read("\"CSV\"", two).error().text(), "unknown variant `CSV`, expected `csv` or `parquet`");
	EXPECT_EQ(read("\"x\"", three).error().text(), "unknown variant `x`, expected one of `any`, `all`, `none`");
	EXPECT_EQ(read("\"x\"", one).error().text(), "unknown variant `x`, expected `only`");
	EXPECT_EQ(read("{}", two).error().text(), "invalid value: map, expected map with a single key");
	EXPECT_EQ(read("{\"csv\":null,\"parquet\":null}", two).error().text(),
	          "invalid value: map, expected map with a single key");
	EXPECT_EQ(read("{\"csv\":1}", two).error().text(), "invalid type: integer `1`, expected unit variant");
	EXPECT_EQ(read("3", two).error().text(), "invalid type: integer `3`, expected string or map");
	EXPECT_EQ(to_compact_json(enumeration<size_t>(two).write(1)), "\"parquet\"");
}

TEST(ValueReaderLists, ElementsMapsAndOptionals) {
	auto texts = list_of(text());
	EXPECT_EQ(decode(parse(R"(["a",1])"), texts).error().text(), "invalid type: integer `1`, expected a string");
	EXPECT_EQ(decode(parse(R"("a")"), texts).error().text(), "invalid type: string \"a\", expected a sequence");
	EXPECT_EQ(decode_text(R"(["a",1])", texts).error().text(),
	          "invalid type: integer `1`, expected a string at line 1 column 6");
	auto counts = map_of(u64());
	auto read = decode(parse(R"({"b":2,"a":1})"), counts);
	ASSERT_TRUE(read);
	EXPECT_EQ(to_compact_json(counts.write(*read)), R"({"a":1,"b":2})");
	EXPECT_EQ(decode(parse("[]"), counts).error().text(), "invalid type: sequence, expected a map");
	auto maybe = optional_of(f64());
	EXPECT_FALSE(*decode(parse("null"), maybe));
	EXPECT_EQ(**decode(parse("2"), maybe), 2.0);
	EXPECT_EQ(to_compact_json(maybe.write(std::nullopt)), "null");
	EXPECT_EQ(to_compact_json(maybe.write(std::numeric_limits<double>::infinity())), "null");
}

} // namespace
} // namespace murvanto::json
