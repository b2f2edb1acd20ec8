// Runs planned, started and driven tick by tick against the loopback Gemini
// fake over an in-memory dataset: the promises a run makes to the user.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <functional>
#include <thread>

#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_loop.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"
#include "enrichment/testing/gate.hpp"
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment {
namespace {

using testing::FakeReply;

// The value is spliced unescaped into JSON that itself sits inside a JSON string, so it must hold
// no quotes, backslashes or control characters. With ok the inner text reads {"value":"ok"}.
std::string gemini_text(const std::string& value) {
	return R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\")" + value +
	       R"(\"}"}]}}]})";
}

FakeReply ok(const std::string& value = "ok") { return FakeReply{200, gemini_text(value)}; }

// Gives each test a new store in its own temporary directory, a dataset of three rows and a saved
// definition a that the fake answers with ok. Tests then change the dataset or the fake's replies
// while the engine is open, and look at the stored cells, the requests sent and the answers
// written back.
class Runs : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(gemini.running());
		provider::ServiceHosts hosts{gemini.base_url(), std::string("http://127.0.0.1:1")};
		auto made = provider::MultiProvider::create(hosts);
		ASSERT_TRUE(made) << made.error().text();
		provider_ = *made;
		for (const char* row : {"d:0", "d:1", "d:2"}) data->set_row(row, {{"name", Json(std::string(row))}});
		reopen();
		gemini.reply_with(ok());
		ASSERT_TRUE(engine->save_definition(definition("a")));
	}
	// Lets go of the old engine before the same store file is opened again. The engine gets
	// whatever data points to at this moment, so a test that swaps the dataset must call this
	// afterwards. The store file stays, which is why definition a need not be saved again.
	void reopen() {
		engine.reset();
		auto opened = Engine::open(dir.path() / "d.jobs.sqlite", data,
		                           std::make_shared<testing::FixedKeys>(std::map<std::string, std::string>{
		                               {"gemini", "k"}}),
		                           provider_);
		ASSERT_TRUE(opened) << opened.error().text();
		engine = *opened;
	}
	// The output column is derived from the id, so the answers of a land in a_out, which a
	// dependent definition can list among its inputs.
	static Definition definition(const std::string& id, std::vector<std::string> depends_on = {}) {
		Definition out;
		out.id = id;
		out.name = id;
		out.provider = "gemini";
		out.model = "gemini-3.8-flash";
		out.prompt = "Say {{name}}";
		out.input_columns = {"name"};
		out.output_column = id + "_out";
		out.output_kind = "text";
		out.depends_on = std::move(depends_on);
		return out;
	}
	static std::vector<CellKey> keys(const std::string& id, int rows = 3) {
		std::vector<CellKey> out;
		for (int row = 0; row < rows; ++row) out.push_back(CellKey{"d:" + std::to_string(row), id});
		return out;
	}
	// The defaults leave room for all three cells: a limit of 100 calls and a concurrency of 8. A
	// refused plan is recorded as a failure and an empty plan is returned, since the ASSERT macros
	// cannot be used in a function that returns a value.
	RunPlan plan(uint64_t max_calls = 100, uint64_t concurrency = 8, RunMode mode = RunMode::Pending) {
		auto made = engine->plan(keys("a"), mode, false, false, concurrency, max_calls);
		EXPECT_TRUE(made) << made.error().text();
		return made ? *made : RunPlan{};
	}
	Cell cell(const std::string& row, const std::string& id = "a") {
		auto cells = engine->get_cells({CellKey{row, id}});
		EXPECT_TRUE(cells);
		return cells ? cells->front() : Cell{};
	}

	// Members are destroyed in reverse order, so the fixture gives up its engine first, and the
	// directory holding the store goes last.
	testing::TempDir dir;
	testing::FakeService gemini;
	std::shared_ptr<testing::TableData> data = std::make_shared<testing::TableData>();
	std::shared_ptr<provider::MultiProvider> provider_;
	std::shared_ptr<Engine> engine;
};

