#include <gtest/gtest.h>

#include "enrichment/engine/cell_reads.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment {
namespace {

class CellReads : public ::testing::Test {
protected:
	void SetUp() override {
		auto opened = testing::open_engine(dir.path() / "ds.jobs.sqlite");
		ASSERT_TRUE(opened);
		engine = *opened;
	}
	void put(const std::string& row, const std::string& id, CellState state, std::optional<std::string> error,
	         uint32_t attempts, std::string fingerprint = "", uint64_t generation = 0) {
		auto guard = engine->store.lock();
		ASSERT_TRUE(guard);
		Cell cell = Cell::fresh(CellKey{row, id});
		cell.state = state;
		cell.error = std::move(error);
		cell.attempts = attempts;
		cell.fingerprint = std::move(fingerprint);
		cell.generation = generation;
		ASSERT_TRUE(job_store::put_cell(guard->connection(), cell));
	}
	uint64_t pause(const std::vector<CellKey>& cells, uint64_t start) {
		auto guard = engine->store.lock();
		EXPECT_TRUE(guard);
		return retry_backoff_seconds(guard->connection(), cells, start);
	}

	testing::TempDir dir;
	std::shared_ptr<Engine> engine;
};

TEST_F(CellReads, RetryPauseCountsPendingRetryableCellsOnly) {
	put("r", "two", CellState::Pending, "retryable: Gemini HTTP 503", 2);
	put("r", "nine", CellState::Pending, "retryable: Brisq HTTP 429", 9);
	put("r", "capital", CellState::Pending, "Retryable: x", 4);
	put("r", "blank", CellState::Pending, " retryable: x", 4);
	put("r", "failed", CellState::Failed, "retryable: x", 4);
	const struct {
		std::vector<std::string> ids;
		uint64_t start;
		uint64_t expected;
	} cases[] = {
	    {{"two"}, 1, 4},        {{"nine"}, 1, 16},     {{"two", "nine"}, 0, 16}, {{"capital", "blank", "failed"}, 1, 1},
	    {{"never-stored"}, 3, 3}, {{"two"}, 30, 30},
	};
	for (const auto& c : cases) {
		std::vector<CellKey> keys;
		for (const auto& id : c.ids) keys.push_back(CellKey{"r", id});
		EXPECT_EQ(pause(keys, c.start), c.expected) << c.ids.front();
	}
}

TEST_F(CellReads, DependencyStatesFollowDependsOnOrder) {
	put("r", "b", CellState::Succeeded, std::nullopt, 1, "fb", 3);
	auto guard = engine->store.lock();
	ASSERT_TRUE(guard);
	auto states = dependency_states(guard->connection(), "r", {"b", "a"});
	ASSERT_TRUE(states);
	ASSERT_EQ(states->size(), 2u);
	EXPECT_EQ((*states)[0].id, "b");
	EXPECT_EQ((*states)[0].fingerprint, "fb");
	EXPECT_EQ((*states)[0].generation, 3u);
	EXPECT_EQ((*states)[1].id, "a");
	EXPECT_EQ((*states)[1].fingerprint, "");
	EXPECT_EQ((*states)[1].generation, 0u);
	auto none = dependency_states(guard->connection(), "r", {});
	ASSERT_TRUE(none);
	EXPECT_TRUE(none->empty());
}

} // namespace
} // namespace murvanto::enrichment
