// The request records of the query-dataset commands and the proposal's form.
#include "app/wire/wire_query.hpp"

#include <gtest/gtest.h>

namespace murvanto::app::wire {
namespace {

// Compares whole records, so a member that lands in the wrong field fails the test even when
// reading succeeds. A null `previousSql` must come back as nullopt, while "SELECT 1" must come
// back as an engaged optional holding that text.
TEST(WireSuggestRequest, ReadsAndRefuses) {
	auto read = read_suggest_request(Json::parse(
	    R"({"message":"m","model":"gemini-x","sources":[{"datasetId":"d","alias":"a"}],"previousSql":null,"language":"es"})"));
	ASSERT_TRUE(read) << read.error();
	EXPECT_EQ(*read, (workspace_planner::SuggestRequest{"m", "gemini-x", {{"d", "a"}}, std::nullopt, "es"}));
	auto with_previous = read_suggest_request(
	    Json::parse(R"({"message":"m","model":"g","sources":[],"previousSql":"SELECT 1","language":"en"})"));
	ASSERT_TRUE(with_previous);
	EXPECT_EQ(with_previous->previous_sql, "SELECT 1");

	// `fragment` is the part of the refusal that names the culprit; the full message is left free
	// to be reworded.
	struct Case {
		const char* json;
		const char* fragment;
	};
	// One fault per entry: a missing member, an unknown one at the top, an unknown one inside a
	// source, a source without its alias, and a wrong type. The backticks around `x` matter,
	// because a bare x would also match inside a word such as "expected".
	const std::vector<Case> refused = {
	    {R"({"message":"m","model":"g","sources":[]})", "language"},
	    {R"({"message":"m","model":"g","sources":[],"language":"es","datasetId":"d"})", "datasetId"},
	    {R"({"message":"m","model":"g","sources":[{"datasetId":"d","alias":"a","x":1}],"language":"es"})", "`x`"},
	    {R"({"message":"m","model":"g","sources":[{"datasetId":"d"}],"language":"es"})", "alias"},
	    {R"({"message":1,"model":"g","sources":[],"language":"es"})", "expected a string"},
	};
	for (const auto& c : refused) {
		auto got = read_suggest_request(Json::parse(c.json));
		ASSERT_FALSE(got) << c.json;
		EXPECT_NE(got.error().find(c.fragment), std::string::npos) << got.error();
	}
}

// Unlike the suggest request, this reader drops unknown keys at both levels: the outer `datasetId`
// and the source's `extra` leave no trace. The SQL keeps its surrounding spaces, and a missing
// required member is still refused.
TEST(WireQueryRequest, SkipsUnknownKeys) {
	auto read = read_query_request(Json::parse(
	    R"({"name":"n","sql":" SELECT 1 ","sources":[{"datasetId":"d","alias":"a","extra":true}],"datasetId":"x"})"));
	ASSERT_TRUE(read) << read.error();
	EXPECT_EQ(*read, (workspace_commands::QueryRequest{"n", " SELECT 1 ", {{"d", "a"}}}));
	auto missing = read_query_request(Json::parse(R"({"name":"n","sql":"s","sources":[{"datasetId":"d"}]})"));
	ASSERT_FALSE(missing);
	EXPECT_NE(missing.error().find("alias"), std::string::npos) << missing.error();
}

// Compares text because parsing it back would sort the keys and hide their order; sorted,
// `explanation` would come first.
TEST(WireSuggestion, KeysInOrder) {
	EXPECT_EQ(encode(to_value(workspace_planner::Suggestion{"n", "SELECT 1", "e"})),
	          R"({"name":"n","sql":"SELECT 1","explanation":"e"})");
}

} // namespace
} // namespace murvanto::app::wire
