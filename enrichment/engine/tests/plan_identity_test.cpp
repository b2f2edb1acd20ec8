// Planning from bulk reads gives the same plan as asking every cell on its
// own: generated definitions with dependencies, missing rows and columns,
// formula and result inputs, and stored cells current, stale, failed and
// pending, compared with the cell-by-cell form written out here. The same
// holds for a start: its resets, and the run's track it makes from its read.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/plan_reads.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/engine/run_track.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment {
namespace {

constexpr int kRows = 30;
// Rows from here on are planned but do not exist in the dataset.
constexpr int kFirstMissingRow = 26;

Definition definition(const std::string& id, std::vector<std::string> inputs, std::vector<std::string> depends_on) {
	Definition out;
	out.id = id;
	out.name = id;
	out.provider = "gemini";
	out.model = "gemini-3.8-flash";
	out.prompt = "Use {{" + inputs.front() + "}}";
	out.input_columns = std::move(inputs);
	out.output_column = id + "_out";
	out.output_kind = "text";
	out.depends_on = std::move(depends_on);
	return out;
}

std::string row_id(int row) { return "d:" + std::to_string(row); }

struct Estimate {
	uint64_t calls = 0;
	std::vector<std::string> missing;
	std::vector<bool> current;
	bool operator==(const Estimate&) const = default;
};

// The plan's estimate asked cell by cell, each cell read on its own and its
// inputs read row by row, as planning did before it read in bulk.
Estimate cell_by_cell(Engine& engine, const std::vector<CellKey>& cells, RunMode mode) {
	Estimate out;
	auto guard = engine.store.lock();
	EXPECT_TRUE(guard);
	sqlite::Connection& connection = guard->connection();
	DefinitionMap definitions = *job_store::load_defs(connection);
	const std::set<CellKey> in_plan(cells.begin(), cells.end());
	std::set<std::string> missing;
	for (const CellKey& key : cells) {
		const Definition& definition = definitions.at(key.enrichment_id);
		Cell cell = *job_store::get_cell(connection, key);
		const bool current = is_current(connection, *engine.data, cell, definition, definitions);
		out.current.push_back(current);
		if (mode == RunMode::Regenerate || !current) ++out.calls;
		for (const std::string& dependency : definition.depends_on) {
			CellKey dependency_key{key.row_id, dependency};
			if (in_plan.contains(dependency_key)) continue;
			Cell dependency_cell = *job_store::get_cell(connection, dependency_key);
			if (!is_current(connection, *engine.data, dependency_cell, definitions.at(dependency), definitions))
				missing.insert(key.row_id + ": requiere " + dependency);
		}
		const std::vector<std::string> columns = dataset_columns(definition, definitions);
		auto row = engine.data->read_inputs(key.row_id, columns);
		if (!row) {
			const std::string& why = row.error().message;
			missing.insert(key.row_id + ": entradas no disponibles" +
			               (why.starts_with(kCellRefusalStart) ? ": " + why : std::string()));
			continue;
		}
		for (const std::string& column : columns) {
			if (!row->values.contains(column)) missing.insert(key.row_id + ": falta " + column);
		}
	}
	out.missing.assign(missing.begin(), missing.end());
	return out;
}

// A start's resets as they were made before the answers that still hold
// were read in bulk: each cell read and asked `is_current` on its own.
Status cell_by_cell_resets(sqlite::Connection& connection, DataAccess& data, const RunPlan& plan,
                           const DefinitionMap& definitions) {
	for (const CellKey& key : plan.cells) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		auto definition = definitions.find(key.enrichment_id);
		if (plan.mode == RunMode::Pending && definition != definitions.end() &&
		    is_current(connection, data, cell, definition->second, definitions))
			continue;
		cell.generation += 1;
		cell.state = CellState::Pending;
		cell.attempts = 0;
		cell.error.reset();
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
		std::set<std::string> dependants = dependants_closure({key.enrichment_id}, definitions);
		dependants.erase(key.enrichment_id);
		MV_RETURN_IF_ERROR(job_store::mark_stale(connection, dependants, key.row_id));
	}
	return {};
}

