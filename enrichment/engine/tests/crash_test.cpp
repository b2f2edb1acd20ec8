// A run killed outright in the middle: a child process drives the run against
// the loopback Gemini fake and is killed with SIGKILL while answers are in
// flight; the reopened job store puts the interrupted cells back, and the
// resumed run accounts for every cell without accepting any answer twice.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/crash_points.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"
#include "enrichment/testing/table_data.hpp"

extern char** environ;

namespace murvanto::enrichment {
namespace {

constexpr int kRows = 12;
constexpr const char* kStoreVariable = "MV_CRASH_CHILD_STORE";
constexpr const char* kHostVariable = "MV_CRASH_CHILD_HOST";
constexpr const char* kRunVariable = "MV_CRASH_CHILD_RUN";

std::shared_ptr<testing::TableData> table(int rows = kRows) {
	auto data = std::make_shared<testing::TableData>();
	for (int row = 0; row < rows; ++row) data->set_row("d:" + std::to_string(row), {{"name", Json(row)}});
	return data;
}

Result<std::shared_ptr<Engine>> open_at(const std::filesystem::path& path, const std::string& host,
                                        std::shared_ptr<DataAccess> data) {
	MV_ASSIGN_OR_RETURN(auto provider,
	                    provider::MultiProvider::create(provider::ServiceHosts{host, std::string("http://127.0.0.1:1")}));
	return Engine::open(path, std::move(data),
	                    std::make_shared<testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}}),
	                    provider);
}

Definition definition() {
	Definition out;
	out.id = "a";
	out.name = "a";
	out.provider = "gemini";
	out.model = "gemini-3.8-flash";
	out.prompt = "Row {{name}}";
	out.input_columns = {"name"};
	out.output_column = "a_out";
	out.output_kind = "text";
	return out;
}

// The child's side: resume the run the parent planned and drive it.
TEST(CrashRecovery, ChildDrivesTheRun) {
	const char* store = std::getenv(kStoreVariable);
	if (!store) GTEST_SKIP() << "only run as the child of the crash test";
	auto engine = open_at(store, std::getenv(kHostVariable), table());
	ASSERT_TRUE(engine) << engine.error().text();
	const std::string run = std::getenv(kRunVariable);
	ASSERT_TRUE((*engine)->set_run_state(run, JobState::Running));
	(void)(*engine)->run_to_completion(run);
}

TEST(CrashRecovery, AKilledRunResumesWithEveryCellAccountedFor) {
	if (std::getenv(kStoreVariable)) GTEST_SKIP();
	testing::TempDir dir;
	testing::FakeService gemini;
	gemini.reply_with(testing::FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})",
	    "application/json", std::chrono::milliseconds(80)});
	const auto path = dir.path() / "d.jobs.sqlite";
	std::string run;
	{
		auto engine = open_at(path, gemini.base_url(), table());
		ASSERT_TRUE(engine) << engine.error().text();
		ASSERT_TRUE((*engine)->save_definition(definition()));
		std::vector<CellKey> keys;
		for (int row = 0; row < kRows; ++row) keys.push_back(CellKey{"d:" + std::to_string(row), "a"});
		auto plan = (*engine)->plan(keys, RunMode::Pending, false, false, 2, 100);
		ASSERT_TRUE(plan);
		run = plan->id;
		ASSERT_TRUE((*engine)->start(run));
	}

	setenv(kStoreVariable, path.c_str(), 1);
	setenv(kHostVariable, gemini.base_url().c_str(), 1);
	setenv(kRunVariable, run.c_str(), 1);
	std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
	std::string filter = "--gtest_filter=CrashRecovery.ChildDrivesTheRun";
	char* argv[] = {self.data(), filter.data(), nullptr};
	pid_t child = 0;
	const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
	unsetenv(kStoreVariable);
	unsetenv(kHostVariable);
	unsetenv(kRunVariable);
	ASSERT_EQ(spawned, 0);
	// Killed while the third batch is in flight.
	for (int i = 0; i < 400 && gemini.requests().size() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_GE(gemini.requests().size(), 5u);
	kill(child, SIGKILL);
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_TRUE(WIFSIGNALED(status));

	auto data = table();
	auto engine = open_at(path, gemini.base_url(), data);
	ASSERT_TRUE(engine) << engine.error().text();
	auto before = (*engine)->status(run);
	ASSERT_TRUE(before);
	EXPECT_EQ(before->state, JobState::Paused);
	std::vector<CellKey> keys;
	for (int row = 0; row < kRows; ++row) keys.push_back(CellKey{"d:" + std::to_string(row), "a"});
	auto cells = (*engine)->get_cells(keys);
	ASSERT_TRUE(cells);
	std::set<std::string> applied_before;
	for (const Cell& cell : *cells) {
		EXPECT_NE(cell.state, CellState::Running) << cell.key.row_id;
		if (cell.state == CellState::Pending && cell.attempts > 0)
			EXPECT_EQ(cell.error, std::optional<std::string>(job_store::kInterrupted));
		if (cell.applied) applied_before.insert(cell.key.row_id);
	}

	ASSERT_TRUE((*engine)->set_run_state(run, JobState::Running));
	auto done = (*engine)->run_to_completion(run);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(*done, (RunStatus{run, JobState::Completed, kRows, 0, 0, std::nullopt}));
	for (const auto& [row, column, value] : data->applied())
		EXPECT_FALSE(applied_before.contains(row)) << row << " was written back twice";
	for (const CellKey& key : keys) {
		auto history = (*engine)->history(key);
		ASSERT_TRUE(history);
		int accepted = 0;
		for (const Cell& entry : *history) accepted += entry.state == CellState::Succeeded;
		EXPECT_EQ(accepted, 1) << key.row_id;
	}
}

