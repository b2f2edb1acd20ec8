// The provider every session's engine gets reads the service hosts from the
// settings file in the application's storage and reaches them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/service/open_dataset.hpp"
#include "enrichment/provider/settings.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

using enrichment::testing::FakeReply;
using enrichment::testing::FakeService;
using enrichment::testing::FixedKeys;

// Keeps host variables set on the machine from deciding the outcome: they are cleared before each
// test and put back afterwards, which leaves the settings file in the temporary storage as the
// source under test.
class SessionProvider : public ::testing::Test {
protected:
	void SetUp() override {
		for (const char* name : {enrichment::provider::kGeminiHostVariable, enrichment::provider::kBrisqHostVariable}) {
			// The value is copied into a string before unsetenv, since the pointer from getenv may
			// not outlive it; a variable that was not set is not saved and so stays unset
			// afterwards.
			if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
			unsetenv(name);
		}
	}
	void TearDown() override {
		for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
	}
	std::vector<std::pair<std::string, std::string>> saved;
	enrichment::testing::TempDir storage;
};

enrichment::Definition definition_of(const std::string& provider) {
	enrichment::Definition definition;
	definition.id = "d";
	definition.provider = provider;
	definition.model = "gemini-3.8-flash";
	definition.prompt = "P";
	definition.output_column = "d";
	definition.output_kind = "text";
	if (provider == "brisq") {
		definition.output_kind = "boolean";
		definition.options.question_type = "tarq";
	}
	return definition;
}

TEST_F(SessionProvider, SettingsFileNamesTheGeminiHostAndBrisqNeedsOne) {
	FakeService gemini;
	gemini.reply_with(
	    FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"});
	// The temporary stream closes at the end of this statement, so the file is complete before the
	// provider is made from the folder.
	std::ofstream(storage.path() / kSettingsFile) << R"({"geminiHost":")" << gemini.base_url() << "\"}";
	auto provider = make_session_provider(storage.path());
	ASSERT_TRUE(provider) << provider.error().text();
	FixedKeys keys({{"gemini", "g-key"}, {"brisq", "b-key"}});
	auto answer = (*provider)->generate_detailed(enrichment::ProviderRequest{definition_of("gemini"), "r", "P", {}}, keys);
	ASSERT_TRUE(answer) << answer.error().text();
	// The reply's text is itself JSON, {"value":"ok"}, and only the inner ok comes back as the
	// answer.
	EXPECT_EQ(answer->value, Json("ok"));
	ASSERT_EQ(gemini.requests().size(), 1u);
	EXPECT_EQ(gemini.requests()[0].header("x-goog-api-key"), "g-key");

	// A key for brisq is present and the settings name only the Gemini host, so the missing
	// address is what stops this call.
	auto brisq = (*provider)->generate_detailed(enrichment::ProviderRequest{definition_of("brisq"), "r", "P", {}}, keys);
	ASSERT_FALSE(brisq);
	EXPECT_EQ(brisq.error().text(),
	          "Falta la dirección del servicio: define MURVANTO_BRISQ_HOST o \"brisqHost\" en el archivo de ajustes");
}

} // namespace
} // namespace murvanto::app
