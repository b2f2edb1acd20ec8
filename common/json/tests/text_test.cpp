/*
 * Pins down the exact text produced for numbers, strings and whole documents, and what the strict
 * parser accepts. Numbers have two forms: the JSON one, which may use an exponent and keeps a mark
 * of being fractional, and the plain one, which uses neither. The parser tests cover duplicate
 * keys, including the members named as free-form, where they are allowed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json/text.hpp"

namespace murvanto {
namespace {

// A null `plain` means that only the JSON form is checked for this value.
struct NumberCase {
	double value;
	const char* json;
	const char* plain;
};

TEST(JsonText, NumbersFollowTheCompactAndPlainRules) {
	// The rows bracket the switch to an exponent: 0.00001 and 1e15 are written out, 1e-6 and 1e16
	// are not. The plain form also drops the sign of a negative zero.
	const NumberCase cases[] = {
	    {2.0, "2.0", "2"},
	    {0.0, "0.0", "0"},
	    {-0.0, "-0.0", "0"},
	    {1.0, "1.0", "1"},
	    {100.0, "100.0", "100"},
	    {12.5, "12.5", "12.5"},
	    {-2.5, "-2.5", "-2.5"},
	    {0.5, "0.5", "0.5"},
	    {0.25, "0.25", "0.25"},
	    {0.03125, "0.03125", "0.03125"},
	    {0.00001, "0.00001", "0.00001"},
	    {1e-6, "1e-6", "0.000001"},
	    {1.5e-7, "1.5e-7", "0.00000015"},
	    {0.0000001, "1e-7", "0.0000001"},
	    {1e15, "1000000000000000.0", "1000000000000000"},
	    {1e16, "1e+16", "10000000000000000"},
	    {1.2345e20, "1.2345e+20", "123450000000000000000"},
	    {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
	    {5e-324, "5e-324", nullptr},
	    {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(format_json_double(c.value), c.json) << c.json;
		if (c.plain) {
			EXPECT_EQ(format_plain_double(c.value), c.plain) << c.plain;
		}
	}
}

TEST(JsonText, NonFiniteNumbersAreNull) {
	EXPECT_EQ(format_json_double(std::nan("")), "null");
	EXPECT_EQ(format_json_double(std::numeric_limits<double>::infinity()), "null");
	EXPECT_EQ(format_json_double(-std::numeric_limits<double>::infinity()), "null");
}

TEST(JsonText, PlainNumbersReadBackExactly) {
	// 9007199254740993 is 2^53 + 1, which a double cannot hold; the literal is rounded before the
	// test, and the rounded value must come back.
	for (double v : {0.1, 1.0 / 3.0, 123456.789, 9007199254740993.0, 1e-300, 6.02214076e23}) {
		EXPECT_EQ(std::stod(format_plain_double(v)), v);
		EXPECT_EQ(format_plain_double(v).find('e'), std::string::npos);
	}
}

TEST(JsonText, StringsEscapeOnlyWhatJsonNeeds) {
	// Strings with control bytes are built with an explicit length, as a zero byte would otherwise
	// end them early. The byte 0x7f and non-ASCII text pass unescaped.
	const std::pair<std::string, std::string> cases[] = {
	    {"plain", "\"plain\""},
	    {"a\"b\\c", "\"a\\\"b\\\\c\""},
	    {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
	    {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
	    {std::string("nul\0x", 5), "\"nul\\u0000x\""},
	    {"/\x7f", "\"/\x7f\""},
	    {"ñandú €", "\"ñandú €\""},
	};
	for (const auto& [text, want] : cases) EXPECT_EQ(json_string(text), want);
}

TEST(JsonText, CompactAndPrettyWriters) {
	Json v = Json::parse(R"({"b":[1,2.5,-3,{"x":null}],"a":{},"c":[],"d":true,"e":"t"})");
	// Set as doubles, so `g` must stay `2.0` while the integers in the text stay bare. The largest
	// 64-bit count in `h` must keep all its digits.
	v["f"] = 1e16;
	v["g"] = 2.0;
	v["h"] = std::numeric_limits<std::uint64_t>::max();
	EXPECT_EQ(to_compact_json(v),
	          R"({"a":{},"b":[1,2.5,-3,{"x":null}],"c":[],"d":true,"e":"t","f":1e+16,"g":2.0,"h":18446744073709551615})");
	EXPECT_EQ(to_pretty_json(Json::parse(R"({"b":[1,{"x":null}],"a":{},"c":[]})")),
	          "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"x\": null\n    }\n  ],\n  \"c\": []\n}");
}

TEST(JsonText, StrictParseRefusesDuplicateKeys) {
	// The two `a` keys belong to different objects, so they are no duplicates.
	EXPECT_TRUE(parse_json_strict(R"({"a":1,"b":{"a":2}})").has_value());
	auto dup = parse_json_strict(R"({"a":1,"b":2,"a":3})");
	ASSERT_FALSE(dup.has_value());
	EXPECT_EQ(dup.error().kind, ErrorKind::Json);
	EXPECT_NE(dup.error().message.find("`a`"), std::string::npos);
	auto nested = parse_json_strict(R"([{"k":1},{"k":2,"k":3}])");
	EXPECT_FALSE(nested.has_value());
	// Inside a free-form member a later duplicate wins; elsewhere it is refused.
	auto free = parse_json_strict(R"({"view":{"x":1,"x":2,"deep":{"y":1,"y":3}},"id":1})", {"view"});
	ASSERT_TRUE(free) << free.error().message;
	EXPECT_EQ((*free)["view"]["x"], 2);
	EXPECT_EQ((*free)["view"]["deep"]["y"], 3);
	EXPECT_FALSE(parse_json_strict(R"({"view":{},"id":1,"id":2})", {"view"}));
	// The exemption goes by the member's name: the same content under `other` is refused.
	EXPECT_FALSE(parse_json_strict(R"({"other":{"x":1,"x":2}})", {"view"}));
	auto broken = parse_json_strict(R"({"a":)");
	ASSERT_FALSE(broken.has_value());
	EXPECT_EQ(broken.error().kind, ErrorKind::Json);
}

} // namespace
} // namespace murvanto
