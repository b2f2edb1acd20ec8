// The carry-over's settling reads each definition's rows in one bulk read and
// works the fingerprints out in memory. Over generated stores (dependencies,
// edited and vanished rows, a missing input column, answers in every state,
// wrong fingerprints and revisions) it leaves exactly the cells, values and
// counts of the settling it replaced, which read and wrote cell by cell and
// is kept here as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <set>

#include "enrichment/engine/carry_over_steps.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment {
namespace {

using carry::dependency_order;
using carry::kCarriedPause;
using carry::kClosing;
using carry::kColumnGone;
using carry::kRowGone;
using carry::row_exists;

// The settling as it was, one cell read and written at a time.
Result<CarryOverSummary> settle_cell_by_cell(Engine& engine, const CarryOverSource& source) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, engine.store.lock());
	if (engine.data->closing()) return fail(kClosing);
	sqlite::Connection& connection = guard.connection();
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
	MV_ASSIGN_OR_RETURN(std::vector<Cell> cells, job_store::list_table<Cell>(connection, "cells"));
	MV_ASSIGN_OR_RETURN(std::string revision, engine.data->dataset_revision());
	const std::set<std::string> columns(source.columns.begin(), source.columns.end());

	// The cells as the old dataset left them: a dependant's old fingerprint
	// was made from its dependency's old fingerprint and generation.
	std::map<std::string, Cell> old_cells;
	std::map<std::string, std::vector<size_t>> by_definition;
	for (size_t idx = 0; idx < cells.size(); ++idx) {
		old_cells.emplace(job_store::cell_id(cells[idx].key), cells[idx]);
		by_definition[cells[idx].key.enrichment_id].push_back(idx);
	}

	CarryOverSummary summary;
	summary.definitions = definitions.size();
	std::vector<DataAccess::ResultWrite> writes;
	std::vector<size_t> written;
	auto settle_cell = [&](Cell& cell, const Definition* definition) -> Status {
		std::optional<std::string> blocked;
		if (!row_exists(cell.key.row_id, source)) blocked = kRowGone;
		if (!blocked && definition) {
			for (const std::string& column : dataset_columns(*definition, definitions)) {
				if (columns.contains(column)) continue;
				blocked = kColumnGone + column;
				break;
			}
		}
		// A cell still waiting for a call may hold the answer it was given
		// before; that answer counts as any other.
		MV_ASSIGN_OR_RETURN(std::optional<Cell> earlier, carry::earlier_answer(connection, cell));
		const Cell* answer = cell.state == CellState::Succeeded && cell.value ? &cell : earlier ? &*earlier : nullptr;
		if (!blocked && definition && answer && answer->definition_revision == definition->revision) {
			auto inputs = cell_inputs(connection, *engine.data, cell.key, *definition, definitions);
			// A read refused because the program is closing says nothing of
			// the row: the whole settling is undone, its mark kept, and the
			// next open settles the copy as if this one had never begun.
			if (!inputs && engine.data->closing()) return fail(kClosing);
			if (inputs) {
				std::vector<job_store::DependencyStamp> stamps;
				for (const std::string& dependency : definition->depends_on) {
					auto old = old_cells.find(job_store::cell_id(CellKey{cell.key.row_id, dependency}));
					Cell before = old == old_cells.end() ? Cell::fresh(CellKey{cell.key.row_id, dependency}) : old->second;
					stamps.push_back(job_store::DependencyStamp{dependency, before.fingerprint, before.generation});
				}
				for (const std::string& old_revision : source.old_revisions) {
					if (job_store::input_fingerprint(*definition, old_revision, inputs->inputs, stamps) != answer->fingerprint)
						continue;
					// Unchanged inputs: the answer holds, now under the new revision.
					if (answer != &cell) carry::restore_answer(cell, *answer);
					cell.fingerprint = std::move(inputs->fingerprint);
					cell.applied = false;
					++summary.current;
					return job_store::put_cell(connection, cell);
				}
			}
		}
		// A cell with no answer standing has none to go out of date: unless
		// its row or an input column is gone it stays (or becomes again)
		// pending, and only answers are counted.
		const bool answered = carry::holds_answer(cell) || earlier.has_value();
		if (!answered && !blocked) {
			++summary.pending;
			if (cell.state == CellState::Pending) return {};
			cell.generation += 1;
			cell.state = CellState::Pending;
			cell.error.reset();
			cell.applied = false;
			return job_store::put_cell(connection, cell);
		}
		cell.generation += 1;
		if (blocked) {
			cell.state = CellState::Blocked;
			cell.error = std::move(blocked);
			if (answered) ++summary.blocked;
		} else {
			cell.state = CellState::Stale;
			cell.error.reset();
			++summary.stale;
		}
		cell.applied = false;
		return job_store::put_cell(connection, cell);
	};

	MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
		std::set<std::string> settled;
		for (const std::string& id : dependency_order(definitions)) {
			settled.insert(id);
			for (size_t idx : by_definition[id]) {
				MV_RETURN_IF_ERROR(settle_cell(cells[idx], &definitions.at(id)));
				if (cells[idx].state == CellState::Succeeded) {
					writes.push_back(DataAccess::ResultWrite{cells[idx].key.row_id, definitions.at(id).output_column,
					                                         *cells[idx].value, cells[idx].fingerprint});
					written.push_back(idx);
				}
			}
		}
		// Cells of definitions deleted before the edit stay, out of date.
		for (auto& [id, indexes] : by_definition) {
			if (settled.contains(id)) continue;
			for (size_t idx : indexes) MV_RETURN_IF_ERROR(settle_cell(cells[idx], nullptr));
		}

		MV_ASSIGN_OR_RETURN(summary.paused_runs, carry::pause_carried_runs(connection, revision));

		// The answers that still hold show in the new dataset at once, and
		// are marked applied only once the dataset has committed them, in
		// the transaction that also drops the mark of an unsettled copy: a
		// process ending anywhere before this commit leaves the copy as it
		// was, which the next open settles again. Should the write fail they
		// stay stored, unapplied, for a run's write-back.
		if (!writes.empty() && engine.data->apply_results(writes)) {
			for (size_t idx : written) {
				cells[idx].applied = true;
				MV_RETURN_IF_ERROR(job_store::put_cell(connection, cells[idx]));
			}
		}
		// Closing began during the settling: some read or the write may have
		// been refused for it, so nothing of it commits.
		if (engine.data->closing()) return fail(kClosing);
		return job_store::forget_unsettled_carry(connection);
	}));
	return summary;
}