TEST_F(Runs, PlanShowsEstimatedCallsAndStartRefusesPastTheCallLimit) {
	// Three cells against a limit of two calls: the plan itself is still made and shows its
	// estimate, and it is the start that refuses, leaving the job queued.
	RunPlan tight = plan(2);
	EXPECT_EQ(tight.cell_count, 3u);
	EXPECT_EQ(tight.estimated_calls, 3u);
	EXPECT_TRUE(tight.missing_inputs.empty());
	auto refused = engine->start(tight.id);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), kOverCallLimit);
	EXPECT_EQ(engine->status(tight.id)->state, JobState::Queued);

	// An estimate equal to the limit is allowed, three calls for a limit of three. The refused job
	// is still queued here and does not stand in the way of this start.
	RunPlan exact = plan(3);
	auto started = engine->start(exact.id);
	ASSERT_TRUE(started) << started.error().text();
	EXPECT_EQ(started->state, JobState::Running);
	EXPECT_EQ(started->pending, 3u);
}

TEST_F(Runs, RunToCompletionKeepsEveryAnswerAndWritesItBack) {
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	auto done = engine->run_to_completion(made.id);
	ASSERT_TRUE(done) << done.error().text();
	// The numbers are succeeded, failed and pending cells, in that order.
	EXPECT_EQ(*done, (RunStatus{made.id, JobState::Completed, 3, 0, 0, std::nullopt}));
	EXPECT_EQ(data->applied().size(), 3u);
	for (const char* row : {"d:0", "d:1", "d:2"}) {
		Cell stored = cell(row);
		EXPECT_EQ(stored.state, CellState::Succeeded);
		EXPECT_TRUE(stored.applied);
		EXPECT_EQ(stored.value, Json("ok"));
		auto history = engine->history(CellKey{row, "a"});
		ASSERT_TRUE(history);
		ASSERT_EQ(history->size(), 1u);
		EXPECT_EQ(history->front().state, CellState::Succeeded);
	}
	// Everything current: a new plan in pending mode expects nothing.
	EXPECT_EQ(plan().estimated_calls, 0u);
	// Regenerate counts cells that already have a current answer, so the same three cells that
	// pending mode leaves out are expected again.
	EXPECT_EQ(plan(100, 8, RunMode::Regenerate).estimated_calls, 3u);
}

// A dataset whose first write of an answer holds until the test lets it go,
// as a slow commit of the dataset would.
class HeldWrite : public testing::TableData {
public:
	Status apply_result(const std::string& row_id, const std::string& column, const Json& value,
	                    const std::string& fingerprint) override {
		// The gate comes before the base call, so while the write is held its answer is not yet in
		// the table.
		gate_.pass();
		return TableData::apply_result(row_id, column, value, fingerprint);
	}
	bool wait_until_held() { return gate_.wait_until_held(); }
	void release() { gate_.release(); }

private:
	testing::Gate gate_;
};

// While an answer is written into the dataset, the same dataset's other
// commands (its cells, definitions and the run's status) answer: the write
// does not hold the job store.
TEST_F(Runs, CommandsAnswerWhileAnAnswerIsWrittenIntoTheDataset) {
	// The replacement dataset starts without the rows of SetUp, so they are set again before the
	// engine is opened over it.
	auto held = std::make_shared<HeldWrite>();
	for (const char* row : {"d:0", "d:1", "d:2"}) held->set_row(row, {{"name", Json(std::string(row))}});
	data = held;
	reopen();
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	auto run = std::async(std::launch::async, [&] { return engine->run_to_completion(made.id); });
	ASSERT_TRUE(held->wait_until_held()) << "no answer was written";
	// Asked from a thread of its own, so that commands stuck behind the write would show up as a
	// timeout below instead of blocking the test.
	auto asked = std::async(std::launch::async, [&] {
		return engine->get_cells(keys("a")) && engine->list_definitions() && engine->status(made.id);
	});
	const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	// Let go before the result is checked: both futures come from std::async and wait for their
	// thread when destroyed, so leaving the test with the write still held would hang it.
	held->release();
	EXPECT_TRUE(answered) << "the commands waited for the dataset's write";
	EXPECT_TRUE(asked.get());
	auto done = run.get();
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(done->succeeded, 3u);
	for (const char* row : {"d:0", "d:1", "d:2"}) EXPECT_TRUE(cell(row).applied) << row;
	EXPECT_EQ(held->applied().size(), 3u);
}

