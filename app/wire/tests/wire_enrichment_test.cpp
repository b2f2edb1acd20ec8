// The enrichment run requests as the front-end sends them, and the exact
// compact texts of plans and run statuses.
#include "app/wire/wire_enrichment.hpp"

#include <gtest/gtest.h>

namespace murvanto::app::wire {
namespace {

// Supplies valid values for the other members, so that each test varies only the scope or the one
// member it sets afterwards.
Json request_with(Json scope) {
	return {{"datasetId", "d"}, {"scope", std::move(scope)}, {"mode", "pending"},
	        {"includePrerequisites", false}, {"includeDependents", true}};
}

TEST(WireEnrichment, RunRequestWithoutLimitsKeepsThemAbsent) {
	auto read = read_run_request(request_with({{"kind", "all"}, {"enrichmentIds", {"e"}}}));
	ASSERT_TRUE(read) << read.error();
	EXPECT_EQ(read->scope, Scope(AllScope{{"e"}}));
	// The reader fills in no default of its own: an absent limit stays an empty optional, so that
	// later code can still tell it from a chosen one.
	EXPECT_FALSE(read->concurrency);
	EXPECT_FALSE(read->max_calls);
	EXPECT_TRUE(read->include_dependents);
	Json nulls = request_with({{"kind", "all"}, {"enrichmentIds", {"e"}}});
	// An explicit null has to be accepted for both limits, just like a missing key.
	nulls["concurrency"] = nullptr;
	nulls["maxCalls"] = nullptr;
	ASSERT_TRUE(read_run_request(nulls));
}

// Each row has one fault, and only a telling part of the message is compared, so the rest of the
// wording may change.
TEST(WireEnrichment, RunRequestRefusals) {
	struct Case {
		const char* name;
		Json value;
		const char* reason_part;
	};
	Json negative = request_with({{"kind", "all"}, {"enrichmentIds", {"e"}}});
	// A negative integer is an invalid value, whereas 2.5 below is an invalid type.
	negative["concurrency"] = -1;
	Json fraction = request_with({{"kind", "all"}, {"enrichmentIds", {"e"}}});
	fraction["concurrency"] = 2.5;
	Json capital = request_with({{"kind", "all"}, {"enrichmentIds", {"e"}}});
	// The message has to repeat the text that was sent, which is why the row looks for "Pending".
	capital["mode"] = "Pending";
	const std::vector<Case> cases = {
	    {"no kind", request_with({{"enrichmentIds", {"e"}}}), "`kind`"},
	    {"cells without cells", request_with({{"kind", "cells"}}), "`cells`"},
	    {"filtered without filters", request_with({{"kind", "filtered"}, {"enrichmentIds", {"e"}}}), "`filters`"},
	    {"negative concurrency", negative, "invalid value"},
	    {"fractional concurrency", fraction, "invalid type"},
	    {"mode in capitals", capital, "Pending"},
	};
	for (const Case& c : cases) {
		auto read = read_run_request(c.value);
		// Checked before error() is read, which has a meaning only for a failed result.
		ASSERT_FALSE(read) << c.name;
		EXPECT_NE(read.error().find(c.reason_part), std::string::npos) << c.name << ": " << read.error();
	}
}

TEST(WireEnrichment, ScopeKindMayStandAnywhereAndUnknownKeysAreSkipped) {
	// Built key by key, with "kind" set after the ids and an unknown "extra" beside them.
	Json scope = Json::object();
	scope["enrichmentIds"] = {"e"};
	scope["kind"] = "all";
	scope["extra"] = 1;
	auto read = read_run_request(request_with(scope));
	ASSERT_TRUE(read) << read.error();
	EXPECT_EQ(read->scope, Scope(AllScope{{"e"}}));
	// An empty list of rows is read as it stands; it is not refused and does not turn into the
	// scope for all rows.
	auto rows = read_run_request(request_with({{"kind", "rows"}, {"rowIds", Json::array()}, {"enrichmentIds", {"e"}}}));
	ASSERT_TRUE(rows) << rows.error();
	EXPECT_EQ(rows->scope, Scope(RowsScope{{}, {"e"}}));
}

TEST(WireEnrichment, StatusTextsAreExact) {
	// A missing error is written as null, so the key is there in every state shown.
	EXPECT_EQ(to_json(enrichment::RunStatus{"run-1", enrichment::JobState::Paused, 1, 2, 3, std::nullopt}),
	          R"({"id":"run-1","state":"paused","succeeded":1,"failed":2,"pending":3,"error":null})");
	EXPECT_EQ(to_json(std::vector<enrichment::RunStatus>{}), "[]");
	// The quotes inside the message have to be escaped, or the text would no longer be JSON.
	EXPECT_EQ(to_json(std::vector<enrichment::RunStatus>{
	              {"r", enrichment::JobState::Failed, 0, 0, 0, std::string("x \"y\"")}}),
	          R"([{"id":"r","state":"failed","succeeded":0,"failed":0,"pending":0,"error":"x \"y\""}])");
}

// The mode is not set here, so "pending" in the text is the plan's initial value. Empty lists are
// written as [] and the empty revision map as {}, with no key dropped.
TEST(WireEnrichment, AnEmptyPlanKeepsEveryKey) {
	enrichment::RunPlan plan;
	plan.id = "run-5";
	plan.dataset_revision = "rev";
	plan.concurrency = 3;
	plan.max_calls = 1000;
	EXPECT_EQ(enrichment::to_json(plan),
	          R"({"id":"run-5","datasetRevision":"rev","cellCount":0,"estimatedCalls":0,"missingInputs":[],"cells":[],)"
	          R"("mode":"pending","concurrency":3,"maxCalls":1000,"definitionRevisions":{}})");
}

} // namespace
} // namespace murvanto::app::wire