Definition definition_of(std::string id, std::vector<std::string> inputs, std::vector<std::string> depends_on) {
	Definition definition;
	definition.id = id;
	definition.name = id;
	definition.provider = "gemini";
	definition.model = "gemini-3.8-flash";
	definition.prompt = "Use";
	for (const auto& input : inputs) definition.prompt += " {{" + input + "}}";
	definition.input_columns = std::move(inputs);
	definition.depends_on = std::move(depends_on);
	definition.output_column = id + "_out";
	definition.output_kind = "text";
	return definition;
}

TEST(CarrySettle, TheBulkSettlingLeavesWhatTheCellByCellOneLeft) {
	const std::vector<Definition> saved = {definition_of("a", {"name"}, {}),
	                                       definition_of("b", {"a_out", "city"}, {"a"}),
	                                       definition_of("c", {"b_out"}, {"b"}),
	                                       definition_of("d", {"gone"}, {})};
	constexpr int kRows = 40;
	for (unsigned seed = 1; seed <= 10; ++seed) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 random(seed);
		std::uniform_int_distribution<int> pick(0, 99);
		testing::TempDir dir;
		auto bulk_data = std::make_shared<testing::TableData>();
		auto reference_data = std::make_shared<testing::TableData>();
		auto bulk = Engine::open(dir.path() / "bulk.jobs.sqlite", bulk_data, std::make_shared<testing::NoKeys>(), nullptr);
		auto reference = Engine::open(dir.path() / "reference.jobs.sqlite", reference_data,
		                              std::make_shared<testing::NoKeys>(), nullptr);
		ASSERT_TRUE(bulk && reference);
		for (const Definition& definition : saved) {
			ASSERT_TRUE((*bulk)->save_definition(definition));
			ASSERT_TRUE((*reference)->save_definition(definition));
		}
		auto stored = (*bulk)->list_definitions();
		ASSERT_TRUE(stored);
		const DefinitionMap definitions = job_store::defs(*stored);

		// The old rows (some rows gone from the new file, some edited) and the new.
		for (int row = 0; row < kRows; ++row) {
			std::map<std::string, Json> values{{"name", Json("n" + std::to_string(row % 7))},
			                                   {"city", Json(row % 3 == 0 ? Json(nullptr) : Json("c" + std::to_string(row)))}};
			bulk_data->set_row("new:" + std::to_string(row), values);
			reference_data->set_row("new:" + std::to_string(row), values);
		}
		bulk_data->set_revision("rev-new");
		reference_data->set_revision("rev-new");
		std::vector<Cell> cells;
		std::vector<Cell> answers; // history entries
		std::map<std::string, Cell> by_key;
		for (int row = 0; row < kRows + 5; ++row) {
			const std::string row_id = "new:" + std::to_string(row);
			const bool edited = pick(random) < 25;
			std::map<std::string, Json> old_row{{"name", Json("n" + std::to_string(edited ? 100 + row : row % 7))},
			                                    {"city", Json(row % 3 == 0 ? Json(nullptr) : Json("c" + std::to_string(row)))}};
			for (const std::string id : {"a", "b", "c", "d"}) {
				const int kind = pick(random);
				if (kind < 8) continue; // never stored
				const Definition& definition = definitions.at(id);
				Cell cell = Cell::fresh(CellKey{row_id, id});
				cell.generation = static_cast<uint64_t>(pick(random) % 4);
				cell.definition_revision = pick(random) < 5 ? definition.revision + 1 : definition.revision;
				std::map<std::string, Json> inputs;
				std::vector<job_store::DependencyStamp> stamps;
				for (const std::string& column : definition.input_columns) {
					if (old_row.contains(column)) inputs[column] = old_row[column];
				}
				for (const std::string& dependency : definition.depends_on) {
					auto found = by_key.find(row_id + "/" + dependency);
					const Cell before = found == by_key.end() ? Cell::fresh(CellKey{row_id, dependency}) : found->second;
					if (before.value) inputs[definitions.at(dependency).output_column] = *before.value;
					stamps.push_back(job_store::DependencyStamp{dependency, before.fingerprint, before.generation});
				}
				cell.fingerprint = job_store::input_fingerprint(definition, pick(random) < 50 ? "rev-old" : "rev-x", inputs, stamps);
				if (pick(random) < 5) cell.fingerprint = "0000";
				if (kind < 60) {
					cell.state = CellState::Succeeded;
					cell.value = Json(id + " of " + std::to_string(row));
					cell.applied = true;
				} else if (kind < 68) {
					cell.state = CellState::Stale;
					cell.value = Json("old " + id);
				} else if (kind < 76) {
					cell.state = CellState::Failed;
					cell.error = "no";
				} else if (kind < 84) {
					cell.state = CellState::Running;
				} else if (kind < 92) {
					cell.state = CellState::Blocked;
					cell.error = "Faltan entradas";
				} else {
					// Waiting for a call, most holding the answer they had
					// (a few a value that is no answer of their history).
					cell.state = pick(random) < 50 ? CellState::Pending : CellState::Cancelled;
					if (pick(random) < 70) {
						cell.value = Json("earlier " + id + " of " + std::to_string(row));
						Cell answer = cell;
						answer.state = CellState::Succeeded;
						if (pick(random) < 20) answer.value = Json("another");
						if (pick(random) < 10) answer.definition_revision = definition.revision + 1;
						answers.push_back(answer);
					}
				}
				by_key[row_id + "/" + id] = cell;
				cells.push_back(cell);
			}
		}
		for (const auto& engine : {*bulk, *reference}) {
			auto guard = engine->store.lock();
			ASSERT_TRUE(guard);
			for (const Cell& cell : cells) ASSERT_TRUE(job_store::put_cell(guard->connection(), cell));
			for (const Cell& answer : answers) ASSERT_TRUE(job_store::append_history(guard->connection(), answer));
		}

		CarryOverSource source;
		source.new_row_prefix = "new:";
		source.old_revisions = {"rev-x", "rev-old"};
		source.row_count = kRows;
		source.columns = {"name", "city", "a_out", "b_out", "c_out"};
		auto settled = (*bulk)->settle_carried(source);
		auto expected = settle_cell_by_cell(**reference, source);
		ASSERT_TRUE(settled) << settled.error().text();
		ASSERT_TRUE(expected) << expected.error().text();
		EXPECT_EQ(*settled, *expected);
		EXPECT_GT(settled->current, 0u);
		EXPECT_GT(settled->stale, 0u);
		EXPECT_GT(settled->blocked, 0u);
		std::vector<CellKey> keys;
		for (const Cell& cell : cells) keys.push_back(cell.key);
		auto after = (*bulk)->get_cells(keys);
		auto wanted = (*reference)->get_cells(keys);
		ASSERT_TRUE(after && wanted);
		for (size_t idx = 0; idx < keys.size(); ++idx)
			EXPECT_EQ(to_json((*after)[idx]), to_json((*wanted)[idx])) << keys[idx].row_id << " " << keys[idx].enrichment_id;
		EXPECT_EQ(bulk_data->applied(), reference_data->applied());
	}
}

} // namespace
} // namespace murvanto::enrichment
