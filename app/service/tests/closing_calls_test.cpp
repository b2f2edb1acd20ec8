// A command waiting on a provider that never answers, as the window closes:
// the program still ends at once, in a real child process closing its front
// door as the shell does, and a run's call given up by the closing is kept
// as interrupted rather than failed.
#include "app/frame/commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

#include "app/testing/enrichment_door.hpp"
#include "app/testing/test_calls.hpp"
#include "common/http/stop.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/fake_service.hpp"

extern char** environ;

namespace murvanto::app {
namespace {

using enrichment::testing::FakeReply;

constexpr const char* kChildStorage = "MV_CALLS_CHILD_STORAGE";
constexpr const char* kChildFile = "MV_CALLS_CHILD_FILE";
constexpr const char* kChildCommand = "MV_CALLS_CHILD_COMMAND";
constexpr const char* kChildMark = "MV_CALLS_CHILD_MARK";
constexpr const char* kChildGo = "MV_CALLS_CHILD_GO";

// The assistants' requests, by command.
Json assistant_request(const std::string& command, const std::string& dataset) {
	const Json request = {{"datasetId", dataset}, {"message", "Un saludo para cada nombre"}, {"previous", nullptr}};
	if (command == "suggest_column" || command == "suggest_enrichment") return {{"request", request}};
	return Json::object();
}

// The child's side: a program that asks an assistant, closes its window once
// the test says the request reached the service, and then ends, as the
// program does once its window has gone. It writes the mark file just before
// the close.
TEST(ClosingCallsChild, AsksAnAssistantThenClosesTheWindowAndEnds) {
	const char* storage = std::getenv(kChildStorage);
	if (!storage) GTEST_SKIP() << "only run as the child of the closing test";
	const std::string command = std::getenv(kChildCommand);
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
	session->reset();

	std::mutex mutex;
	std::optional<Reply> answer;
	ASSERT_TRUE(door->dispatch(command, assistant_request(command, id), [&](Reply reply) {
		std::lock_guard lock(mutex);
		answer = std::move(reply);
	}));
	for (int i = 0; i < 30000 && !std::filesystem::exists(go); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_TRUE(std::filesystem::exists(go)) << "the request never reached the service";
	std::ofstream(mark) << "closing";
	door.reset();
	// The body was not left behind: it answered before the door was gone.
	std::lock_guard lock(mutex);
	EXPECT_TRUE(answer.has_value());
	std::_Exit(::testing::Test::HasFailure() ? 3 : 0);
}

class ClosingCalls : public testing::EnrichmentDoor {
protected:
	void SetUp() override { make_folder("mv-closing-calls-", "crew.csv"); }
};

// For each assistant: its request held at a service that never answers, the
// window closes. The child ends well within the bound (which only guards
// against a hang; the time it took is printed), its body answered first.
TEST_F(ClosingCalls, TheWindowClosingEndsTheProgramWhileAnAssistantWaits) {
	if (std::getenv(kChildStorage)) GTEST_SKIP();
	{
		std::ofstream file(csv_);
		file << "name\nAna\nLuis\n";
	}
	for (const std::string command : {"suggest_column", "suggest_enrichment"}) {
		SCOPED_TRACE(command);
		std::promise<void> never;
		gemini_.reply_with(FakeReply{200, "{}", "application/json", {}, false, never.get_future().share()});
		const size_t before = gemini_.requests().size();
		const std::filesystem::path mark = dir_ / ("closing-" + command);
		const std::filesystem::path go = dir_ / ("go-" + command);
		setenv(kChildStorage, (dir_ / "projects").c_str(), 1);
		setenv(kChildFile, csv_.c_str(), 1);
		setenv(kChildCommand, command.c_str(), 1);
		setenv(kChildMark, mark.c_str(), 1);
		setenv(kChildGo, go.c_str(), 1);
		std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
		std::string filter = "--gtest_filter=ClosingCallsChild.AsksAnAssistantThenClosesTheWindowAndEnds";
		char* argv[] = {self.data(), filter.data(), nullptr};
		pid_t child = 0;
		const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
		for (const char* name : {kChildStorage, kChildFile, kChildCommand, kChildMark, kChildGo}) unsetenv(name);
		ASSERT_EQ(spawned, 0);

		for (int i = 0; i < 60000 && gemini_.requests().size() == before; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		EXPECT_EQ(gemini_.requests().size() - before, 1u);
		std::ofstream(go) << "go";
		for (int i = 0; i < 60000 && !std::filesystem::exists(mark); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		const bool closing = std::filesystem::exists(mark);
		const auto closed = std::chrono::steady_clock::now();
		int status = 0;
		bool ended = false;
		// A program that hangs is given far more than any load makes an end take.
		while (std::chrono::steady_clock::now() - closed < std::chrono::minutes(5)) {
			if (waitpid(child, &status, WNOHANG) == child) {
				ended = true;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		const auto lived = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
		if (!ended) {
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
		}
		never.set_value();
		ASSERT_TRUE(closing) << "the child never began to close";
		ASSERT_TRUE(ended) << "the child still lived 5 minutes after its window closed";
		std::cout << "[ closing ] " << command << ": the program ended " << lived.count()
		          << " ms after its window closed\n";
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
	}
}

// A run whose calls the service never answers, as the window closes: past
// the closing's grace the calls are given up, and their cells read as a call
// the program's end cut off (pending, saying a resume may repeat the call),
// not as failed; the run is paused and its resume asks them again.
TEST_F(ClosingCalls, ARunCallGivenUpByTheClosingIsKeptAsInterrupted) {
	{
		std::ofstream file(csv_);
		file << "name\nAna\nLuis\n";
	}
	std::promise<void> never;
	gemini_.reply_with(FakeReply{200, "{}", "application/json", {}, false, never.get_future().share()});
	start();
	const std::string id = open().at("id").get<std::string>();
	ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
	const std::string run = plan_all(id, 2).at("id").get<std::string>();
	ok("start_run", {{"planId", run}});
	for (int i = 0; i < 2000 && gemini_.requests().size() < 2; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(gemini_.requests().size(), 2u);
	auto session = sessions_.front();
	door_.reset();
	// Transfers stay stopped for what is still under way; the worker ends.
	wait_idle(session);
	bool idle = false;
	{
		auto active = session->active_runs().lock();
		idle = active && (*active)->empty();
	}
	never.set_value();
	ASSERT_TRUE(idle) << "the run's worker still waits on its calls";

	std::vector<enrichment::CellKey> keys;
	for (int row = 0; row < 2; ++row) keys.push_back(enrichment::CellKey{id + ":" + std::to_string(row), "greet"});
	auto stored = session->engine()->get_cells(keys);
	ASSERT_TRUE(stored);
	for (const auto& cell : *stored) {
		EXPECT_EQ(cell.state, enrichment::CellState::Pending) << cell.key.row_id;
		EXPECT_EQ(cell.error, std::optional<std::string>(enrichment::job_store::kInterrupted)) << cell.key.row_id;
		EXPECT_EQ(cell.attempts, 1u) << cell.key.row_id;
	}
	auto history = session->engine()->history(keys.front());
	ASSERT_TRUE(history);
	EXPECT_TRUE(history->empty());
	auto status = session->engine()->status(run);
	ASSERT_TRUE(status);
	EXPECT_EQ(status->state, enrichment::JobState::Paused);
	EXPECT_EQ(status->failed, 0u);
}

} // namespace
} // namespace murvanto::app
