/*
 * Runs two fake services side by side and checks that MultiProvider sends a request to the one
 * named by the definition's provider. The scripted answers differ in shape and value, so a request
 * sent to the wrong service would show in the result as well as in the request counts.
 */
#include <gtest/gtest.h>

#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::provider {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::FixedKeys;

Definition definition_of(const std::string& provider) {
	Definition definition;
	definition.id = "d";
	definition.provider = provider;
	definition.model = "gemini-3.8-flash";
	definition.prompt = "P";
	definition.output_column = "d";
	definition.output_kind = "boolean";
	// validate_options refuses a brisq definition without a question type, and "tarq" is the type
	// that fits the boolean output set above.
	if (provider == "brisq") definition.options.question_type = "tarq";
	return definition;
}

TEST(MultiProvider, RoutesByTheExactProviderName) {
	FakeService gemini;
	FakeService brisq;
	gemini.reply_with(FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":false}"}]}}]})"});
	// A probability of 0.9 with no threshold set must come out as true, the opposite of Gemini's
	// false.
	brisq.reply_with(FakeReply{200, R"({"answers":{"value":{"type":"tarq","tarq":0.9}}})"});
	auto routing = MultiProvider::create(ServiceHosts{gemini.base_url(), brisq.base_url()});
	ASSERT_TRUE(routing);
	FixedKeys keys({{"gemini", "g"}, {"brisq", "b"}});

	auto from_gemini = (*routing)->generate_detailed(ProviderRequest{definition_of("gemini"), "r", "P", {}}, keys);
	ASSERT_TRUE(from_gemini) << from_gemini.error().text();
	EXPECT_EQ(from_gemini->value, Json(false));
	auto from_brisq = (*routing)->generate(ProviderRequest{definition_of("brisq"), "r", "P", {}}, keys);
	ASSERT_TRUE(from_brisq) << from_brisq.error().text();
	EXPECT_EQ(*from_brisq, Json(true));
	EXPECT_EQ(gemini.requests().size(), 1u);
	EXPECT_EQ(brisq.requests().size(), 1u);

	// Matching is case-sensitive. The counts checked after the loop are still 1, so a refused name
	// contacts neither service.
	for (const char* other : {"Gemini", "BRISQ", "openai", ""}) {
		auto refused = (*routing)->generate_detailed(ProviderRequest{definition_of(other), "r", "P", {}}, keys);
		ASSERT_FALSE(refused);
		EXPECT_EQ(refused.error().text(), "Proveedor no compatible");
	}
	EXPECT_EQ(gemini.requests().size(), 1u);
	EXPECT_EQ(brisq.requests().size(), 1u);
}

} // namespace
} // namespace murvanto::enrichment::provider
