/*
 * Drives the application through its front door against a fake Gemini service, and stages opens
 * cut short by a closing window or a SIGKILL. The folder must be made before start, which builds
 * the service and door over it; each open then adds its session to a shared list that has to be
 * emptied before the service can really end. For a kill, the test binary is spawned again with its
 * storage, file and point in environment variables, which the child side reads back.
 */
#include "app/testing/enrichment_door.hpp"

#include <chrono>
#include <fstream>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/service/open_dataset.hpp"
#include "app/service/run_workers.hpp"
#include "common/crash_points.hpp"
#include "data/db/database.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::app::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildStorage = "MV_OPEN_CHILD_STORAGE";
constexpr const char* kChildFile = "MV_OPEN_CHILD_FILE";
constexpr const char* kChildPoint = "MV_OPEN_CHILD_POINT";

} // namespace

void EnrichmentDoor::make_folder(const std::string& prefix, const std::string& csv_name) {
	const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
	// The process id and test name keep tests running side by side out of each other's folders;
	// the removal clears what an earlier process with the same id may have left.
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
	// Runs must have ended before their sessions, the door and the service go, and the folder is
	// deleted only after all of them.
	for (const auto& session : sessions_) wait_idle(session);
	sessions_.clear();
	door_.reset();
	service_.reset();
	fs::remove_all(dir_);
}

OrderedJson EnrichmentDoor::ok(const std::string& command, Json args) {
	// A failed call marks the test as failed but does not stop it; without a reply the caller gets
	// a null value.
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
	// The fixed key belongs to this session's engine, so each open has to set it again before a
	// run can be started.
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
	// Without a value the key is left out of the request rather than sent as null.
	if (concurrency) request["concurrency"] = *concurrency;
	return ok("plan_run", {{"request", request}});
}

// The waits below are bounded only so that a run that never ends fails its
// test rather than hang it: a loaded machine never reaches the bound.
constexpr int kWaitSteps = 24000; // of 25 ms

// Polls for exactly this state, for 24000 steps of 25 ms, about ten minutes. At the bound it
// returns the last status seen, so the caller's own comparison shows where the run stood.
Json EnrichmentDoor::wait_for(const std::string& run, const std::string& state) {
	Json status;
	for (int i = 0; i < kWaitSteps; ++i) {
		status = ok("get_run_status", {{"runId", run}});
		if (status.at("state") == state) return status;
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
	return status;
}

void EnrichmentDoor::wait_idle(const std::shared_ptr<Session>& session) {
	for (int i = 0; i < kWaitSteps; ++i) {
		{
			// The lock is held only inside this block, so that runs can be taken off the list
			// during the sleep. A lock that cannot be had ends the wait too.
			auto active = session->active_runs().lock();
			if (!active || (*active)->empty()) return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(25));
	}
}

Json EnrichmentDoor::cells(const std::string& dataset, size_t rows) {
	Json keys = Json::array();
	// Row ids count from 0: for dataset ds_a and 2 rows the keys are ds_a:0 and ds_a:1.
	for (size_t row = 0; row < rows; ++row)
		keys.push_back({{"rowId", dataset + ":" + std::to_string(row)}, {"enrichmentId", "greet"}});
	return ok("get_cells", {{"datasetId", dataset}, {"cells", keys}});
}

void EnrichmentDoor::open_and_close_at(const char* point) {
	// At the point, the window closes: another thread ends the front door
	// as the shell does, and the open goes on once statements are stopped.
	std::thread closer;
	std::atomic<bool> reached{false};
	set_crash_point_hook([&](std::string_view passed) {
		// Only the first passing goes on: assigning to closer again while it is joinable would
		// terminate the program.
		if (passed != point || reached.exchange(true)) return;
		closer = std::thread([this] { door_.reset(); });
		// Holds the open at the point until the closing has stopped statements, for at least 10 s
		// before giving up.
		for (int i = 0; i < 10000 && !data::db::statements_stopped(); ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	});
	// Taken before the call because the closer thread resets door_ meanwhile, and the call must
	// not read that pointer then.
	FrontDoor& door = *door_;
	(void)call(door, "open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}}, std::chrono::seconds(60));
	// Joined before any assertion can return, since destroying a joinable thread terminates the
	// program; it is not joinable if the point was never reached.
	if (closer.joinable()) closer.join();
	set_crash_point_hook(nullptr);
	ASSERT_TRUE(reached.load()) << "the open never reached " << point;
	sessions_.clear();
	service_.reset();
	start();
}

void EnrichmentDoor::open_in_child_killed_at(const char* point, const std::string& child_test) {
	setenv(kChildStorage, (dir_ / "projects").c_str(), 1);
	setenv(kChildFile, csv_.c_str(), 1);
	setenv(kChildPoint, point, 1);
	std::string self = fs::read_symlink("/proc/self/exe").string();
	std::string filter = "--gtest_filter=" + child_test;
	char* argv[] = {self.data(), filter.data(), nullptr};
	pid_t child = 0;
	const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
	// The child has its own copy of the environment by now. Cleared before the assertion, so that
	// even a failed spawn does not leave this process looking like a child.
	unsetenv(kChildStorage);
	unsetenv(kChildFile);
	unsetenv(kChildPoint);
	ASSERT_EQ(spawned, 0);
	int status = 0;
	waitpid(child, &status, 0);
	// A child that ends by itself never passed the point often enough, so only death by SIGKILL
	// counts.
	ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed at " << point;
}

bool open_as_child_and_die() {
	const char* storage = std::getenv(kChildStorage);
	if (!storage) return false;
	// "name#n": the point's n-th passing (the first without the count).
	std::string point = std::getenv(kChildPoint);
	int passing = 1;
	// For example, "write#3" gives the point "write" and passing 3, so the first two passings go
	// by unharmed.
	if (auto mark = point.rfind('#'); mark != std::string::npos) {
		passing = std::atoi(point.c_str() + mark + 1);
		point.resize(mark);
	}
	// Shared, so that copies of the hook count together.
	auto passed = std::make_shared<std::atomic<int>>(0);
	set_crash_point_hook([point, passing, passed](std::string_view reached) {
		// SIGKILL runs no destructors or exit handlers, so the storage stays as it was at that
		// moment.
		if (reached == point && ++*passed == passing) kill(getpid(), SIGKILL);
	});
	auto service = std::make_shared<AppService>(storage);
	auto door = make_dispatcher(service, nullptr, command_table());
	(void)call(*door, "open_dataset", {{"path", std::getenv(kChildFile)}, {"sheet", nullptr}});
	// Reached only if the kill did not happen; the child then ends normally and the parent's check
	// fails.
	return true;
}

} // namespace murvanto::app::testing
