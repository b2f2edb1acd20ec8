// The three analysis commands through the front door, as the front-end calls
// them: keys saved with the key commands into a keyring of this test's own
// (tests/with-keyring.sh), the services' addresses from the environment, the
// answers in their wire form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "app/frame/startup.hpp"
#include "app/testing/analysis_dataset.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/provider/settings.hpp"
#include "enrichment/testing/fake_replies.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using enrichment::testing::FakeReply;
using enrichment::testing::FakeService;
using testing::call;
using testing::text_of;

// Runs each test against its own pair of fake services and its own dataset folder. SetUp has to go
// in order: addresses, dataset, front door, keys. The keys are saved through the door itself, so
// the tests cover the path from stored key to request header.
class AnalysisCommands : public ::testing::Test {
protected:
	void SetUp() override {
		// The fakes must be listening before their addresses go into the environment. The
		// assertion ends the set-up if either did not start.
		ASSERT_TRUE(gemini_.running() && brisq_.running());
		::setenv(enrichment::provider::kGeminiHostVariable, gemini_.base_url().c_str(), 1);
		::setenv(enrichment::provider::kBrisqHostVariable, brisq_.base_url().c_str(), 1);
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The process id and the test name keep tests that run at the same time in separate
		// folders. The removal that follows clears what an earlier process with the same id may
		// have left.
		dir_ = fs::temp_directory_path() / ("mv-analysis-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		dataset_ = testing::open_analysis_dataset(dir_);
		door_ = make_front_door(dataset_.service, nullptr);
		ASSERT_EQ(run("save_provider_key", {{"provider", "gemini"}, {"key", "g-key"}}), "null");
		ASSERT_EQ(run("save_provider_key", {{"provider", "brisq"}, {"key", "b-key"}}), "null");
	}
	void TearDown() override {
		// The door holds the dataset's service, so it goes first, then the dataset, and the folder
		// is deleted last, once the fixture has let go of both.
		door_.reset();
		dataset_ = {};
		fs::remove_all(dir_);
	}
	std::string run(const std::string& command, Json args) { return text_of(call(*door_, command, std::move(args))); }
	// A null prompt is left out of the request altogether instead of being sent as null, which is
	// the form a classification without a message takes.
	Json analysis(std::vector<std::string> columns, std::string model, Json prompt) {
		Json request = {{"datasetId", dataset_.info.id}, {"columns", columns}, {"model", model}};
		if (!prompt.is_null()) request["prompt"] = prompt;
		return Json{{"request", request}};
	}
	// Searches the requests both fakes have received so far for any cell value of the test
	// dataset. It has to be called after the commands it is meant to check, because with no
	// requests it has nothing to compare.
	void expect_no_cell_values() {
		for (const FakeService* service : {&gemini_, &brisq_}) {
			for (const auto& seen : service->requests()) {
				for (const std::string& value : testing::analysis_cell_values())
					EXPECT_EQ(seen.body.find(value), std::string::npos) << value;
			}
		}
	}

	// Members are destroyed in reverse order, so the fakes, declared first, outlive the door and
	// the dataset that may still call them.
	FakeService gemini_;
	FakeService brisq_;
	fs::path dir_;
	testing::OpenedDataset dataset_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(AnalysisCommands, ModelLists) {
	// The service offers two models, and the expected answer keeps the flash one and drops the pro
	// one.
	gemini_.reply_with(enrichment::testing::gemini_models_page(
	    {enrichment::testing::gemini_model("gemini-3.5-flash"), enrichment::testing::gemini_model("gemini-3.5-pro")}));
	brisq_.reply_with(enrichment::testing::brisq_models_reply({"brisq-latest"}));
	EXPECT_EQ(run("analysis_models", {{"provider", "gemini"}}), R"([{"id":"gemini-3.5-flash","provider":"gemini"}])");
	EXPECT_EQ(run("analysis_models", {{"provider", "brisq"}}), R"([{"id":"brisq-latest","provider":"brisq"}])");
	// The two keys differ, so the headers show that each provider got its own: Gemini in
	// x-goog-api-key, Brisq as a bearer token.
	EXPECT_EQ(gemini_.requests().at(0).header("x-goog-api-key"), "g-key");
	EXPECT_EQ(brisq_.requests().at(0).header("Authorization"), "Bearer b-key");
	EXPECT_EQ(run("analysis_models", {{"provider", "other"}}), "error: Proveedor no compatible");
	EXPECT_EQ(run("analysis_models", Json::object()),
	          "error: invalid args `provider` for command `analysis_models`: command analysis_models missing required key "
	          "provider");
}

TEST_F(AnalysisCommands, FilterProposal) {
	// The reply writes min as 100 and max as null. The answer shows 100.0, since the bound is read
	// as a floating-point number, and no max, since an open bound is left out. The revision is
	// added from the open dataset; the model never supplied one.
	gemini_.reply_with(enrichment::testing::gemini_text_reply(
	    R"({"filters":[{"kind":"numeric","column":"price","min":100,"max":null}],"explanation":"Caros."})"));
	EXPECT_EQ(run("analysis_filter", analysis({"price", "city"}, "gemini-3.5-flash", "precio de al menos 100")),
	          (R"({"datasetRevision":")" + dataset_.info.revision +
	                R"(","filters":[{"kind":"numeric","column":"price","min":100.0}],"explanation":"Caros."})"));
	EXPECT_EQ(gemini_.requests().at(0).header("x-goog-api-key"), "g-key");
	expect_no_cell_values();
	// The proposal's filters run in a page query.
	Json page = {{"request",
	              {{"datasetId", dataset_.info.id}, {"columns", {"price"}}, {"filters", Json::parse(
	                   R"([{"kind":"numeric","column":"price","min":100.0,"max":null}])")},
	               {"sorting", Json::array()}, {"offset", 0}, {"limit", 1}}}};
	// The page asks for one row, but filteredCount covers all rows that pass the filter, so it is
	// 51 and not 1.
	EXPECT_NE(run("query_page", page).find("\"filteredCount\":51"), std::string::npos);
}

TEST_F(AnalysisCommands, Classification) {
	gemini_.reply_with(enrichment::testing::gemini_text_reply(
	    R"({"assignments":[{"column":"day","role":"feature","group":"Tiempo"}],"explanation":"Fechas."})"));
	EXPECT_EQ(run("analysis_classify", analysis({"day"}, "gemini-3.5-flash", nullptr)),
	          (R"({"datasetRevision":")" + dataset_.info.revision +
	                R"(","assignments":[{"column":"day","role":"feature","group":"Tiempo"}],"explanation":"Fechas."})"));
	// Brisq answers with the key of a closed group, and the command turns "tiempo" into its label
	// "Fechas y tiempo", while Gemini's own group text went through unchanged above. Brisq gives
	// no explanation, so a fixed one is used, and the prompt sent along does not disturb the
	// request.
	brisq_.reply_with(enrichment::testing::brisq_choices_reply({{"role_0", "feature"}, {"group_0", "tiempo"}}));
	EXPECT_EQ(run("analysis_classify", analysis({"day"}, "brisq-latest", "ignorado")),
	          (R"({"datasetRevision":")" + dataset_.info.revision +
	                R"(","assignments":[{"column":"day","role":"feature","group":"Fechas y tiempo"}],)"
	                R"("explanation":"Brisq asignó roles y grupos cerrados a partir de los nombres y tipos. Revisa y edita las sugerencias antes de aplicarlas."})"));
	expect_no_cell_values();
}