// A dataset whose read of one row's inputs, the `held`-th since armed,
// holds until the test lets it go: the run asks for inputs with the store
// lock held, in its dispatch's transaction (the cells before written but not
// committed) and again as it accepts each answer.
class HeldInputs : public testing::TableData {
public:
	Result<RowInputs> read_inputs(const std::string& row_id, const std::vector<std::string>& columns) override {
		// Reads are counted only once armed, as the first test cuts the expression short before
		// that. The counter equals held_ a single time, so one read is stopped and those after it
		// go through.
		if (armed_.load() && ++reads_ == held_) gate.pass();
		return TableData::read_inputs(row_id, columns);
	}
	void arm(int held) {
		// Set before armed_, so that a reading thread that sees the atomic flag also sees this
		// plain int. The read counter is not put back to zero, so an object is armed once.
		held_ = held;
		armed_ = true;
	}

	testing::Gate gate;

private:
	std::atomic<bool> armed_{false};
	std::atomic<int> reads_{0};
	int held_ = 0;
};

// While a run's tick holds the job store for its writes, the same dataset's
// cells, definitions, history, runs and the run's status answer, each as the
// last commit has it; afterwards the run keeps every answer. Held in the
// dispatch's transaction (the first cell written running, not committed) or
// while the first answer is accepted (the dispatch committed).
class HeldTick : public Runs, public ::testing::WithParamInterface<int> {};

TEST_P(HeldTick, ReadsAnswerTheLastCommitWhileATickHoldsTheStore) {
	// With three cells, reads 1 to 3 belong to the dispatch and read 4 to the first answer
	// accepted. Stopping at 2 therefore catches the first cell written but not committed, and
	// stopping at 4 catches all three committed as running.
	const int held_read = GetParam();
	auto held = std::make_shared<HeldInputs>();
	for (const char* row : {"d:0", "d:1", "d:2"}) held->set_row(row, {{"name", Json(std::string(row))}});
	data = held;
	reopen();
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	auto before = engine->get_cells(keys("a"));
	ASSERT_TRUE(before);
	// Armed after the plan, the start and the snapshot of the cells, so that the count begins with
	// the tick's own reads.
	held->arm(held_read);
	auto ticked = std::async(std::launch::async, [&] { return engine->tick(made.id); });
	ASSERT_TRUE(held->gate.wait_until_held()) << "the tick never read the inputs";
	// Carries the five answers back through one future, so a single timed wait covers them all and
	// the checks can run after the gate is released.
	struct Seen {
		Result<std::vector<Cell>> cells;
		Result<std::vector<Definition>> definitions;
		Result<std::vector<Cell>> history;
		Result<RunStatus> status;
		Result<std::vector<RunStatus>> runs;
	};
	auto asked = std::async(std::launch::async, [&] {
		return Seen{engine->get_cells(keys("a")), engine->list_definitions(), engine->history(CellKey{"d:0", "a"}),
		            engine->status(made.id), engine->list_runs()};
	});
	const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	held->gate.release();
	EXPECT_TRUE(answered) << "the reads waited for the tick's hold";
	Seen seen = asked.get();
	ASSERT_TRUE(seen.cells) << seen.cells.error().text();
	ASSERT_TRUE(seen.definitions) << seen.definitions.error().text();
	ASSERT_TRUE(seen.history) << seen.history.error().text();
	ASSERT_TRUE(seen.status) << seen.status.error().text();
	ASSERT_TRUE(seen.runs) << seen.runs.error().text();
	EXPECT_EQ(seen.definitions->size(), 1u);
	EXPECT_TRUE(seen.history->empty());
	// Expected at both holds: running cells still count as pending, and no answer has been
	// committed, so the numbers are 0, 0 and 3.
	const RunStatus running{made.id, JobState::Running, 0, 0, 3, std::nullopt};
	EXPECT_EQ(*seen.status, running);
	EXPECT_EQ(*seen.runs, std::vector<RunStatus>{running});
	if (held_read == 2) {
		// The dispatch's writes are not committed yet: the cells as the start left them.
		EXPECT_EQ(*seen.cells, *before);
	} else {
		// The dispatch commits its cells together, so by the first accepted answer all three are
		// seen running, not just the one being accepted.
		for (const Cell& one : *seen.cells) EXPECT_EQ(one.state, CellState::Running) << one.key.row_id;
	}

	auto ticked_status = ticked.get();
	ASSERT_TRUE(ticked_status) << ticked_status.error().text();
	auto done = engine->run_to_completion(made.id);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(*done, (RunStatus{made.id, JobState::Completed, 3, 0, 0, std::nullopt}));
	for (const char* row : {"d:0", "d:1", "d:2"}) {
		Cell stored = cell(row);
		EXPECT_EQ(stored.state, CellState::Succeeded) << row;
		EXPECT_TRUE(stored.applied) << row;
		EXPECT_EQ(stored.value, Json("ok")) << row;
		// One entry per cell shows that the hold did not lead to a second attempt.
		EXPECT_EQ(engine->history(CellKey{row, "a"})->size(), 1u) << row;
	}
	EXPECT_EQ(held->applied().size(), 3u);
}

