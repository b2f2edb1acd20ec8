// Enrichment definitions and runs through the front door, on a real CSV
// dataset and job store, against the loopback Gemini fake.
#include "app/frame/commands.hpp"
#include "app/commands/enrichment_commands.hpp"
#include "app/service/open_dataset.hpp"
#include "app/service/run_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using enrichment::testing::FakeReply;
using enrichment::testing::FakeService;
using testing::call;
using testing::text_of;

FakeReply answer(const std::string& value, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
	return FakeReply{200,
	                 R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\")" + value +
	                     R"(\"}"}]}}]})",
	                 "application/json", delay};
}

class EnrichmentCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-enrichment-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		std::ofstream(dir_ / "people.csv") << "name,city\nana,Lima\nbea,Quito\ncid,Cusco\n";
		std::ofstream(dir_ / "projects" / kSettingsFile) << R"({"geminiHost":")" << gemini_.base_url() << "\"}";
		gemini_.reply_with(answer("hola"));
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		Json opened = ok("open_dataset", {{"path", (dir_ / "people.csv").string()}, {"sheet", nullptr}});
		dataset_ = opened.at("id").get<std::string>();
		session_ = *service_->session(dataset_);
		// The keyring stays out of these tests: the session's engine gets a fixed key.
		session_->engine()->credentials =
		    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
	}
	void TearDown() override {
		wait_idle();
		session_.reset();
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	Json ok(const std::string& command, Json args) {
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_TRUE(outcome.answered && outcome.reply) << command << ": " << text_of(outcome);
		return outcome.reply ? *outcome.reply : Json();
	}
	std::string error(const std::string& command, Json args) {
		return testing::failure_of(*door_, command, std::move(args));
	}
	Json definition(const std::string& id = "greet") const {
		return {{"id", id},           {"name", "Saludo"},       {"provider", "gemini"},
		        {"model", "gemini-3.8-flash"}, {"prompt", "Greet {{name}}"}, {"inputColumns", {"name"}},
		        {"outputColumn", id}, {"outputKind", "text"},   {"dependsOn", Json::array()},
		        {"revision", 0}};
	}
	Json plan_all(Json extra = Json::object()) {
		Json request = {{"datasetId", dataset_},
		                {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
		                {"mode", "pending"},
		                {"includePrerequisites", false},
		                {"includeDependents", false}};
		for (auto& [key, value] : extra.items()) request[key] = value;
		return ok("plan_run", {{"request", request}});
	}
	// Polls the run's status until it leaves `running`.
	Json wait_for(const std::string& run, const std::string& state) {
		Json status;
		for (int i = 0; i < 200; ++i) {
			status = ok("get_run_status", {{"runId", run}});
			if (status.at("state") == state) return status;
			std::this_thread::sleep_for(std::chrono::milliseconds(50));
		}
		return status;
	}
	// No run worker of the session is alive.
	void wait_idle() {
		if (!session_) return;
		for (int i = 0; i < 400; ++i) {
			{
				auto active = session_->active_runs().lock();
				if (!active || (*active)->empty()) return;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
		}
	}
	std::vector<Json> result_values() {
		auto store = session_->store()->lock();
		std::vector<Json> out;
		auto rows = (**store)->row_ids({}, 0, 100);
		for (const auto& row : *rows) {
			auto values = (**store)->row_values(row, {"greet"});
			out.push_back(values ? values->at("greet") : Json("error"));
		}
		return out;
	}

	fs::path dir_;
	FakeService gemini_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
	std::string dataset_;
	std::shared_ptr<Session> session_;
};

TEST_F(EnrichmentCommands, PlanStartAndCompleteThroughTheDispatcher) {
	EXPECT_EQ(ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}}), Json(nullptr));
	Json listed = ok("list_enrichments", {{"datasetId", dataset_}});
	ASSERT_EQ(listed.size(), 1u);
	EXPECT_EQ(listed[0].at("revision"), 1);
	EXPECT_EQ(ok("list_runs", {{"datasetId", dataset_}}), Json::array());

	Json plan = plan_all();
	const std::string run = plan.at("id").get<std::string>();
	EXPECT_TRUE(run.starts_with("run-"));
	EXPECT_EQ(plan.at("cellCount"), 3);
	EXPECT_EQ(plan.at("estimatedCalls"), 3);
	EXPECT_EQ(plan.at("concurrency"), 3);
	EXPECT_EQ(plan.at("maxCalls"), 1000);
	EXPECT_EQ(plan.at("missingInputs"), Json::array());

	Json started = ok("start_run", {{"planId", run}});
	EXPECT_EQ(started, (Json{{"id", run}, {"state", "running"}, {"succeeded", 0}, {"failed", 0}, {"pending", 3},
	                         {"error", nullptr}}));
	Json done = wait_for(run, "completed");
	EXPECT_EQ(done, (Json{{"id", run}, {"state", "completed"}, {"succeeded", 3}, {"failed", 0}, {"pending", 0},
	                      {"error", nullptr}}));
	wait_idle();
	EXPECT_EQ(result_values(), (std::vector<Json>{"hola", "hola", "hola"}));

	Json cells = plan.at("cells");
	Json read = ok("get_cells", {{"datasetId", dataset_}, {"cells", cells}});
	ASSERT_EQ(read.size(), 3u);
	EXPECT_EQ(read[0].at("state"), "succeeded");
	EXPECT_EQ(read[0].at("applied"), true);
	Json history = ok("get_cell_history", {{"datasetId", dataset_}, {"cell", cells[0]}});
	ASSERT_EQ(history.size(), 1u);
	EXPECT_EQ(history[0].at("value"), "hola");
	EXPECT_EQ(ok("list_runs", {{"datasetId", dataset_}}), Json::array({done}));
	EXPECT_EQ(error("pause_run", {{"runId", run}}), "La ejecución ya terminó");
}