constexpr const char* kStartVariable = "MV_START_CHILD_STORE";
constexpr const char* kStartSignalVariable = "MV_START_CHILD_SIGNAL";

// A dataset whose revision read, the start's first look at the dataset, says
// so in a file and then never answers: the start is caught half way.
class StuckRevision : public testing::TableData {
public:
	explicit StuckRevision(std::filesystem::path signal) : signal_(std::move(signal)) {}
	Result<std::string> dataset_revision() override {
		std::ofstream(signal_) << "reading";
		while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
	}

private:
	std::filesystem::path signal_;
};

TEST(CrashRecovery, ChildStartsTheRun) {
	const char* store = std::getenv(kStartVariable);
	if (!store) GTEST_SKIP() << "only run as the child of the crash test";
	auto engine = open_at(store, "http://127.0.0.1:1", std::make_shared<StuckRevision>(std::getenv(kStartSignalVariable)));
	ASSERT_TRUE(engine) << engine.error().text();
	(void)(*engine)->start(std::getenv(kRunVariable));
}

TEST(CrashRecovery, ARunKilledWhileStartingComesBackResumable) {
	if (std::getenv(kStoreVariable) || std::getenv(kStartVariable)) GTEST_SKIP();
	testing::TempDir dir;
	testing::FakeService gemini;
	gemini.reply_with(testing::FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"});
	const auto path = dir.path() / "d.jobs.sqlite";
	const auto signal = dir.path() / "starting";
	std::vector<CellKey> keys;
	for (int row = 0; row < kRows; ++row) keys.push_back(CellKey{"d:" + std::to_string(row), "a"});
	std::string run;
	{
		auto engine = open_at(path, gemini.base_url(), table());
		ASSERT_TRUE(engine) << engine.error().text();
		ASSERT_TRUE((*engine)->save_definition(definition()));
		auto plan = (*engine)->plan(keys, RunMode::Pending, false, false, 4, 100);
		ASSERT_TRUE(plan);
		run = plan->id;
	}

	setenv(kStartVariable, path.c_str(), 1);
	setenv(kStartSignalVariable, signal.c_str(), 1);
	setenv(kRunVariable, run.c_str(), 1);
	std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
	std::string filter = "--gtest_filter=CrashRecovery.ChildStartsTheRun";
	char* argv[] = {self.data(), filter.data(), nullptr};
	pid_t child = 0;
	const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
	unsetenv(kStartVariable);
	unsetenv(kStartSignalVariable);
	unsetenv(kRunVariable);
	ASSERT_EQ(spawned, 0);
	for (int i = 0; i < 1000 && !std::filesystem::exists(signal); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	ASSERT_TRUE(std::filesystem::exists(signal));
	kill(child, SIGKILL);
	int status = 0;
	waitpid(child, &status, 0);
	ASSERT_TRUE(WIFSIGNALED(status));

	auto engine = open_at(path, gemini.base_url(), table());
	ASSERT_TRUE(engine) << engine.error().text();
	auto before = (*engine)->status(run);
	ASSERT_TRUE(before);
	EXPECT_EQ(before->state, JobState::Paused);
	EXPECT_EQ(before->pending, static_cast<uint64_t>(kRows));
	ASSERT_TRUE((*engine)->set_run_state(run, JobState::Running));
	auto done = (*engine)->run_to_completion(run);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(*done, (RunStatus{run, JobState::Completed, kRows, 0, 0, std::nullopt}));
	EXPECT_EQ(gemini.requests().size(), static_cast<size_t>(kRows));

	// A plan that was only planned, never started, stays queued after a reopen.
	auto planned = (*engine)->plan(keys, RunMode::Regenerate, false, false, 4, 100);
	ASSERT_TRUE(planned);
	engine = open_at(path, gemini.base_url(), table());
	ASSERT_TRUE(engine);
	EXPECT_EQ((*engine)->status(planned->id)->state, JobState::Queued);
}

constexpr const char* kDecodeVariable = "MV_DECODE_CHILD_STORE";
constexpr const char* kDecodeRowsVariable = "MV_DECODE_CHILD_ROWS";

// The child's side: starts the run and dies as soon as the start has decoded
// the plan, the step whose length grows with the plan.
TEST(CrashRecovery, ChildDiesAsTheStartReadsThePlan) {
	const char* store = std::getenv(kDecodeVariable);
	if (!store) GTEST_SKIP() << "only run as the child of the crash test";
	auto engine = open_at(store, "http://127.0.0.1:1", table(std::atoi(std::getenv(kDecodeRowsVariable))));
	ASSERT_TRUE(engine) << engine.error().text();
	set_crash_point_hook([](std::string_view point) {
		if (point == "job decoded") kill(getpid(), SIGKILL);
	});
	(void)(*engine)->start(std::getenv(kRunVariable));
}

// However large the plan, a start killed part way comes back paused before
// its start, and its resume goes through the start.
TEST(CrashRecovery, AKilledStartComesBackResumableAtEverySize) {
	if (std::getenv(kStoreVariable) || std::getenv(kStartVariable) || std::getenv(kDecodeVariable)) GTEST_SKIP();
	testing::FakeService gemini;
	gemini.reply_with(testing::FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"});
	for (const int rows : {kRows, 5000}) {
		SCOPED_TRACE(rows);
		testing::TempDir dir;
		const auto path = dir.path() / "d.jobs.sqlite";
		std::vector<CellKey> keys;
		for (int row = 0; row < rows; ++row) keys.push_back(CellKey{"d:" + std::to_string(row), "a"});
		std::string run;
		{
			auto engine = open_at(path, gemini.base_url(), table(rows));
			ASSERT_TRUE(engine) << engine.error().text();
			ASSERT_TRUE((*engine)->save_definition(definition()));
			auto plan = (*engine)->plan(keys, RunMode::Pending, false, false, 4, 10'000);
			ASSERT_TRUE(plan);
			run = plan->id;
		}

		setenv(kDecodeVariable, path.c_str(), 1);
		setenv(kDecodeRowsVariable, std::to_string(rows).c_str(), 1);
		setenv(kRunVariable, run.c_str(), 1);
		std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
		std::string filter = "--gtest_filter=CrashRecovery.ChildDiesAsTheStartReadsThePlan";
		char* argv[] = {self.data(), filter.data(), nullptr};
		pid_t child = 0;
		const int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
		unsetenv(kDecodeVariable);
		unsetenv(kDecodeRowsVariable);
		unsetenv(kRunVariable);
		ASSERT_EQ(spawned, 0);
		int status = 0;
		waitpid(child, &status, 0);
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";

		auto engine = open_at(path, gemini.base_url(), table(rows));
		ASSERT_TRUE(engine) << engine.error().text();
		auto before = (*engine)->status(run);
		ASSERT_TRUE(before);
		EXPECT_EQ(before->state, JobState::Paused);
		EXPECT_EQ(before->pending, static_cast<uint64_t>(rows));
		ASSERT_TRUE((*engine)->set_run_state(run, JobState::Running));
		if (rows != kRows) {
			ASSERT_TRUE((*engine)->set_run_state(run, JobState::Cancelled));
			continue;
		}
		auto done = (*engine)->run_to_completion(run);
		ASSERT_TRUE(done) << done.error().text();
		EXPECT_EQ(*done, (RunStatus{run, JobState::Completed, static_cast<uint64_t>(rows), 0, 0, std::nullopt}));
	}
}

} // namespace
} // namespace murvanto::enrichment