TEST_F(AnalysisCommands, RequestDecodingAndLookups) {
	Json extra = analysis({"day"}, "gemini-x", nullptr);
	// With model removed and an unknown key added, the error names the unknown key, as in the
	// reading test of the request record.
	extra["request"].erase("model");
	extra["request"]["extra"] = 1;
	EXPECT_EQ(run("analysis_filter", extra),
	          "error: invalid args `request` for command `analysis_filter`: unknown field `extra`, expected one of "
	          "`datasetId`, `columns`, `model`, `prompt`");
	Json other = analysis({"day"}, "gemini-x", nullptr);
	other["request"]["datasetId"] = "nope";
	EXPECT_EQ(run("analysis_classify", other), "error: Abre primero el archivo de datos");
	// A 503 comes back with the "retryable: " prefix, which marks a failure that may pass if the
	// command is run again.
	gemini_.reply_with(FakeReply{503, "{}"});
	EXPECT_EQ(run("analysis_filter", analysis({"day"}, "gemini-3.5-flash", "x")), "error: retryable: Gemini HTTP 503");
	EXPECT_EQ(run("remove_provider_key", {{"provider", "brisq"}}), "null");
	// rfind with position 0 tests whether the text starts with "error: ". The request list below
	// is empty, so a missing key stops the command before anything is sent.
	EXPECT_EQ(run("analysis_classify", analysis({"day"}, "brisq-latest", nullptr)).rfind("error: ", 0), 0u);
	EXPECT_TRUE(brisq_.requests().empty());
}

} // namespace
} // namespace murvanto::app
