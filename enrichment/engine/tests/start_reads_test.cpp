// While a run starts, the same dataset's cells, definitions and the run's
// status answer, and say what the last commit says: never a start's resets
// before they commit. The start is held at each of its long steps (the
// dataset read of a pending plan's inputs, the plan's checks, its resets
// written but not committed) while another thread asks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/crash_points.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"
#include "enrichment/testing/gate.hpp"
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment {
namespace {

using testing::FakeReply;

FakeReply ok() {
	return FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"};
}

enum class Step { Inputs, Checks, Resets };

// A dataset whose bulk input read or revision read holds once armed.
class HeldStart : public testing::TableData {
public:
	Result<std::string> dataset_revision() override {
		if (armed_.load() == Step::Checks) gate.pass();
		return TableData::dataset_revision();
	}
	std::vector<Result<RowInputs>> read_inputs_many(const std::vector<std::string>& row_ids,
	                                                const std::vector<std::string>& columns) override {
		if (armed_.load() == Step::Inputs) gate.pass();
		return TableData::read_inputs_many(row_ids, columns);
	}
	void arm(Step step) { armed_ = step; }

	// Holds the first pass through the armed step until the test lets it go.
	testing::Gate gate;

private:
	std::atomic<std::optional<Step>> armed_{std::nullopt};
};

struct Case {
	const char* name;
	RunMode mode;
	Step step;
	// The run's status once started: succeeded, failed, pending.
	uint64_t succeeded;
	uint64_t pending;
};

void PrintTo(const Case& test, std::ostream* out) { *out << test.name; }

class StartReads : public ::testing::TestWithParam<Case> {
protected:
	void SetUp() override {
		ASSERT_TRUE(gemini.running());
		auto made = provider::MultiProvider::create({gemini.base_url(), std::string("http://127.0.0.1:1")});
		ASSERT_TRUE(made) << made.error().text();
		for (const char* row : {"d:0", "d:1", "d:2"}) data->set_row(row, {{"name", Json(std::string(row))}});
		auto opened = Engine::open(dir.path() / "d.jobs.sqlite", data,
		                           std::make_shared<testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}}),
		                           *made);
		ASSERT_TRUE(opened) << opened.error().text();
		engine = *opened;
		Definition definition;
		definition.id = "a";
		definition.name = "a";
		definition.provider = "gemini";
		definition.model = "gemini-3.8-flash";
		definition.prompt = "Say {{name}}";
		definition.input_columns = {"name"};
		definition.output_column = "a_out";
		definition.output_kind = "text";
		ASSERT_TRUE(engine->save_definition(definition));
		// One answer kept, two refused: the start resets what did not succeed.
		gemini.reply_with({ok(), FakeReply{400, "{}"}, FakeReply{400, "{}"}});
		auto first = engine->plan(keys(), RunMode::Pending, false, false, 1, 100);
		ASSERT_TRUE(first);
		ASSERT_TRUE(engine->start(first->id));
		auto ran = engine->run_to_completion(first->id);
		ASSERT_TRUE(ran) << ran.error().text();
		ASSERT_EQ(ran->succeeded, 1u);
		ASSERT_EQ(ran->failed, 2u);
	}
	void TearDown() override { set_crash_point_hook(nullptr); }
	static std::vector<CellKey> keys() { return {{"d:0", "a"}, {"d:1", "a"}, {"d:2", "a"}}; }

	testing::TempDir dir;
	testing::FakeService gemini;
	std::shared_ptr<HeldStart> data = std::make_shared<HeldStart>();
	std::shared_ptr<Engine> engine;
};

TEST_P(StartReads, ReadsAnswerTheLastCommitWhileTheStartIsHeld) {
	const Case& test = GetParam();
	auto planned = engine->plan(keys(), test.mode, false, false, 8, 100);
	ASSERT_TRUE(planned) << planned.error().text();
	const std::string run = planned->id;
	auto before_cells = engine->get_cells(keys());
	ASSERT_TRUE(before_cells);
	auto before_status = engine->status(run);
	ASSERT_TRUE(before_status);
	EXPECT_EQ(before_status->state, JobState::Queued);

	if (test.step == Step::Resets) {
		set_crash_point_hook([this](std::string_view point) {
			if (point == "start cells reset") data->gate.pass();
		});
	} else {
		data->arm(test.step);
	}
	auto started = std::async(std::launch::async, [&] { return engine->start(run); });
	ASSERT_TRUE(data->gate.wait_until_held()) << "the start never reached the step";
	struct Seen {
		Result<std::vector<Cell>> cells;
		Result<std::vector<Definition>> definitions;
		Result<RunStatus> status;
	};
	auto asked = std::async(std::launch::async, [&] {
		return Seen{engine->get_cells(keys()), engine->list_definitions(), engine->status(run)};
	});
	const bool answered = asked.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
	data->gate.release();
	EXPECT_TRUE(answered) << "the reads waited for the start";
	Seen seen = asked.get();
	ASSERT_TRUE(seen.cells) << seen.cells.error().text();
	ASSERT_TRUE(seen.definitions) << seen.definitions.error().text();
	ASSERT_TRUE(seen.status) << seen.status.error().text();
	// Exactly what was committed before the start: not one reset.
	EXPECT_EQ(*seen.cells, *before_cells);
	EXPECT_EQ(seen.definitions->size(), 1u);
	EXPECT_EQ(*seen.status, *before_status);

	auto done = started.get();
	ASSERT_TRUE(done) << done.error().text();
	EXPECT_EQ(*done, (RunStatus{run, JobState::Running, test.succeeded, 0, test.pending, std::nullopt}));
	auto after = engine->get_cells(keys());
	ASSERT_TRUE(after);
	EXPECT_EQ(after->at(1).state, CellState::Pending);
	EXPECT_EQ(after->at(1).generation, before_cells->at(1).generation + 1);
	EXPECT_EQ(*engine->status(run), *done);
}

INSTANTIATE_TEST_SUITE_P(Steps, StartReads,
                         ::testing::Values(Case{"PendingInputs", RunMode::Pending, Step::Inputs, 1, 2},
                                           Case{"PendingChecks", RunMode::Pending, Step::Checks, 1, 2},
                                           Case{"PendingResets", RunMode::Pending, Step::Resets, 1, 2},
                                           Case{"RegenerateChecks", RunMode::Regenerate, Step::Checks, 0, 3},
                                           Case{"RegenerateResets", RunMode::Regenerate, Step::Resets, 0, 3}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace murvanto::enrichment
