// Runs meeting the program's end and hostile cells, through the front door:
// closing the window pauses a healthy run with its answers kept (no refused
// read blocks a cell or fails the job), and one cell too long to read keeps
// only its own row out of a plan.
#include "app/frame/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/service/run_workers.hpp"
#include "app/testing/enrichment_door.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/fake_service.hpp"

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
		loop_ended = ended_signal.wait_for(lock, std::chrono::seconds(20), [&] { return ended; });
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
