// Runs meeting the program's end and hostile cells, through the front door:
// closing the window pauses a healthy run with its answers kept (no refused
// read blocks a cell or fails the job), and one cell too long to read keeps
// only its own row out of a plan.
#include "app/frame/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "app/service/run_workers.hpp"
#include "app/testing/enrichment_door.hpp"
#include "enrichment/engine/engine.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"

extern char** environ;

namespace murvanto::app {
namespace {

using enrichment::testing::FakeReply;
using enrichment::testing::SeenRequest;

constexpr const char* kAnswer = R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})";

class RunEnds : public testing::EnrichmentDoor {
protected:
	void SetUp() override {
		make_folder("mv-run-ends-", "crew.csv");
		start();
	}
	void TearDown() override {
		set_loop_end_hook(nullptr);
		EnrichmentDoor::TearDown();
	}
};

// The window closes while a batch's answers are on their way: once the
// statements are stopped the answers arrive and the run's worker ticks. The
// run is paused, not failed; its answers are kept, no cell is blocked, and
// after a restart its resume asks only for the cells it never had.
TEST_F(RunEnds, ClosingPausesARunAndKeepsItsAnswers) {
	{
		std::ofstream file(csv_);
		file << "name\n";
		for (int row = 0; row < 6; ++row) file << "p" << row << "\n";
	}
	std::promise<void> release;
	std::shared_future<void> held = release.get_future().share();
	gemini_.reply_by([held](const SeenRequest&) { return FakeReply{200, kAnswer, "application/json", {}, false, held}; });
	const std::string id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
	const std::string run = plan_all(id, 2).at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	for (int i = 0; i < 400 && gemini_.requests().size() < 2; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_EQ(gemini_.requests().size(), 2u);

	// Between the stop and the worker's next look at the run: the held
	// answers come back and the worker ticks until its loop ends.
	std::mutex mutex;
	std::condition_variable ended_signal;
	bool ended = false;
	set_loop_end_hook([&](const std::string& ended_run) {
		if (ended_run != run) return;
		std::lock_guard lock(mutex);
		ended = true;
		ended_signal.notify_all();
	});
	bool loop_ended = false;
	service_->set_closing_hook([&] {
		release.set_value();
		std::unique_lock lock(mutex);
		loop_ended = ended_signal.wait_for(lock, std::chrono::minutes(5), [&] { return ended; });
	});
	door_.reset();
	EXPECT_TRUE(loop_ended);
	set_loop_end_hook(nullptr);

	auto session = sessions_.front();
	auto status = session->engine()->status(run);
	ASSERT_TRUE(status);
	EXPECT_EQ(status->state, enrichment::JobState::Paused);
	EXPECT_EQ(status->succeeded, 2u);
	EXPECT_EQ(status->failed, 0u);
	EXPECT_EQ(status->error, std::nullopt);
	std::vector<enrichment::CellKey> keys;
	for (int row = 0; row < 6; ++row) keys.push_back(enrichment::CellKey{id + ":" + std::to_string(row), "greet"});
	auto stored = session->engine()->get_cells(keys);
	ASSERT_TRUE(stored);
	for (const auto& cell : *stored) EXPECT_NE(cell.state, enrichment::CellState::Blocked) << cell.key.row_id;

	wait_idle(session);
	sessions_.clear();
	session.reset();
	service_.reset();
	start();
	open();
	EXPECT_EQ(ok("get_run_status", {{"runId", run}}).at("state"), "paused");
	EXPECT_EQ(ok("resume_run", {{"runId", run}}), Json(nullptr));
	Json done = wait_for(run, "completed");
	EXPECT_EQ(done, (Json{{"id", run}, {"state", "completed"}, {"succeeded", 6}, {"failed", 0}, {"pending", 0},
	                      {"error", nullptr}}));
	EXPECT_EQ(gemini_.requests().size(), 6u);
	wait_idle(sessions_.back());
	Json shown = cells(id, 6);
	for (const auto& cell : shown) EXPECT_EQ(cell.at("applied"), true) << cell.dump();
}

constexpr const char* kChildStorage = "MV_CLOSE_CHILD_STORAGE";
constexpr const char* kChildFile = "MV_CLOSE_CHILD_FILE";
constexpr const char* kChildMark = "MV_CLOSE_CHILD_MARK";
constexpr const char* kChildGo = "MV_CLOSE_CHILD_GO";

// The child's side: a program that starts a run of eight calls at once,
// closes its window once the test says all eight are out (as the shell ends
// the front door) and then ends, as the program does once its window has
// gone. It writes the mark file when the closing has begun.
TEST(ClosingChild, StartsARunThenClosesTheWindowAndEnds) {
	const char* storage = std::getenv(kChildStorage);
	if (!storage) GTEST_SKIP() << "only run as the child of the closing test";
	const std::string mark = std::getenv(kChildMark);
	const std::string go = std::getenv(kChildGo);
	auto service = std::make_shared<AppService>(storage);
	auto door = make_dispatcher(service, nullptr, command_table());
	auto opened = testing::call(*door, "open_dataset", {{"path", std::getenv(kChildFile)}, {"sheet", nullptr}});
	ASSERT_TRUE(opened.answered && opened.reply) << testing::text_of(opened);
	const std::string id = opened.reply->at("id").get<std::string>();
	auto session = service->session(id);
	ASSERT_TRUE(session);
	(*session)->engine()->credentials =
	    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
	Json request = {{"datasetId", id},
	                {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
	                {"mode", "pending"},
	                {"includePrerequisites", false},
	                {"includeDependents", false},
	                {"concurrency", 8}};
	auto plan = testing::call(*door, "plan_run", {{"request", request}});
	ASSERT_TRUE(plan.answered && plan.reply) << testing::text_of(plan);
	auto started = testing::call(*door, "start_run", {{"planId", plan.reply->at("id")}});
	ASSERT_TRUE(started.answered && started.reply) << testing::text_of(started);
	std::vector<enrichment::CellKey> keys;
	for (int row = 0; row < 8; ++row) keys.push_back(enrichment::CellKey{id + ":" + std::to_string(row), "greet"});
	size_t out = 0;
	for (int i = 0; i < 2000 && out < 8; ++i) {
		auto seen = (*session)->engine()->get_cells(keys);
		ASSERT_TRUE(seen);
		out = std::count_if(seen->begin(), seen->end(),
		                    [](const enrichment::Cell& cell) { return cell.state == enrichment::CellState::Running; });
		if (out < 8) std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ASSERT_EQ(out, 8u);
	for (int i = 0; i < 30000 && !std::filesystem::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_TRUE(std::filesystem::exists(go)) << "the calls never reached the service";
	service->set_closing_hook([&] { std::ofstream(mark) << "closing"; });
	session->reset();
	door.reset();
	std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
}

// Eight calls held at a slow service while the window closes, their answers
// released as soon as the closing begins or 100 ms later: the closing waits
// for them, and after a restart all eight show as answered, none asked again.
TEST_F(RunEnds, AnswersArrivingWhileTheWindowClosesAreKept) {
	if (std::getenv(kChildStorage)) GTEST_SKIP();
	const std::vector<std::chrono::milliseconds> releases = {std::chrono::milliseconds(0),
	                                                         std::chrono::milliseconds(100)};
	for (const auto& after : releases) {
		SCOPED_TRACE("released " + std::to_string(after.count()) + " ms after the closing began");
		csv_ = dir_ / ("held-" + std::to_string(after.count()) + ".csv");
		{
			std::ofstream file(csv_);
			file << "name\n";
			for (int row = 0; row < 8; ++row) file << "p" << row << "\n";
		}
		std::promise<void> release;
		std::shared_future<void> held = release.get_future().share();
		gemini_.reply_by([held](const SeenRequest&) { return FakeReply{200, kAnswer, "application/json", {}, false, held}; });
		const size_t before = gemini_.requests().size();
		const std::string id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
		sessions_.clear();
		door_.reset();
		service_.reset();

		const std::filesystem::path mark = dir_ / ("closing-" + std::to_string(after.count()));
		const std::filesystem::path go = dir_ / ("go-" + std::to_string(after.count()));
		setenv(kChildStorage, (dir_ / "projects").c_str(), 1);
		setenv(kChildFile, csv_.c_str(), 1);
		setenv(kChildMark, mark.c_str(), 1);
		setenv(kChildGo, go.c_str(), 1);
		std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
		std::string filter = "--gtest_filter=ClosingChild.StartsARunThenClosesTheWindowAndEnds";
		char* argv[] = {self.data(), filter.data(), nullptr};
		pid_t child = 0;
		const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
		unsetenv(kChildStorage);
		unsetenv(kChildFile);
		unsetenv(kChildMark);
		unsetenv(kChildGo);
		ASSERT_EQ(spawned, 0);
		// All eight calls held at the service, then the window closes.
		for (int i = 0; i < 60000 && gemini_.requests().size() - before < 8; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		EXPECT_EQ(gemini_.requests().size() - before, 8u);
		std::ofstream(go) << "go";
		for (int i = 0; i < 60000 && !std::filesystem::exists(mark); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		const bool closing = std::filesystem::exists(mark);
		if (after.count() > 0) std::this_thread::sleep_for(after);
		release.set_value();
		int status = 0;
		waitpid(child, &status, 0);
		ASSERT_TRUE(closing) << "the child never began to close";
		ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;

		start();
		open();
		Json shown = cells(id, 8);
		for (const auto& cell : shown) {
			EXPECT_EQ(cell.at("state"), "succeeded") << cell.dump();
			EXPECT_EQ(cell.at("value"), "ok") << cell.dump();
			EXPECT_EQ(cell.at("applied"), true) << cell.dump();
		}
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), 0);
		EXPECT_EQ(gemini_.requests().size() - before, 8u);
		sessions_.clear();
		door_.reset();
		service_.reset();
		start();
	}
}

// One cell too long to read keeps only its own row out of the plan, named
// with its column's sentence; the other rows plan and run as usual.
TEST_F(RunEnds, ACellTooLongToReadKeepsOnlyItsRowOut) {
	{
		std::ofstream file(csv_);
		file << "name\n";
		for (int row = 0; row < 5; ++row) file << (row == 2 ? std::string(300'000, 'x') : "p" + std::to_string(row)) << "\n";
	}
	gemini_.reply_with(FakeReply{200, kAnswer});
	const std::string id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
	Json plan = plan_all(id, 2);
	EXPECT_EQ(plan.at("missingInputs"),
	          (Json{id + ":2: entradas no disponibles: The column \"name\" holds a value of more than 256000 bytes, the "
	                     "most one cell may carry; hide the column to read the others"}));
	EXPECT_EQ(plan.at("estimatedCalls"), 5);
	const std::string run = plan.at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	Json done = wait_for(run, "failed");
	EXPECT_EQ(done.at("succeeded"), 4) << done.dump();
	EXPECT_EQ(done.at("failed"), 1) << done.dump();
	EXPECT_EQ(gemini_.requests().size(), 4u);
	wait_idle(sessions_.back());
	Json shown = cells(id, 5);
	for (size_t row = 0; row < 5; ++row) EXPECT_EQ(shown[row].at("state"), row == 2 ? "blocked" : "succeeded") << row;
	EXPECT_EQ(shown[2].at("error"), "The column \"name\" holds a value of more than 256000 bytes, the most one cell may "
	                                 "carry; hide the column to read the others");
}

} // namespace
} // namespace murvanto::app
