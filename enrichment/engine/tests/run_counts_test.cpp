// The counts the store keeps of each run against the run counted cell by
// cell from its job and plan cells at the same commit, over seeded runs of
// answers, errors, retries, pauses, resumes, cancels, edits and reopenings,
// and over a store made before the counts were kept.
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_track.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment {
namespace {

using testing::FakeReply;

FakeReply answer(const std::string& value) {
	return FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\")" + value +
	                          R"(\"}"}]}}]})"};
}

// Rows whose identities need escaping in a key's text, beside plain ones.
const std::vector<std::string> kRows = {"d:0", "d:1", "d:2", "d:3", "d:4", "d:\"5\"", "d:\\6/", "d:ñ7", "d:\t8"};

class RunCounts : public ::testing::Test {
protected:
	void SetUp() override {
		ASSERT_TRUE(service.running());
		provider::ServiceHosts hosts{service.base_url(), std::string("http://127.0.0.1:1")};
		auto made = provider::MultiProvider::create(hosts);
		ASSERT_TRUE(made) << made.error().text();
		provider_ = *made;
	}
	void reopen() {
		engine.reset();
		auto opened = Engine::open(path(), data,
		                           std::make_shared<testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}}),
		                           provider_);
		ASSERT_TRUE(opened) << opened.error().text();
		engine = *opened;
	}
	std::filesystem::path path() const { return dir.path() / store; }
	static Definition definition(const std::string& id, int revision_words) {
		Definition out;
		out.id = id;
		out.name = id;
		out.provider = "gemini";
		out.model = "gemini-3.8-flash";
		out.prompt = "Say {{name}}" + std::string(static_cast<size_t>(revision_words), '!');
		out.input_columns = {"name"};
		out.output_column = id + "_out";
		out.output_kind = "text";
		return out;
	}
	// Every stored run's status as polls answer it, against the run counted
	// from its job and every plan cell through the store lock.
	void expect_counts_agree(const std::string& where) {
		auto ids = engine->run_ids();
		ASSERT_TRUE(ids) << ids.error().text();
		for (const std::string& id : *ids) {
			Result<RunStatus> counted = fail("not counted");
			{
				auto guard = engine->store.lock();
				ASSERT_TRUE(guard);
				counted = RunTrack::count(guard->connection(), id);
			}
			ASSERT_TRUE(counted) << where << ": " << counted.error().text();
			auto polled = engine->status(id);
			ASSERT_TRUE(polled) << where << ": " << polled.error().text();
			EXPECT_EQ(*polled, *counted) << where << ", run " << id << ": " << polled->succeeded << "/" << polled->failed
			                             << "/" << polled->pending << " against " << counted->succeeded << "/"
			                             << counted->failed << "/" << counted->pending;
		}
	}

	testing::TempDir dir;
	std::string store = "d.jobs.sqlite";
	testing::FakeService service;
	std::shared_ptr<testing::TableData> data = std::make_shared<testing::TableData>();
	std::shared_ptr<provider::MultiProvider> provider_;
	std::shared_ptr<Engine> engine;
};