// An earlier run, finished, whose track the later run's writes left behind:
// its status is counted from the last commit while the later run's tick
// holds the store (accepting an answer), and equals its status with the lock.
TEST_F(Runs, AFinishedRunsStatusAnswersWhileATickHoldsTheStore) {
	auto held = std::make_shared<HeldInputs>();
	for (const char* row : {"d:0", "d:1", "d:2"}) held->set_row(row, {{"name", Json(std::string(row))}});
	data = held;
	reopen();
	RunPlan first = plan();
	ASSERT_TRUE(engine->start(first.id));
	auto finished = engine->run_to_completion(first.id);
	ASSERT_TRUE(finished) << finished.error().text();
	// The second run works on cells of its own, under another definition, so the three cells of
	// the first run stay as they finished.
	ASSERT_TRUE(engine->save_definition(definition("b")));
	auto second = engine->plan(keys("b"), RunMode::Pending, false, false, 8, 100);
	ASSERT_TRUE(second) << second.error().text();
	ASSERT_TRUE(engine->start(second->id));
	// The earlier run as the store has it, with the lock; the dispatch's
	// commit leaves its track behind before the first answer is accepted.
	auto earlier = engine->status(first.id);
	ASSERT_TRUE(earlier) << earlier.error().text();
	EXPECT_EQ(*earlier, (RunStatus{first.id, JobState::Completed, 3, 0, 0, std::nullopt}));
	// Three reads for the dispatch of b's cells, then the fourth as its first answer is accepted.
	// The first run's reads came before arming and do not count.
	held->arm(4);
	auto ticked = std::async(std::launch::async, [&] { return engine->tick(second->id); });
	ASSERT_TRUE(held->gate.wait_until_held()) << "the tick never read the inputs";
	auto asked = std::async(std::launch::async, [&] { return engine->list_runs(); });
	const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	held->gate.release();
	EXPECT_TRUE(answered) << "the runs waited for the tick's hold";
	auto runs = asked.get();
	ASSERT_TRUE(runs) << runs.error().text();
	EXPECT_EQ(*runs, (std::vector<RunStatus>{*earlier, RunStatus{second->id, JobState::Running, 0, 0, 3, std::nullopt}}));
	ASSERT_TRUE(ticked.get());
	auto done = engine->run_to_completion(second->id);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(done->succeeded, 3u);
	// Asked again with the store free and the second run finished, the first run must still give
	// the same status.
	EXPECT_EQ(*engine->status(first.id), *earlier);
}

// The names tell the two holds apart in the test output. Another value added here would get the
// same name as 4, and googletest needs the names of a suite's parameters to be unique.
INSTANTIATE_TEST_SUITE_P(Holds, HeldTick, ::testing::Values(2, 4), [](const ::testing::TestParamInfo<int>& info) {
	return info.param == 2 ? std::string("InTheDispatch") : std::string("AcceptingAnAnswer");
});

