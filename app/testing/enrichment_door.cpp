#include "app/testing/enrichment_door.hpp"

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

#include "app/service/open_dataset.hpp"
#include "app/service/run_workers.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::app::testing {

namespace fs = std::filesystem;

void EnrichmentDoor::make_folder(const std::string& prefix, const std::string& csv_name) {
	const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
	dir_ = fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" + info->name());
	fs::remove_all(dir_);
	fs::create_directories(dir_ / "projects");
	csv_ = dir_ / csv_name;
	std::ofstream(dir_ / "projects" / kSettingsFile) << R"({"geminiHost":")" << gemini_.base_url() << "\"}";
}

void EnrichmentDoor::start() {
	service_ = std::make_shared<AppService>(dir_ / "projects");
	door_ = make_dispatcher(service_, nullptr, command_table());
}

void EnrichmentDoor::TearDown() {
	for (const auto& session : sessions_) wait_idle(session);
	sessions_.clear();
	door_.reset();
	service_.reset();
	fs::remove_all(dir_);
}

OrderedJson EnrichmentDoor::ok(const std::string& command, Json args) {
	auto outcome = call(*door_, command, std::move(args));
	EXPECT_TRUE(outcome.answered && outcome.reply) << command << ": " << text_of(outcome);
	return outcome.reply ? *outcome.reply : OrderedJson();
}

Json EnrichmentDoor::open() {
	Json opened = ok("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
	// As the page does before it shows the open's notice, which it shows
	// whether the view is read or not.
	if (opened.contains("id")) (void)call(*door_, "load_view", {{"datasetId", opened.at("id")}});
	auto session = service_->session(opened.value("id", ""));
	EXPECT_TRUE(session);
	if (session) {
		(*session)->engine()->credentials =
		    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
		sessions_.push_back(*session);
	}
	return opened;
}

Json EnrichmentDoor::definition() {
	return {{"id", "greet"},         {"name", "Saludo"},         {"provider", "gemini"},
	        {"model", "gemini-3.8-flash"}, {"prompt", "Greet {{name}}"}, {"inputColumns", {"name"}},
	        {"outputColumn", "greet"}, {"outputKind", "text"},    {"dependsOn", Json::array()},
	        {"revision", 0}};
}

Json EnrichmentDoor::plan_all(const std::string& dataset, std::optional<int> concurrency) {
	Json request = {{"datasetId", dataset},
	                {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
	                {"mode", "pending"},
	                {"includePrerequisites", false},
	                {"includeDependents", false}};
	if (concurrency) request["concurrency"] = *concurrency;
	return ok("plan_run", {{"request", request}});
}

Json EnrichmentDoor::wait_for(const std::string& run, const std::string& state) {
	Json status;
	for (int i = 0; i < 400; ++i) {
		status = ok("get_run_status", {{"runId", run}});
		if (status.at("state") == state) return status;
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	return status;
}

void EnrichmentDoor::wait_idle(const std::shared_ptr<Session>& session) {
	for (int i = 0; i < 400; ++i) {
		{
			auto active = session->active_runs().lock();
			if (!active || (*active)->empty()) return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
}

Json EnrichmentDoor::cells(const std::string& dataset, size_t rows) {
	Json keys = Json::array();
	for (size_t row = 0; row < rows; ++row)
		keys.push_back({{"rowId", dataset + ":" + std::to_string(row)}, {"enrichmentId", "greet"}});
	return ok("get_cells", {{"datasetId", dataset}, {"cells", keys}});
}

} // namespace murvanto::app::testing