TEST_F(EnrichmentCommands, PauseResumeAndCancelThroughTheDispatcher) {
	gemini_.reply_with(answer("hola", std::chrono::milliseconds(300)));
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	Json plan = plan_all({{"concurrency", 1}});
	const std::string run = plan.at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	EXPECT_EQ(ok("pause_run", {{"runId", run}}), Json(nullptr));
	Json paused = wait_for(run, "paused");
	EXPECT_EQ(paused.at("state"), "paused");
	wait_idle();
	const size_t calls = gemini_.requests().size();
	EXPECT_LT(calls, 3u);
	EXPECT_EQ(ok("resume_run", {{"runId", run}}), Json(nullptr));
	EXPECT_EQ(ok("cancel_run", {{"runId", run}}), Json(nullptr));
	Json cancelled = wait_for(run, "cancelled");
	EXPECT_EQ(cancelled.at("state"), "cancelled");
	wait_idle();
	EXPECT_EQ(error("resume_run", {{"runId", run}}), "La ejecución ya terminó");
}

TEST_F(EnrichmentCommands, ARunRequestIsDecodedWithItsOwnReasons) {
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	Json request = {{"datasetId", dataset_},
	                {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
	                {"mode", "pending"},
	                {"includePrerequisites", false}};
	EXPECT_EQ(error("plan_run", {{"request", request}}),
	          "invalid args `request` for command `plan_run`: missing field `includeDependents`");
	request["includeDependents"] = false;
	request["maxCalls"] = 250000;
	request["concurrency"] = 20;
	Json plan = ok("plan_run", {{"request", request}});
	EXPECT_EQ(plan.at("maxCalls"), 100000);
	EXPECT_EQ(plan.at("concurrency"), 8);
	request["scope"] = {{"kind", "cells"}, {"cells", {{{"rowId", dataset_ + ":1"}, {"columnId", "name"}}}}};
	EXPECT_EQ(error("plan_run", {{"request", request}}), "La columna name no es un enriquecimiento");
}

TEST_F(EnrichmentCommands, SavingChecksTheDatasetColumns) {
	Json taken = definition();
	taken["outputColumn"] = "city";
	EXPECT_EQ(error("save_enrichment", {{"datasetId", dataset_}, {"definition", taken}}),
	          "Elige un ID de columna nuevo para el enriquecimiento");
	Json unknown = definition();
	unknown["inputColumns"] = {"age"};
	EXPECT_EQ(error("save_enrichment", {{"datasetId", dataset_}, {"definition", unknown}}),
	          "Columna de entrada desconocida: age");
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	Json renamed = definition();
	renamed["name"] = "Otro";
	EXPECT_EQ(error("save_enrichment", {{"datasetId", dataset_}, {"definition", renamed}}),
	          "Conserva el nombre y tipo de la columna existente, o crea un enriquecimiento nuevo");
	Json bad_kind = definition("shout");
	bad_kind["outputKind"] = "TEXT";
	// Refused (by the engine's own check or the result column's), and not kept.
	EXPECT_FALSE(error("save_enrichment", {{"datasetId", dataset_}, {"definition", bad_kind}}).starts_with("unexpected"));
	EXPECT_EQ(ok("list_enrichments", {{"datasetId", dataset_}}).size(), 1u);
	EXPECT_EQ(ok("delete_enrichment", {{"datasetId", dataset_}, {"enrichmentId", "greet"}}), Json(nullptr));
	EXPECT_EQ(ok("list_enrichments", {{"datasetId", dataset_}}), Json::array());
}

TEST_F(EnrichmentCommands, AStartWhoseLaunchFailsLeavesAResumableRun) {
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	const std::string run = plan_all().at("id").get<std::string>();
	{
		auto active = session_->active_runs().lock();
		ASSERT_TRUE(active);
		active->poison();
	}
	EXPECT_EQ(error("start_run", {{"planId", run}}), "Almacén local no disponible");
	Json status = ok("get_run_status", {{"runId", run}});
	EXPECT_EQ(status.at("state"), "paused");
	session_.reset();
}

// A pause and a resume that land while the worker's last tick is still
// waiting for the provider: whichever way the end of the loop and the resume
// interleave, the run is driven to its end.
TEST_F(EnrichmentCommands, AResumeRacingTheEndOfTheLoopIsNeverLost) {
	gemini_.reply_with(answer("hola", std::chrono::milliseconds(150)));
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	const std::string run = plan_all({{"concurrency", 1}}).at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	for (int round = 0; round < 3; ++round) {
		std::this_thread::sleep_for(std::chrono::milliseconds(60 + 40 * round));
		auto paused = session_->engine()->set_run_state(run, enrichment::JobState::Paused);
		if (!paused) break;
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		Status resumed = enrichment_commands::resume_run(session_, run);
		ASSERT_TRUE(resumed) << resumed.error().text();
	}
	Json done = wait_for(run, "completed");
	EXPECT_EQ(done.at("state"), "completed");
	EXPECT_EQ(done.at("succeeded"), 3);
}

// Holds every provider call until the test opens it, and counts the calls by row.
class GatedProvider : public enrichment::Provider {
public:
	explicit GatedProvider(std::shared_ptr<enrichment::Provider> inner) : inner_(std::move(inner)) {}
	Result<enrichment::ColumnProposal> suggest_column(const enrichment::ColumnAssistantRequest& request,
	                                                  enrichment::CredentialStore& credentials) override {
		return inner_->suggest_column(request, credentials);
	}
	Result<Json> generate(const enrichment::ProviderRequest& request, enrichment::CredentialStore& credentials) override {
		return inner_->generate(request, credentials);
	}
	Result<enrichment::ProviderOutput> generate_detailed(const enrichment::ProviderRequest& request,
	                                                     enrichment::CredentialStore& credentials) override {
		{
			std::unique_lock lock(mutex_);
			rows_.push_back(request.row_id);
			changed_.notify_all();
			changed_.wait(lock, [&] { return open_; });
		}
		return inner_->generate_detailed(request, credentials);
	}
	Result<enrichment::EnrichmentSuggestion> suggest(const enrichment::EnrichmentAssistantRequest& request,
	                                                 enrichment::CredentialStore& credentials) override {
		return inner_->suggest(request, credentials);
	}
	void open() {
		std::lock_guard lock(mutex_);
		open_ = true;
		changed_.notify_all();
	}
	bool wait_for_calls(size_t count) {
		std::unique_lock lock(mutex_);
		return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return rows_.size() >= count; });
	}
	std::vector<std::string> rows() {
		std::lock_guard lock(mutex_);
		return rows_;
	}