class PlanIdentity : public ::testing::TestWithParam<unsigned> {
protected:
	void SetUp() override {
		auto opened = Engine::open(dir.path() / "d.jobs.sqlite", data, std::make_shared<testing::NoKeys>(), nullptr);
		ASSERT_TRUE(opened) << opened.error().text();
		engine = *opened;
		// a <- b <- c, a <- e; b reads a's result, e reads a formula column;
		// x asks for a column some rows lack.
		for (const Definition& made : {definition("a", {"name"}, {}), definition("b", {"name", "a_out"}, {"a"}),
		                               definition("c", {"city"}, {"b"}), definition("e", {"a_out", "total"}, {"a"}),
		                               definition("x", {"name", "city"}, {})}) {
			ASSERT_TRUE(engine->save_definition(made));
		}
	}

	void fill(std::mt19937& random) {
		auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
		for (int row = 0; row < kFirstMissingRow; ++row) {
			std::map<std::string, Json> values{{"name", Json("n" + std::to_string(row))},
			                                   {"total", Json(static_cast<int64_t>(row * 3))}};
			if (chance(80)) values.emplace("city", Json("c" + std::to_string(row % 4)));
			data->set_row(row_id(row), values);
		}
		auto guard = engine->store.lock();
		ASSERT_TRUE(guard);
		sqlite::Connection& connection = guard->connection();
		DefinitionMap definitions = *job_store::load_defs(connection);
		for (int row = 0; row < kRows; ++row) {
			for (const char* id : {"a", "b", "c", "e", "x"}) {
				if (chance(15)) continue; // never stored
				const Definition& made = definitions.at(id);
				Cell cell = Cell::fresh(CellKey{row_id(row), id});
				cell.generation = random() % 3;
				cell.definition_revision = made.revision;
				auto inputs = cell_inputs(connection, *data, cell.key, made, definitions);
				if (inputs && chance(70)) {
					cell.state = CellState::Succeeded;
					cell.fingerprint = inputs->fingerprint;
					cell.value = Json(std::string(id) + std::to_string(row));
					if (chance(5)) cell.value.reset();
				} else {
					const CellState states[] = {CellState::Pending, CellState::Failed, CellState::Stale,
					                            CellState::Succeeded, CellState::Blocked};
					cell.state = states[random() % 5];
					cell.fingerprint = "old";
					cell.value = Json("v");
				}
				if (chance(5)) cell.definition_revision += 1;
				ASSERT_TRUE(job_store::put_cell(connection, cell));
			}
		}
		// Changes after the answers: some inputs edited, some prerequisites
		// recomputed (a new generation makes their dependants' stamps differ).
		for (int row = 0; row < kFirstMissingRow; ++row) {
			if (chance(10)) data->set_row(row_id(row), {{"name", Json("edited")}, {"total", Json(int64_t{0})}});
			if (chance(10)) {
				Cell cell = *job_store::get_cell(connection, CellKey{row_id(row), "a"});
				cell.generation += 1;
				ASSERT_TRUE(job_store::put_cell(connection, cell));
			}
		}
	}

	std::vector<CellKey> request(std::mt19937& random) {
		std::vector<CellKey> keys;
		const int count = 1 + static_cast<int>(random() % 40);
		for (int idx = 0; idx < count; ++idx) {
			const char* ids[] = {"a", "b", "c", "e", "x"};
			keys.push_back(CellKey{row_id(static_cast<int>(random() % kRows)), ids[random() % 5]});
		}
		return keys;
	}

	// A plan of generated cells, flags and mode, for a start to be made of.
	Result<RunPlan> random_plan(std::mt19937& random) {
		const std::vector<CellKey> keys = request(random);
		const RunMode mode = random() % 4 == 0 ? RunMode::Regenerate : RunMode::Pending;
		return engine->plan(keys, mode, random() % 2, random() % 2, 3, 100);
	}