TEST_F(Runs, RetryableFailuresBackOffAndStopAfterThreeAttempts) {
	gemini.reply_with(FakeReply{503, "{}"});
	// A concurrency of one makes each tick send a single request, so the number of ticks can be
	// compared with the attempts of the first cell.
	RunPlan made = plan(100, 1);
	ASSERT_TRUE(engine->start(made.id));
	for (uint32_t attempt = 1; attempt <= 3; ++attempt) {
		// One cell per tick; the first cell is dispatched again while it is pending.
		ASSERT_TRUE(engine->tick(made.id));
		Cell first = cell("d:0");
		EXPECT_EQ(first.attempts, attempt);
		ASSERT_TRUE(first.error);
		EXPECT_TRUE(is_retryable(*first.error)) << *first.error;
		// Attempts 1 and 2 put the cell back to pending with its error kept; attempt 3 makes it
		// failed although the error is still of the retryable kind.
		EXPECT_EQ(first.state, attempt < 3 ? CellState::Pending : CellState::Failed);
	}
	auto history = engine->history(CellKey{"d:0", "a"});
	ASSERT_TRUE(history);
	// Every failed attempt leaves its own entry, not just the last one.
	EXPECT_EQ(history->size(), 3u);
}

TEST_F(Runs, LoopWaitsTheBackOffBeforeRetrying) {
	// The replies are given in order: the first request fails with 503 and the second is answered.
	gemini.reply_with({FakeReply{503, "{}"}, ok()});
	// A single cell, so the time measured below is that cell's own wait and not work done for
	// others.
	auto one = engine->plan({CellKey{"d:0", "a"}}, RunMode::Pending, false, false, 1, 10);
	ASSERT_TRUE(one);
	ASSERT_TRUE(engine->start(one->id));
	const auto began = std::chrono::steady_clock::now();
	auto done = engine->run_to_completion(one->id);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(done->state, JobState::Completed);
	// 2^1 seconds after the first attempt.
	EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
	// One failed attempt and one that succeeded, both counted and both in the history.
	EXPECT_EQ(cell("d:0").attempts, 2u);
	EXPECT_EQ(engine->history(CellKey{"d:0", "a"})->size(), 2u);
}

TEST_F(Runs, PauseResumeAndCancelTakeEffectAtTheNextTick) {
	// With one cell per tick the request count tells which ticks dispatched: 1 after the first,
	// still 1 when paused, 2 after the resume and still 2 after the cancel.
	RunPlan made = plan(100, 1);
	ASSERT_TRUE(engine->start(made.id));
	ASSERT_TRUE(engine->tick(made.id));
	EXPECT_EQ(gemini.requests().size(), 1u);

	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Paused));
	auto paused = engine->tick(made.id);
	ASSERT_TRUE(paused);
	EXPECT_EQ(paused->state, JobState::Paused);
	EXPECT_EQ(gemini.requests().size(), 1u);

	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Running));
	ASSERT_TRUE(engine->tick(made.id));
	EXPECT_EQ(gemini.requests().size(), 2u);

	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Cancelled));
	auto cancelled = engine->tick(made.id);
	ASSERT_TRUE(cancelled);
	// Two ticks answered d:0 and d:1; d:2 was never sent. Its cell becomes cancelled, yet the
	// status goes on counting it as pending.
	EXPECT_EQ(*cancelled, (RunStatus{made.id, JobState::Cancelled, 2, 0, 1, std::nullopt}));
	EXPECT_EQ(cell("d:2").state, CellState::Cancelled);
	EXPECT_EQ(gemini.requests().size(), 2u);
	// A cancelled run is final, so even a pause is refused.
	EXPECT_EQ(engine->set_run_state(made.id, JobState::Paused).error().text(), kRunFinished);
}

TEST_F(Runs, OnlyAPausedRunResumes) {
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	// Running is accepted as a target state only from a pause; asking it of a run already running
	// is an error and not a silent success.
	EXPECT_EQ(engine->set_run_state(made.id, JobState::Running).error().text(), kOnlyPausedResumes);
	EXPECT_EQ(engine->start(made.id).error().text(), kPlanStarted);
	// A second plan can be made while a run is active; it is its start that is refused.
	RunPlan other = plan();
	EXPECT_EQ(engine->start(other.id).error().text(), kOtherRunActive);
}