TEST_F(RunCounts, AStatusGivesWhatItsRunCountedCellByCellGivesAtEveryStep) {
	for (uint32_t seed = 1; seed <= 12; ++seed) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		store = "s" + std::to_string(seed) + ".jobs.sqlite";
		std::mt19937 random(seed);
		std::mutex random_mutex;
		auto pick = [&](size_t count) {
			std::lock_guard lock(random_mutex);
			return std::uniform_int_distribution<size_t>(0, count - 1)(random);
		};
		// Answers, a refused one, a retryable one and a reply that is not an
		// answer, in a mix of the seed's.
		service.reply_by([&](const testing::SeenRequest&) {
			switch (pick(6)) {
			case 0: return FakeReply{429, R"({"error":{"message":"slow down"}})"};
			case 1: return FakeReply{500, R"({"error":{"message":"broken"}})"};
			case 2: return FakeReply{200, "not json"};
			case 3: return FakeReply{400, R"({"error":{"message":"bad request"}})"};
			default: return answer("v" + std::to_string(pick(3)));
			}
		});
		for (const std::string& row : kRows) data->set_row(row, {{"name", Json(row)}});
		ASSERT_NO_FATAL_FAILURE(reopen());
		int revision_words = 0;
		ASSERT_TRUE(engine->save_definition(definition("a", revision_words)));
		ASSERT_TRUE(engine->save_definition(definition("b", revision_words)));
		std::vector<std::string> runs;
		for (int step = 0; step < 80; ++step) {
			const std::string where = "step " + std::to_string(step);
			const size_t action = pick(16);
			// Mostly one of the latest runs, the one a user would be driving.
			auto some_run = [&]() -> std::string {
				if (runs.empty()) return {};
				return runs[runs.size() - 1 - pick(std::min<size_t>(runs.size(), pick(4) ? 2 : runs.size()))];
			};
			if (action == 0) {
				std::vector<CellKey> keys;
				for (const std::string& row : kRows) {
					if (pick(3) != 0) keys.push_back(CellKey{row, pick(2) ? "a" : "b"});
				}
				if (keys.empty()) keys.push_back(CellKey{kRows[0], "a"});
				const RunMode mode = pick(2) ? RunMode::Pending : RunMode::Regenerate;
				auto planned = engine->plan(keys, mode, false, false, 1 + pick(4), 1000);
				if (planned) runs.push_back(planned->id);
			} else if (action <= 2) {
				if (auto run = some_run(); !run.empty()) (void)engine->start(run);
			} else if (action <= 9) {
				if (auto run = some_run(); !run.empty()) {
					for (size_t tick = 0, ticks = 1 + pick(3); tick < ticks; ++tick) (void)engine->tick(run);
				}
			} else if (action == 10) {
				if (auto run = some_run(); !run.empty()) (void)engine->set_run_state(run, JobState::Paused);
			} else if (action == 11) {
				if (auto run = some_run(); !run.empty()) (void)engine->set_run_state(run, JobState::Running);
			} else if (action == 12) {
				if (auto run = some_run(); !run.empty()) (void)engine->set_run_state(run, JobState::Cancelled);
			} else if (action == 13) {
				// An edit: a definition saved again makes its cells stale; a
				// changed row no longer holds its answers.
				if (pick(2)) {
					(void)engine->save_definition(definition(pick(2) ? "a" : "b", ++revision_words));
				} else {
					const std::string& row = kRows[pick(kRows.size())];
					data->set_row(row, {{"name", Json(row + " edited " + std::to_string(step))}});
				}
			} else if (action == 14) {
				// A reopening puts back the cells left running and pauses the runs.
				ASSERT_NO_FATAL_FAILURE(reopen());
			} else if (pick(3) == 0) {
				// A store as an earlier build left it, without the counts: the
				// next open counts every run.
				engine.reset();
				{
					auto connection = sqlite::Connection::open(path(), sqlite::Connection::OpenOptions{});
					ASSERT_TRUE(connection);
					for (const char* object : {"TRIGGER cells_counted_in", "TRIGGER cells_counted_moved",
					                           "TRIGGER cells_counted_out", "TRIGGER jobs_counted_in",
					                           "TRIGGER jobs_counted_moved", "TRIGGER jobs_counted_out",
					                           "TABLE run_cells", "TABLE run_summaries", "TABLE run_counts"}) {
						ASSERT_TRUE((*connection)->execute_batch(std::string("DROP ") + object));
					}
					// Written in the first format, as such a build wrote it.
					if (pick(2))
						ASSERT_TRUE(job_store::upsert(**connection, "metadata", "formatVersion", "1"));
				}
				ASSERT_NO_FATAL_FAILURE(reopen());
			}
			ASSERT_NO_FATAL_FAILURE(expect_counts_agree(where));
		}
		engine.reset();
	}
}

} // namespace
} // namespace murvanto::enrichment