	testing::TempDir dir;
	std::shared_ptr<testing::TableData> data = std::make_shared<testing::TableData>();
	std::shared_ptr<Engine> engine;
};

TEST_P(PlanIdentity, BulkPlanEqualsTheCellByCellPlan) {
	std::mt19937 random(GetParam());
	fill(random);
	int current_seen = 0;
	for (int round = 0; round < 25; ++round) {
		const std::vector<CellKey> keys = request(random);
		const bool prerequisites = random() % 2;
		const bool dependents = random() % 2;
		const RunMode mode = random() % 4 == 0 ? RunMode::Regenerate : RunMode::Pending;
		auto made = engine->plan(keys, mode, prerequisites, dependents, 3, 100);
		ASSERT_TRUE(made) << made.error().text();
		const Estimate expected = cell_by_cell(*engine, made->cells, mode);

		DefinitionMap definitions;
		{
			auto guard = engine->store.lock();
			definitions = *job_store::load_defs(guard->connection());
		}
		auto snapshot = PlanSnapshot::read(engine->store, *data, definitions, made->cells);
		ASSERT_TRUE(snapshot) << snapshot.error().text();
		Estimate bulk{made->estimated_calls, made->missing_inputs, {}};
		for (const CellKey& key : made->cells) bulk.current.push_back(snapshot->is_current(key.row_id, key.enrichment_id));
		EXPECT_EQ(bulk, expected) << "seed " << GetParam() << " round " << round;
		EXPECT_EQ(made->cell_count, made->cells.size());
		for (bool current : bulk.current) current_seen += current;
	}
	// The generated stores hold current cells, not only stale ones.
	EXPECT_GT(current_seen, 0);
}

// The resets of a start, made from bulk reads, leave every cell as the
// cell-by-cell resets left it; each side runs in a transaction rolled back
// afterwards, so both start from the same stored cells.
TEST_P(PlanIdentity, StartResetsEqualTheCellByCellResets) {
	std::mt19937 random(GetParam());
	fill(random);
	size_t kept = 0;
	size_t reset = 0;
	for (int round = 0; round < 25; ++round) {
		auto made = random_plan(random);
		ASSERT_TRUE(made) << made.error().text();
		auto guard = engine->store.lock();
		ASSERT_TRUE(guard);
		sqlite::Connection& connection = guard->connection();
		const DefinitionMap definitions = *job_store::load_defs(connection);
		auto after = [&](auto resets) {
			EXPECT_TRUE(connection.execute_batch("BEGIN"));
			Status done = resets(connection, *data, *made, definitions);
			EXPECT_TRUE(done) << done.error().text();
			auto cells = job_store::list_table<Cell>(connection, "cells");
			EXPECT_TRUE(connection.execute_batch("ROLLBACK"));
			return cells ? *cells : std::vector<Cell>{};
		};
		const auto before = *job_store::list_table<Cell>(connection, "cells");
		const std::vector<Cell> expected = after(cell_by_cell_resets);
		const std::vector<Cell> bulk = after([](sqlite::Connection& connection, DataAccess& source, const RunPlan& plan,
		                                        const DefinitionMap& map) -> Status {
			auto started = reset_plan_cells(connection, source, plan, map);
			if (!started) return fail(started.error());
			return {};
		});
		ASSERT_EQ(bulk.size(), expected.size()) << "seed " << GetParam() << " round " << round;
		for (size_t idx = 0; idx < bulk.size(); ++idx) {
			EXPECT_EQ(to_json(bulk[idx]), to_json(expected[idx])) << "seed " << GetParam() << " round " << round;
		}
		for (const CellKey& key : made->cells) {
			auto was = std::find_if(before.begin(), before.end(), [&](const Cell& cell) { return cell.key == key; });
			auto now = std::find_if(expected.begin(), expected.end(), [&](const Cell& cell) { return cell.key == key; });
			if (was != before.end() && now != expected.end() && *was == *now) {
				++kept;
			} else {
				++reset;
			}
		}
	}
	// The generated plans both keep answers and reset cells.
	EXPECT_GT(kept, 0u);
	EXPECT_GT(reset, 0u);
}