TEST_F(Runs, AChangedRevisionPausesTheJob) {
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	// The plan was made against the earlier revision. The tick notices the difference before it
	// dispatches, which is why no request is expected below.
	data->set_revision("rev-2");
	auto status = engine->tick(made.id);
	ASSERT_TRUE(status);
	EXPECT_EQ(status->state, JobState::Paused);
	EXPECT_EQ(status->error, std::optional<std::string>(kSourceChangedPause));
	EXPECT_TRUE(gemini.requests().empty());
}

TEST_F(Runs, AnUnreadableRevisionPausesInsteadOfFailing) {
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	data->fail_revision("Almacén local no disponible");
	// The loop returns normally with a paused status when the revision cannot be read, so a caller
	// must look at the state and not just at whether the call succeeded.
	auto done = engine->run_to_completion(made.id);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(done->state, JobState::Paused);
	EXPECT_EQ(done->error, std::optional<std::string>("Almacén local no disponible"));

	data->fail_revision(std::nullopt);
	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Running));
	auto resumed = engine->run_to_completion(made.id);
	ASSERT_TRUE(resumed) << resumed.error().text();
	EXPECT_EQ(resumed->state, JobState::Completed);
	// All three cells are still there to be answered after the pause; the unreadable revision used
	// none of them up.
	EXPECT_EQ(resumed->succeeded, 3u);
}

// A resume that cannot go on says so at once, with what to do, and leaves the
// run paused as it was; one that can goes on without the reason it had paused for.
TEST_F(Runs, AResumeOverChangedDataIsRefusedWithWhatToDo) {
	const struct {
		const char* what;
		std::function<void(testing::TableData&)> change;
		std::string refusal;
	} cases[] = {
	    {"the source file changed", [](testing::TableData& d) { d.change_source(); }, kResumeSourceChanged},
	    {"the source cannot be read",
	     [](testing::TableData& d) { d.fail_revision("No such file or directory (os error 2)"); },
	     std::string(kResumeSourceUnreadable) + "No such file or directory (os error 2)"},
	    {"the revision moved on", [](testing::TableData& d) { d.set_revision("rev-2"); }, kResumeDataChanged},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		// Undoes the revision changes of the case before, so that this plan and its start see
		// readable data at rev-1 and the pause comes from this case's own change.
		data->fail_revision(std::nullopt);
		data->set_revision("rev-1");
		RunPlan made = plan();
		ASSERT_TRUE(engine->start(made.id));
		c.change(*data);
		// The change alone does nothing to the run; it takes a tick to notice it and pause.
		auto paused = engine->tick(made.id);
		ASSERT_TRUE(paused) << paused.error().text();
		ASSERT_EQ(paused->state, JobState::Paused);
		auto refused = engine->set_run_state(made.id, JobState::Running);
		ASSERT_FALSE(refused);
		EXPECT_EQ(refused.error().text(), c.refusal);
		auto after = engine->status(made.id);
		ASSERT_TRUE(after);
		EXPECT_EQ(after->state, JobState::Paused);
		// The refusal goes back to the caller only. The stored reason is still the one the run
		// paused for.
		EXPECT_EQ(after->error, paused->error);
		EXPECT_TRUE(gemini.requests().empty());
		// A paused run counts as active, so without this the next case's start would be refused.
		ASSERT_TRUE(engine->set_run_state(made.id, JobState::Cancelled));
	}
}

TEST_F(Runs, AResumedRunNoLongerShowsWhyItHadPaused) {
	RunPlan made = plan(100, 1);
	ASSERT_TRUE(engine->start(made.id));
	data->fail_revision("Almacén local no disponible");
	auto paused = engine->tick(made.id);
	ASSERT_TRUE(paused);
	ASSERT_EQ(paused->error, std::optional<std::string>("Almacén local no disponible"));
	data->fail_revision(std::nullopt);
	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Running));
	// Checked before any further tick: the resume itself clears the reason.
	EXPECT_EQ(engine->status(made.id)->error, std::nullopt);
	auto done = engine->run_to_completion(made.id);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(*done, (RunStatus{made.id, JobState::Completed, 3, 0, 0, std::nullopt}));
}

