// A source edited while a run goes on pauses the run: the answers it has
// keep their state, and no cell is blocked or failed because of the edit,
// even when the edit lands between the tick's revision check and its reads.
#include <gtest/gtest.h>

#include <atomic>

#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_loop.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment {
namespace {

constexpr const char* kChanged = "Source changed; reopen the file to create a new dataset revision";

// Edited once `edit` is set, but only after the next revision read: the tick
// that checks the revision then finds every row unreadable.
class EditedDuringTick : public testing::TableData {
public:
	Result<std::string> dataset_revision() override {
		if (edited_) return fail(kChanged);
		if (edit_) edited_ = true;
		return TableData::dataset_revision();
	}
	Result<RowInputs> read_inputs(const std::string& row_id, const std::vector<std::string>& columns) override {
		if (edited_) return fail(kChanged);
		return TableData::read_inputs(row_id, columns);
	}
	std::atomic<bool> edit_{false};
	std::atomic<bool> edited_{false};
};

TEST(SourceEdit, AnEditBetweenTheRevisionCheckAndTheReadsPausesTheRun) {
	testing::TempDir dir;
	testing::FakeService gemini;
	gemini.reply_with(testing::FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"});
	auto provider = provider::MultiProvider::create(provider::ServiceHosts{gemini.base_url(), "http://127.0.0.1:1"});
	ASSERT_TRUE(provider) << provider.error().text();
	auto data = std::make_shared<EditedDuringTick>();
	std::vector<CellKey> keys;
	for (int row = 0; row < 5; ++row) {
		const std::string id = "d:" + std::to_string(row);
		data->set_row(id, {{"name", Json(id)}});
		keys.push_back(CellKey{id, "a"});
	}
	auto engine = Engine::open(dir.path() / "d.jobs.sqlite", data,
	                           std::make_shared<testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}}),
	                           *provider);
	ASSERT_TRUE(engine) << engine.error().text();
	Definition definition;
	definition.id = "a";
	definition.name = "a";
	definition.provider = "gemini";
	definition.model = "gemini-3.8-flash";
	definition.prompt = "Say {{name}}";
	definition.input_columns = {"name"};
	definition.output_column = "a_out";
	definition.output_kind = "text";
	ASSERT_TRUE((*engine)->save_definition(definition));
	auto plan = (*engine)->plan(keys, RunMode::Pending, false, false, 2, 100);
	ASSERT_TRUE(plan) << plan.error().text();
	ASSERT_TRUE((*engine)->start(plan->id));

	auto first = (*engine)->tick(plan->id);
	ASSERT_TRUE(first) << first.error().text();
	EXPECT_EQ(first->succeeded, 2u);
	data->edit_ = true;
	auto edited = (*engine)->tick(plan->id);
	ASSERT_TRUE(edited) << edited.error().text();
	EXPECT_EQ(*edited, (RunStatus{plan->id, JobState::Paused, 2, 0, 3, std::string(kChanged)}));
	auto cells = (*engine)->get_cells(keys);
	ASSERT_TRUE(cells);
	for (size_t idx = 0; idx < cells->size(); ++idx) {
		const Cell& cell = (*cells)[idx];
		EXPECT_EQ(cell.state, idx < 2 ? CellState::Succeeded : CellState::Pending) << idx;
		EXPECT_FALSE(cell.error) << idx << ": " << *cell.error;
	}
	// The loop ends on the pause, not on a failure.
	auto looped = (*engine)->run_to_completion(plan->id);
	ASSERT_TRUE(looped) << looped.error().text();
	EXPECT_EQ(looped->state, JobState::Paused);
	EXPECT_EQ(gemini.requests().size(), 2u);
}

} // namespace
} // namespace murvanto::enrichment