// The run's track a start makes from the cells it read equals the track read
// afterwards from the store cell by cell: states, counts, the first cell to
// dispatch, the answers not yet written and the retry pause.
TEST_P(PlanIdentity, TheTrackOfAStartEqualsTheTrackReadFromTheStore) {
	std::mt19937 random(GetParam());
	fill(random);
	{
		// Answers already written into the dataset, and cells waiting for a retry.
		auto guard = engine->store.lock();
		ASSERT_TRUE(guard);
		sqlite::Connection& connection = guard->connection();
		const std::vector<Cell> stored = *job_store::list_table<Cell>(connection, "cells");
		for (Cell cell : stored) {
			cell.applied = random() % 3 == 0;
			if (cell.state == CellState::Pending && random() % 2 == 0) {
				cell.error = "retryable: 429";
				cell.attempts = random() % 6;
			}
			ASSERT_TRUE(job_store::put_cell(connection, cell));
		}
	}
	size_t made_tracks = 0;
	size_t unapplied = 0;
	for (int round = 0; round < 15; ++round) {
		auto made = random_plan(random);
		ASSERT_TRUE(made) << made.error().text();
		std::optional<StoreLock::Guard> guard;
		{
			auto taken = engine->store.lock();
			ASSERT_TRUE(taken);
			guard.emplace(std::move(*taken));
		}
		sqlite::Connection& connection = guard->connection();
		std::shared_ptr<RunTrack> track;
		Status begun = begin_job(connection, *data, *job_store::load_job(connection, made->id), &track);
		ASSERT_TRUE(begun) << begun.error().text();
		ASSERT_EQ(track != nullptr, made->mode == RunMode::Pending) << "seed " << GetParam() << " round " << round;
		if (track) {
			++made_tracks;
			auto read = RunTrack::read(engine->store, guard, made->id);
			ASSERT_TRUE(read) << read.error().text();
			const RunTrack& expected = **read;
			const std::string where = "seed " + std::to_string(GetParam()) + " round " + std::to_string(round);
			EXPECT_EQ(track->status(), expected.status()) << where;
			EXPECT_EQ(to_json(track->job), to_json(expected.job)) << where;
			EXPECT_EQ(track->cursor(), expected.cursor()) << where;
			EXPECT_EQ(track->unapplied(), expected.unapplied()) << where;
			EXPECT_EQ(track->retry_backoff(), expected.retry_backoff()) << where;
			for (size_t state = 0; state < 7; ++state) {
				EXPECT_EQ(track->count(static_cast<CellState>(state)), expected.count(static_cast<CellState>(state)))
				    << where;
			}
			for (size_t position = 0; position < made->cells.size(); ++position)
				EXPECT_EQ(track->state(position), expected.state(position)) << where << " position " << position;
			unapplied += expected.unapplied().size();
		}
		// The run ends so that the next round may start one.
		Job ended = *job_store::load_job(connection, made->id);
		ended.state = JobState::Cancelled;
		ASSERT_TRUE(job_store::save_job(connection, ended));
	}
	EXPECT_GT(made_tracks, 0u);
	EXPECT_GT(unapplied, 0u);
}

// A track of `run` equals the one read from the store cell by cell.
void expect_same_track(const RunTrack& track, const RunTrack& expected, size_t cells, const std::string& where) {
	EXPECT_EQ(track.status(), expected.status()) << where;
	EXPECT_EQ(to_json(track.job), to_json(expected.job)) << where;
	EXPECT_EQ(track.cursor(), expected.cursor()) << where;
	EXPECT_EQ(track.unapplied(), expected.unapplied()) << where;
	EXPECT_EQ(track.retry_backoff(), expected.retry_backoff()) << where;
	for (size_t position = 0; position < cells; ++position)
		EXPECT_EQ(track.state(position), expected.state(position)) << where << " position " << position;
}