private:
	std::shared_ptr<enrichment::Provider> inner_;
	std::mutex mutex_;
	std::condition_variable changed_;
	bool open_ = false;
	std::vector<std::string> rows_;
};

// The resume lands exactly between the end of the worker's loop (its last
// tick found the run paused) and the worker's last look at the run: the
// worker must go on with the run, no second worker may start, and no cell
// may be asked twice.
TEST_F(EnrichmentCommands, AResumeAtTheEndOfTheLoopIsPickedUpByTheSameWorker) {
	auto gate = std::make_shared<GatedProvider>(session_->engine()->provider);
	session_->engine()->provider = gate;
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	const std::string run = plan_all({{"concurrency", 1}}).at("id").get<std::string>();
	std::atomic<int> loop_ends{0};
	std::atomic<bool> resumed{false};
	std::atomic<size_t> workers_at_resume{0};
	set_loop_end_hook([&](const std::string& ended) {
		if (ended != run || loop_ends++ != 0) return;
		// The run is paused and its worker has not yet left: resume now.
		resumed = static_cast<bool>(enrichment_commands::resume_run(session_, run));
		auto active = session_->active_runs().lock();
		if (active) workers_at_resume = (*active)->count(run);
	});
	ok("start_run", {{"planId", run}});
	ASSERT_TRUE(gate->wait_for_calls(1));
	ok("pause_run", {{"runId", run}});
	gate->open();
	Json done = wait_for(run, "completed");
	wait_idle();
	set_loop_end_hook(nullptr);
	EXPECT_TRUE(resumed);
	// The resume found the worker still there and started none of its own.
	EXPECT_EQ(workers_at_resume, 1u);
	EXPECT_EQ(done.at("state"), "completed");
	EXPECT_EQ(done.at("succeeded"), 3);
	// One loop end for the pause, one for the completion: the same worker.
	EXPECT_EQ(loop_ends, 2);
	std::vector<std::string> asked = gate->rows();
	std::sort(asked.begin(), asked.end());
	EXPECT_EQ(asked, (std::vector<std::string>{dataset_ + ":0", dataset_ + ":1", dataset_ + ":2"}));
	for (const Json& key : plan_all().at("cells")) {
		Json history = ok("get_cell_history", {{"datasetId", dataset_}, {"cell", key}});
		EXPECT_EQ(history.size(), 1u) << key.dump();
	}
}

} // namespace
} // namespace murvanto::app