TEST_F(Runs, AFailedWriteBackPausesAndResumeWritesTheStoredValue) {
	data->fail_apply(true);
	RunPlan made = plan();
	ASSERT_TRUE(engine->start(made.id));
	// All three cells fit in this tick. Their answers are kept in the store although the dataset
	// refuses them, and the run pauses at the tick after.
	auto first = engine->tick(made.id);
	ASSERT_TRUE(first);
	EXPECT_FALSE(cell("d:0").applied);
	auto second = engine->tick(made.id);
	ASSERT_TRUE(second);
	EXPECT_EQ(second->state, JobState::Paused);
	EXPECT_EQ(second->error, std::optional<std::string>(kWriteBackPause));
	data->fail_apply(false);
	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Running));
	auto done = engine->run_to_completion(made.id);
	ASSERT_TRUE(done);
	EXPECT_EQ(done->state, JobState::Completed);
	EXPECT_EQ(data->applied().size(), 3u);
	// Still the three requests of the first tick: the resume writes the stored answers and does
	// not ask the service again.
	EXPECT_EQ(gemini.requests().size(), 3u);
}

TEST_F(Runs, AQueuedJobPausedResumesOnlyThroughTheStartChecks) {
	// Three cells against a limit of two, paused while queued, so the job has not been through a
	// start's checks.
	RunPlan made = plan(2);
	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Paused));
	// Too many calls for its limit: a start would refuse, so must a resume.
	EXPECT_EQ(engine->set_run_state(made.id, JobState::Running).error().text(), kOverCallLimit);
	EXPECT_EQ(engine->status(made.id)->state, JobState::Paused);
	// Cancelled so that it no longer counts as the active run for the plans that follow.
	ASSERT_TRUE(engine->set_run_state(made.id, JobState::Cancelled));

	RunPlan outdated = plan();
	ASSERT_TRUE(engine->set_run_state(outdated.id, JobState::Paused));
	// Saving b outdates the plan even though the plan holds only cells of a.
	ASSERT_TRUE(engine->save_definition(definition("b")));
	EXPECT_EQ(engine->set_run_state(outdated.id, JobState::Running).error().text(), kPlanOutdated);
	ASSERT_TRUE(engine->set_run_state(outdated.id, JobState::Cancelled));

	RunPlan good = plan();
	ASSERT_TRUE(engine->set_run_state(good.id, JobState::Paused));
	RunPlan other = plan();
	// The paused job counts as active for other starts.
	EXPECT_EQ(engine->start(other.id).error().text(), kOtherRunActive);
	ASSERT_TRUE(engine->set_run_state(good.id, JobState::Running));
	// The start's resets ran: a new generation past the two cancellations.
	EXPECT_EQ(cell("d:0").generation, 3u);
	auto done = engine->run_to_completion(good.id);
	ASSERT_TRUE(done);
	EXPECT_EQ(done->state, JobState::Completed);
	// A later pause and resume of the started job needs no new checks.
	EXPECT_EQ(engine->set_run_state(good.id, JobState::Running).error().text(), kRunFinished);
}

TEST_F(Runs, DependentsWaitForTheirPrerequisitesInTheSameRow) {
	Definition b = definition("b", {"a"});
	// Reading a_out makes b use the column that a writes, and the dependency given above puts a
	// first.
	b.input_columns = {"name", "a_out"};
	b.prompt = "Use {{a_out}}";
	ASSERT_TRUE(engine->save_definition(b));
	// Only the cell of b is asked for. The plan also takes in the cell of a that it depends on,
	// listed ahead of it.
	auto made = engine->plan({CellKey{"d:0", "b"}}, RunMode::Pending, true, false, 8, 10);
	ASSERT_TRUE(made) << made.error().text();
	EXPECT_EQ(made->cells, (std::vector<CellKey>{{"d:0", "a"}, {"d:0", "b"}}));
	ASSERT_TRUE(engine->start(made->id));
	auto done = engine->run_to_completion(made->id);
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(done->state, JobState::Completed);
	// The snapshot shows that a's answer was already in the row when the inputs of b were read.
	EXPECT_EQ(cell("d:0", "b").input_snapshot.at("a_out"), Json("ok"));
}

