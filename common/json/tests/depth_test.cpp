/*
 * Checks that nesting depth is measured alike on raw text and on parsed values, and that the
 * strict parser enforces the bound. Each array or object counts as one level and a scalar as none.
 * Two helpers make nested input of a chosen depth, one as text and one as a value, so the bound
 * can be tried exactly at and just past its edge.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/json/depth.hpp"
#include "common/json/text.hpp"

namespace murvanto {
namespace {

std::string nested_text(std::size_t levels) {
	return std::string(levels, '[') + std::string(levels, ']');
}

// Built from the inside out by moves: no copy recurses through it.
Json nested_value(std::size_t levels) {
	Json value = 1;
	for (std::size_t i = 0; i < levels; ++i) {
		Json outer = Json::array();
		outer.push_back(std::move(value));
		value = std::move(outer);
	}
	return value;
}

// `deeper` is a strict comparison: `{"a":[1,{"b":2}]}` has three levels, so it is deeper than 2
// but not than 3. Siblings do not add up; the deepest branch counts.
struct DepthCase {
	const char* text;
	std::size_t limit;
	bool deeper;
};

TEST(JsonDepth, TextAndValueAgreeOnTheLevels) {
	const DepthCase cases[] = {
	    {"1", 0, false},
	    {"[]", 0, true},
	    {"[]", 1, false},
	    {"{\"a\":[1,{\"b\":2}]}", 2, true},
	    {"{\"a\":[1,{\"b\":2}]}", 3, false},
	    {"[[1],[2],[[3]]]", 2, true},
	    {"[[1],[2],[[3]]]", 3, false},
	    // Brackets inside strings, escaped quotes included, are no levels.
	    {"[\"[[[\\\"[[[\"]", 1, false},
	    {"{\"k\\\\\":\"{{{\"}", 1, false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(text_nests_deeper_than(c.text, c.limit), c.deeper) << c.text << " / " << c.limit;
		auto parsed = parse_json_strict(c.text);
		ASSERT_TRUE(parsed) << c.text;
		EXPECT_EQ(nests_deeper_than(*parsed, c.limit), c.deeper) << c.text << " / " << c.limit;
	}
}

TEST(JsonDepth, TheStrictParserRefusesPastTheBound) {
	auto at_bound = parse_json_strict(nested_text(kMaxJsonDepth));
	ASSERT_TRUE(at_bound) << at_bound.error().message;
	EXPECT_FALSE(nests_deeper_than(*at_bound));
	// One level past the bound tests the edge; 50,000 levels test that the refusal comes without
	// exhausting the stack.
	for (std::size_t levels : {kMaxJsonDepth + 1, std::size_t{50'000}}) {
		auto refused = parse_json_strict(nested_text(levels));
		ASSERT_FALSE(refused) << levels;
		EXPECT_EQ(refused.error().message, "JSON text nested more than 128 levels deep");
		EXPECT_EQ(refused.error().kind, ErrorKind::Json);
	}
	// Inside a free-form member as well.
	auto free_form = parse_json_strict("{\"view\":" + nested_text(kMaxJsonDepth) + "}", {"view"});
	// The enclosing object adds a level to a list that alone would just fit.
	ASSERT_FALSE(free_form);
	EXPECT_EQ(free_form.error().message, too_deep_description());
}

TEST(JsonDepth, AVeryDeepValueIsMeasuredWithoutRecursion) {
	// Far deeper than a measure with one call per level could be expected to survive.
	Json deep = nested_value(200'000);
	EXPECT_TRUE(nests_deeper_than(deep));
	EXPECT_FALSE(nests_deeper_than(nested_value(kMaxJsonDepth)));
	EXPECT_TRUE(nests_deeper_than(nested_value(kMaxJsonDepth + 1)));
}

} // namespace
} // namespace murvanto
