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
#include "enrichment/store/job_store.hpp"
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
	// The reply as it reaches the page, its members in the order written.
	OrderedJson ok(const std::string& command, Json args) {
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_TRUE(outcome.answered && outcome.reply) << command << ": " << text_of(outcome);
		return outcome.reply ? *outcome.reply : OrderedJson();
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
	OrderedJson wait_for(const std::string& run, const std::string& state) {
		OrderedJson status;
		for (int i = 0; i < 6000; ++i) {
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

	OrderedJson started = ok("start_run", {{"planId", run}});
	EXPECT_EQ(started, (OrderedJson{{"id", run}, {"state", "running"}, {"succeeded", 0}, {"failed", 0}, {"pending", 3},
	                         {"error", nullptr}}));
	OrderedJson done = wait_for(run, "completed");
	EXPECT_EQ(done, (OrderedJson{{"id", run}, {"state", "completed"}, {"succeeded", 3}, {"failed", 0}, {"pending", 0},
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
	EXPECT_EQ(ok("list_runs", {{"datasetId", dataset_}}), OrderedJson::array({done}));
	EXPECT_EQ(error("pause_run", {{"runId", run}}), "La ejecución ya terminó");
}

// The page receives records in their own member order: a plan comes back
// byte for byte as the job store keeps it, `id` first and the cell keys with
// `rowId` before `enrichmentId`.
TEST_F(EnrichmentCommands, APlanReachesThePageAsItIsStored) {
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	Json request = {{"datasetId", dataset_},
	                {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
	                {"mode", "pending"},
	                {"includePrerequisites", false},
	                {"includeDependents", false}};
	auto outcome = call(*door_, "plan_run", {{"request", request}});
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	const std::string sent = text_of(outcome);
	const std::string run = outcome.reply->at("id").get<std::string>();
	std::optional<std::string> body;
	{
		auto guard = session_->engine()->store.lock();
		ASSERT_TRUE(guard);
		auto read = enrichment::job_store::read_body(guard->connection(), "jobs", run);
		ASSERT_TRUE(read && *read) << (read ? "no job" : read.error().text());
		body = *read;
	}
	EXPECT_EQ(sent, to_compact_json(OrderedJson::parse(*body).at("plan")));
	const std::string revision = outcome.reply->at("datasetRevision").get<std::string>();
	EXPECT_EQ(sent, R"({"id":")" + run + R"(","datasetRevision":")" + revision +
	                    R"(","cellCount":3,"estimatedCalls":3,"missingInputs":[],"cells":[)"
	                    R"({"rowId":")" + dataset_ + R"(:0","enrichmentId":"greet"},)"
	                    R"({"rowId":")" + dataset_ + R"(:1","enrichmentId":"greet"},)"
	                    R"({"rowId":")" + dataset_ + R"(:2","enrichmentId":"greet"}],)"
	                    R"("mode":"pending","concurrency":3,"maxCalls":1000,"definitionRevisions":{"greet":1}})");
	// A run's status and the dataset description, in their own orders too.
	EXPECT_EQ(text_of(call(*door_, "get_run_status", {{"runId", run}})),
	          R"({"id":")" + run + R"(","state":"queued","succeeded":0,"failed":0,"pending":3,"error":null})");
	const std::string info = text_of(call(*door_, "get_dataset", {{"datasetId", dataset_}}));
	EXPECT_TRUE(info.starts_with(R"({"id":")" + dataset_ + R"(","name":"people.csv","sourcePath":")")) << info;
	EXPECT_NE(info.find(R"({"id":"greet","name":"Saludo","dataType":"VARCHAR","kind":"text"})"), std::string::npos)
	    << info;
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

// The file edited under a paused run: resuming it here could only pause it
// again, so the command says why it cannot go on and what to do, and starts
// nothing.
TEST_F(EnrichmentCommands, AResumeAfterTheFileChangedSaysToOpenItAgain) {
	gemini_.reply_with(answer("hola", std::chrono::milliseconds(300)));
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	const std::string run = plan_all({{"concurrency", 1}}).at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	ok("pause_run", {{"runId", run}});
	wait_for(run, "paused");
	wait_idle();
	std::ofstream(dir_ / "people.csv", std::ios::app) << "dan,Puno\n";
	const size_t calls = gemini_.requests().size();
	EXPECT_EQ(error("resume_run", {{"runId", run}}),
	          "El archivo cambió durante la ejecución; vuelve a abrirlo y reanúdala allí para pedir solo las celdas "
	          "desactualizadas.");
	EXPECT_EQ(ok("get_run_status", {{"runId", run}}).at("state"), "paused");
	{
		auto active = session_->active_runs().lock();
		ASSERT_TRUE(active);
		EXPECT_TRUE((*active)->empty());
	}
	EXPECT_EQ(gemini_.requests().size(), calls);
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
	// Refused, and not kept.
	EXPECT_EQ(error("save_enrichment", {{"datasetId", dataset_}, {"definition", bad_kind}}),
	          "Tipo de salida desconocido: TEXT");
	EXPECT_EQ(ok("list_enrichments", {{"datasetId", dataset_}}).size(), 1u);
	EXPECT_EQ(ok("delete_enrichment", {{"datasetId", dataset_}, {"enrichmentId", "greet"}}), Json(nullptr));
	EXPECT_EQ(ok("list_enrichments", {{"datasetId", dataset_}}), Json::array());
}

// A new definition whose result column cannot be made is taken away again;
// the dataset's own column ids are compared without letter case there.
TEST_F(EnrichmentCommands, ANewDefinitionWhoseColumnFailsIsRemoved) {
	Json loud = definition("loud");
	loud["outputColumn"] = "CITY";
	EXPECT_EQ(error("save_enrichment", {{"datasetId", dataset_}, {"definition", loud}}),
	          "No se pudo preparar la columna de resultados: Cannot replace source or calculated column");
	EXPECT_EQ(ok("list_enrichments", {{"datasetId", dataset_}}), Json::array());
	// The same id saved properly afterwards starts at revision 1.
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition("loud")}});
	Json listed = ok("list_enrichments", {{"datasetId", dataset_}});
	ASSERT_EQ(listed.size(), 1u);
	EXPECT_EQ(listed[0].at("revision"), 1);
}

// The engine keeps a definition whose project file could not be written; the
// answer says both.
TEST_F(EnrichmentCommands, ADefinitionSavedWithoutItsProjectFileSaysSo) {
	// The source changed since it was opened: the project file is not written.
	std::ofstream(dir_ / "people.csv", std::ios::app) << "dan,Lima\n";
	const std::string message = error("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	EXPECT_TRUE(message.starts_with("Definición guardada; no se pudo actualizar el archivo de proyecto: ")) << message;
	EXPECT_GT(message.size(), std::string("Definición guardada; no se pudo actualizar el archivo de proyecto: ").size());
	auto kept = session_->engine()->list_definitions();
	ASSERT_TRUE(kept) << kept.error().text();
	ASSERT_EQ(kept->size(), 1u);
	EXPECT_EQ(kept->front().id, "greet");
}

// The row and cell caps of a plan, at their edges.
TEST_F(EnrichmentCommands, PlansStopAtTheirRowAndCellCaps) {
	ok("save_enrichment", {{"datasetId", dataset_}, {"definition", definition()}});
	Json rows = Json::array();
	for (int i = 0; i < 1001; ++i) rows.push_back(dataset_ + ":" + std::to_string(i));
	Json ids = Json::array();
	for (int i = 0; i < 100; ++i) ids.push_back("e" + std::to_string(i));
	auto plan = [&](Json scope) {
		return Json{{"request",
		             {{"datasetId", dataset_},
		              {"scope", std::move(scope)},
		              {"mode", "pending"},
		              {"includePrerequisites", false},
		              {"includeDependents", false}}}};
	};
	// 1,001 rows by 100 enrichments: 100,100 cells, refused before the engine sees them.
	EXPECT_EQ(error("plan_run", plan({{"kind", "rows"}, {"rowIds", rows}, {"enrichmentIds", ids}})),
	          "El plan supera 100.000 celdas. Reduce el alcance.");
	// 1,000 by 100 is within the cap: the engine answers on the ids.
	rows.erase(rows.size() - 1);
	EXPECT_NE(error("plan_run", plan({{"kind", "rows"}, {"rowIds", rows}, {"enrichmentIds", ids}})),
	          "El plan supera 100.000 celdas. Reduce el alcance.");

	// A dataset of 100,000 rows is one scope; one row more is refused.
	for (const int count : {100'000, 100'001}) {
		const fs::path big = dir_ / ("rows-" + std::to_string(count) + ".csv");
		{
			std::ofstream out(big);
			out << "name\n";
			for (int i = 0; i < count; ++i) out << 'n' << i << '\n';
		}
		const std::string id = ok("open_dataset", {{"path", big.string()}, {"sheet", nullptr}}).at("id");
		auto session = *service_->session(id);
		auto scope = scope_rows(*session, {});
		if (count == 100'000) {
			ASSERT_TRUE(scope) << scope.error().text();
			EXPECT_EQ(scope->size(), 100'000u);
			EXPECT_EQ(scope->back(), id + ":99999");
		} else {
			ASSERT_FALSE(scope);
			EXPECT_EQ(scope.error().text(), kScopeTooLarge);
			Json request = plan({{"kind", "all"}, {"enrichmentIds", {"x"}}});
			request["request"]["datasetId"] = id;
			EXPECT_EQ(error("plan_run", request), kScopeTooLarge);
			request["request"]["scope"] = {{"kind", "filtered"}, {"filters", Json::array()}, {"enrichmentIds", {"x"}}};
			EXPECT_EQ(error("plan_run", request), kScopeTooLarge);
		}
	}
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
		return changed_.wait_for(lock, std::chrono::minutes(5), [&] { return rows_.size() >= count; });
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