TEST_F(Runs, MissingRowsAreListedAndTheirCellsBlocked) {
	// Row d:9 is not among the three of the dataset. Such a plan is still made and can be started,
	// with the row listed as missing.
	auto made = engine->plan({CellKey{"d:9", "a"}}, RunMode::Pending, false, false, 8, 10);
	ASSERT_TRUE(made);
	EXPECT_EQ(made->missing_inputs, (std::vector<std::string>{"d:9: entradas no disponibles"}));
	ASSERT_TRUE(engine->start(made->id));
	auto done = engine->run_to_completion(made->id);
	ASSERT_TRUE(done);
	// The run's one cell could not get its inputs, so the run ends as failed and not as completed.
	EXPECT_EQ(done->state, JobState::Failed);
	EXPECT_EQ(cell("d:9").error, std::optional<std::string>(kInputsMissing));
}

TEST_F(Runs, ListRunsGivesEveryJobInIdOrder) {
	RunPlan first = plan();
	RunPlan second = plan();
	auto runs = engine->list_runs();
	ASSERT_TRUE(runs);
	ASSERT_EQ(runs->size(), 2u);
	// The smaller id is expected first, whichever of the two plans was made earlier.
	EXPECT_EQ((*runs)[0].id, std::min(first.id, second.id));
	EXPECT_EQ((*runs)[0].state, JobState::Queued);
	EXPECT_EQ((*runs)[0].pending, 3u);
}

TEST_F(Runs, AnAnswerOverTheSizeLimitIsThatCellsErrorAndIsNotKept) {
	const struct {
		const char* row;
		size_t value_bytes;
		bool kept;
	} cases[] = {{"d:0", 60'000, true}, {"d:1", 70'000, false}, {"d:2", 2'000'000, false}};
	for (const auto& c : cases) {
		gemini.reply_with(ok(std::string(c.value_bytes, 'x')));
		auto one = engine->plan({CellKey{c.row, "a"}}, RunMode::Regenerate, false, false, 1, 10);
		ASSERT_TRUE(one);
		ASSERT_TRUE(engine->start(one->id));
		// Writes add up over the cases, so each is compared with the count just before its own
		// run: one more when kept, the same when refused.
		const size_t applied_before = data->applied().size();
		auto done = engine->run_to_completion(one->id);
		ASSERT_TRUE(done) << done.error().text();
		Cell stored = cell(c.row);
		auto history = engine->history(CellKey{c.row, "a"});
		ASSERT_TRUE(history);
		if (c.kept) {
			EXPECT_EQ(done->state, JobState::Completed);
			EXPECT_EQ(stored.value, Json(std::string(c.value_bytes, 'x')));
			EXPECT_EQ(data->applied().size(), applied_before + 1);
			continue;
		}
		EXPECT_EQ(done->state, JobState::Failed) << c.value_bytes;
		EXPECT_EQ(stored.state, CellState::Failed);
		EXPECT_EQ(stored.error, std::optional<std::string>(kAnswerTooLarge));
		EXPECT_EQ(data->applied().size(), applied_before);
		// Neither the cell nor its history holds the refused answer.
		EXPECT_LT(to_json(stored).size(), kMaxAnswerBytes + 2'000);
		// The extra 2,000 bytes leave room for the entry's other fields around the value.
		EXPECT_LT(to_json(history->back()).size(), kMaxAnswerBytes + 2'000);
		EXPECT_EQ(history->back().error, std::optional<std::string>(kAnswerTooLarge));
	}
}

TEST_F(Runs, ConcurrencyIsBroughtIntoOneToEight) {
	// Out-of-range values are adjusted and not refused: 0 is raised to 1 and 20 lowered to 8. The
	// returned plan already shows the adjusted number.
	EXPECT_EQ(plan(10, 0).concurrency, 1u);
	EXPECT_EQ(plan(10, 20).concurrency, 8u);
}

} // namespace
} // namespace murvanto::enrichment