// The track a plan keeps of its queued run, made from the plan's own read,
// equals the track read from the store.
TEST_P(PlanIdentity, TheTrackOfAPlanEqualsTheTrackReadFromTheStore) {
	std::mt19937 random(GetParam());
	fill(random);
	for (int round = 0; round < 15; ++round) {
		auto made = random_plan(random);
		ASSERT_TRUE(made) << made.error().text();
		std::optional<StoreLock::Guard> guard;
		{
			auto taken = engine->store.lock();
			ASSERT_TRUE(taken);
			guard.emplace(std::move(*taken));
		}
		std::shared_ptr<RunTrack> kept = engine->run_tracks.valid(guard->connection(), made->id);
		ASSERT_TRUE(kept) << "seed " << GetParam() << " round " << round;
		auto read = RunTrack::read(engine->store, guard, made->id);
		ASSERT_TRUE(read) << read.error().text();
		expect_same_track(*kept, **read, made->cells.size(),
		                  "seed " + std::to_string(GetParam()) + " round " + std::to_string(round));
	}
}

// A start through the engine, its reads made before its long hold, leaves
// every cell as the cell-by-cell resets leave it, and its run's track equals
// the one read from the store.
TEST_P(PlanIdentity, AStartFromItsReadsEqualsTheCellByCellResets) {
	std::mt19937 random(GetParam());
	fill(random);
	size_t reset = 0;
	for (int round = 0; round < 15; ++round) {
		auto made = random_plan(random);
		ASSERT_TRUE(made) << made.error().text();
		const std::string where = "seed " + std::to_string(GetParam()) + " round " + std::to_string(round);
		std::vector<Cell> before;
		std::vector<Cell> expected;
		{
			auto guard = engine->store.lock();
			ASSERT_TRUE(guard);
			sqlite::Connection& connection = guard->connection();
			const DefinitionMap definitions = *job_store::load_defs(connection);
			before = *job_store::list_table<Cell>(connection, "cells");
			ASSERT_TRUE(connection.execute_batch("BEGIN"));
			Status done = cell_by_cell_resets(connection, *data, *made, definitions);
			ASSERT_TRUE(done) << done.error().text();
			expected = *job_store::list_table<Cell>(connection, "cells");
			ASSERT_TRUE(connection.execute_batch("ROLLBACK"));
		}
		auto started = engine->start(made->id);
		ASSERT_TRUE(started) << started.error().text() << " " << where;
		std::optional<StoreLock::Guard> guard;
		{
			auto taken = engine->store.lock();
			ASSERT_TRUE(taken);
			guard.emplace(std::move(*taken));
		}
		sqlite::Connection& connection = guard->connection();
		const std::vector<Cell> after = *job_store::list_table<Cell>(connection, "cells");
		ASSERT_EQ(after.size(), expected.size()) << where;
		for (size_t idx = 0; idx < after.size(); ++idx) EXPECT_EQ(to_json(after[idx]), to_json(expected[idx])) << where;
		if (after != before) ++reset;
		std::shared_ptr<RunTrack> kept = engine->run_tracks.valid(connection, made->id);
		auto read = RunTrack::read(engine->store, guard, made->id);
		ASSERT_TRUE(read) << read.error().text();
		if (kept) expect_same_track(*kept, **read, made->cells.size(), where);
		EXPECT_EQ(*started, (*read)->status()) << where;
		// The run ends so that the next round may start one.
		Job ended = *job_store::load_job(guard->connection(), made->id);
		ended.state = JobState::Cancelled;
		ASSERT_TRUE(job_store::save_job(guard->connection(), ended));
	}
	EXPECT_GT(reset, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, PlanIdentity, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

} // namespace
} // namespace murvanto::enrichment
