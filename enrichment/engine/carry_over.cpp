// An edited source file opens as a new dataset. Its engine takes over the
// old dataset's definitions, cells, histories and runs, and keeps as
// answered only what the edit left alone: an answer stays when the row's
// inputs fingerprint as they did at the old revision.
#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include "common/crash_points.hpp"
#include "enrichment/engine/carry_over_steps.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/store/store_copy.hpp"

namespace murvanto::enrichment {
using carry::dependency_order;
using carry::kCarriedPause;
using carry::kClosing;
using carry::kColumnGone;
using carry::kRowGone;
using carry::kSourceMoved;
using carry::row_exists;

namespace carry {

Result<std::vector<std::string>> pause_carried_runs(sqlite::Connection& connection, const std::string& revision) {
	std::vector<std::string> paused;
	MV_ASSIGN_OR_RETURN(std::vector<Job> jobs, job_store::list_jobs(connection));
	for (Job& job : jobs) {
		if (job.state != JobState::Running && job.state != JobState::Paused) continue;
		// A run paused before it ever started goes through the start's
		// checks when resumed, which ask for a new plan.
		MV_ASSIGN_OR_RETURN(bool unstarted, job_store::is_unstarted_pause(connection, job.plan.id));
		if (unstarted) continue;
		job.state = JobState::Paused;
		job.plan.dataset_revision = revision;
		job.error = kCarriedPause;
		MV_RETURN_IF_ERROR(job_store::save_job(connection, job));
		paused.push_back(job.plan.id);
	}
	return paused;
}

} // namespace carry

namespace {

// The source file changed or went while its rows were read: every read of
// the settling fails alike, which says nothing of any row.
bool source_unreadable(const Error& error) {
	return error.kind == ErrorKind::SourceChanged || error.kind == ErrorKind::Io;
}

std::string summary_body(const CarryOverSummary& summary) {
	Json body = Json::object();
	body["definitions"] = summary.definitions;
	body["current"] = summary.current;
	body["stale"] = summary.stale;
	body["blocked"] = summary.blocked;
	body["pending"] = summary.pending;
	body["pausedRuns"] = summary.paused_runs;
	body["skipped"] = summary.skipped;
	return to_compact_json(body);
}

// A body that does not read says nothing: no notice is owed then.
std::optional<CarryOverSummary> summary_from(const std::string& text) {
	const Json body = Json::parse(text, nullptr, false);
	if (!body.is_object()) return std::nullopt;
	CarryOverSummary summary;
	auto count = [&](const char* member, uint64_t& out) {
		auto found = body.find(member);
		if (found == body.end() || !found->is_number_unsigned()) return false;
		out = found->get<uint64_t>();
		return true;
	};
	auto texts = [&](const char* member, std::vector<std::string>& out) {
		auto found = body.find(member);
		if (found == body.end() || !found->is_array()) return false;
		for (const Json& item : *found) {
			if (!item.is_string()) return false;
			out.push_back(item.get<std::string>());
		}
		return true;
	};
	if (!count("definitions", summary.definitions) || !count("current", summary.current) ||
	    !count("stale", summary.stale) || !count("blocked", summary.blocked) || !count("pending", summary.pending) ||
	    !texts("pausedRuns", summary.paused_runs) || !texts("skipped", summary.skipped))
		return std::nullopt;
	return summary;
}

} // namespace

Result<std::optional<CarryOverSummary>> Engine::unshown_carry() {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, job_store::read_unshown_carry(guard.connection()));
	if (!body) return std::optional<CarryOverSummary>();
	return summary_from(*body);
}

Status Engine::forget_shown_carry() {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	return job_store::forget_unshown_carry(guard.connection());
}

Result<bool> Engine::copy_carried(const CarryOverSource& source) {
	// Nothing is begun once the program closes; the next open copies.
	if (data->closing()) return fail(kClosing);
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	// A copy the closing overtakes is rolled back, for the next open to make;
	// the program's end does not wait for it.
	auto give_way = guard.connection().stop_when([this] { return data->closing(); });
	crash_point("carry-over copying");
	MV_ASSIGN_OR_RETURN(std::optional<job_store::CopyCounts> copied,
	                    job_store::copy_from(guard.connection(), source.store, source.old_row_prefix,
	                                         source.new_row_prefix, source.taken_columns, source.old_revisions));
	if (copied) crash_point("carry-over copied");
	return copied.has_value();
}

Result<std::optional<job_store::UnsettledCarry>> Engine::unsettled_carry() {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	return job_store::read_unsettled_carry(guard.connection());
}

Result<CarryOverSummary> Engine::settle_carried(const CarryOverSource& source) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	crash_point("carry-over settling");
	if (data->closing()) return fail(kClosing);
	sqlite::Connection& connection = guard.connection();
	// Nor does it wait for the settling, which leaves its copy unsettled.
	auto give_way = connection.stop_when([this] { return data->closing(); });
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
	// Decoding every cell takes seconds at a large size, and no statement
	// runs meanwhile to give way: the closing is looked for between cells.
	MV_ASSIGN_OR_RETURN(std::vector<std::string> bodies, job_store::list_bodies(connection, "cells"));
	std::vector<Cell> cells;
	cells.reserve(bodies.size());
	for (size_t idx = 0; idx < bodies.size(); ++idx) {
		if (idx % 1000 == 0 && data->closing()) return fail(kClosing);
		MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(bodies[idx]));
		cells.push_back(std::move(cell));
		std::string().swap(bodies[idx]);
	}
	bodies.clear();
	auto revision_now = data->dataset_revision();
	if (!revision_now && source_unreadable(revision_now.error())) return fail(ErrorKind::SourceChanged, kSourceMoved);
	MV_ASSIGN_OR_RETURN(std::string revision, std::move(revision_now));
	const std::set<std::string> columns(source.columns.begin(), source.columns.end());

	// Each cell by identity, and as the old dataset left it: a dependant's
	// old fingerprint was made from its dependency's old fingerprint and
	// generation, its new one from the dependency's settled cell.
	std::unordered_map<std::string, size_t> position;
	std::map<std::string, std::vector<size_t>> by_definition;
	std::vector<job_store::DependencyStamp> before(cells.size());
	for (size_t idx = 0; idx < cells.size(); ++idx) {
		position.emplace(job_store::cell_id(cells[idx].key), idx);
		by_definition[cells[idx].key.enrichment_id].push_back(idx);
		before[idx] = job_store::DependencyStamp{cells[idx].key.enrichment_id, cells[idx].fingerprint, cells[idx].generation};
	}
	// The earlier answers of the cells still waiting for a call when the old
	// dataset was left (a run asking answered cells again had not reached
	// them): they count as the answers of every other cell do.
	std::vector<std::optional<Cell>> earlier(cells.size());
	for (size_t idx = 0; idx < cells.size(); ++idx) {
		if (idx % 1000 == 0 && data->closing()) return fail(kClosing);
		MV_ASSIGN_OR_RETURN(earlier[idx], carry::earlier_answer(connection, cells[idx]));
	}
	// The answer each cell stands by, if any.
	auto answer_of = [&](size_t idx) -> const Cell* {
		if (cells[idx].state == CellState::Succeeded && cells[idx].value) return &cells[idx];
		return earlier[idx] ? &*earlier[idx] : nullptr;
	};
	// The answers kept over the new dataset: a dependency is current exactly
	// when its answer was kept (settled first, in dependency order).
	std::vector<bool> kept(cells.size(), false);
	std::vector<bool> changed(cells.size(), false);

	auto blocked_reason = [&](const Cell& cell, const Definition* definition) -> std::optional<std::string> {
		if (!row_exists(cell.key.row_id, source)) return std::string(kRowGone);
		if (!definition) return std::nullopt;
		for (const std::string& column : dataset_columns(*definition, definitions)) {
			if (!columns.contains(column)) return kColumnGone + column;
		}
		return std::nullopt;
	};

	CarryOverSummary summary;
	summary.definitions = definitions.size();
	// One definition's answers: the rows' inputs read in one bulk read (one
	// check of the source), then each answer's inputs fingerprinted as
	// `cell_inputs` would, at the old revisions and at the new one.
	auto keep_answers = [&](const Definition& definition, const std::vector<size_t>& indexes) -> Status {
		const std::vector<std::string> dataset_cols = dataset_columns(definition, definitions);
		std::vector<size_t> candidates;
		std::vector<std::string> rows;
		for (size_t idx : indexes) {
			const Cell& cell = cells[idx];
			const Cell* answer = answer_of(idx);
			if (!answer || answer->definition_revision != definition.revision) continue;
			if (blocked_reason(cell, &definition)) continue;
			candidates.push_back(idx);
			rows.push_back(cell.key.row_id);
		}
		if (candidates.empty()) return {};
		crash_point("carry-over reading rows");
		const std::vector<Result<RowInputs>> reads = data->read_inputs_many(rows, dataset_cols);
		const std::string definition_json = to_json(definition);
		for (size_t pos = 0; pos < candidates.size() && pos < reads.size(); ++pos) {
			// A read refused because the program is closing, or because the
			// file changed or went since the settling began, says nothing of
			// the row: the whole settling is undone, its mark kept, and the
			// next open settles the copy as if this one had never begun.
			if (!reads[pos] && data->closing()) return fail(kClosing);
			if (!reads[pos] && source_unreadable(reads[pos].error())) return fail(ErrorKind::SourceChanged, kSourceMoved);
			if (!reads[pos]) continue;
			const RowInputs& read = *reads[pos];
			Cell& cell = cells[candidates[pos]];
			std::map<std::string, Json> inputs;
			for (const std::string& column : dataset_cols) {
				if (auto found = read.values.find(column); found != read.values.end())
					inputs.insert_or_assign(column, found->second);
			}
			std::vector<job_store::DependencyStamp> now;
			std::vector<job_store::DependencyStamp> then;
			bool holds = true;
			for (const std::string& dependency : definition.depends_on) {
				auto dependency_definition = definitions.find(dependency);
				auto at = position.find(job_store::cell_id(CellKey{cell.key.row_id, dependency}));
				if (dependency_definition == definitions.end() || at == position.end() || !kept[at->second]) {
					holds = false;
					break;
				}
				const Cell& settled = cells[at->second];
				const std::string& output = dependency_definition->second.output_column;
				if (std::find(definition.input_columns.begin(), definition.input_columns.end(), output) !=
				    definition.input_columns.end()) {
					if (!settled.value) {
						holds = false;
						break;
					}
					inputs.insert_or_assign(output, *settled.value);
				}
				now.push_back(job_store::DependencyStamp{dependency, settled.fingerprint, settled.generation});
				then.push_back(job_store::DependencyStamp{dependency, before[at->second].fingerprint,
				                                          before[at->second].generation});
			}
			for (const std::string& column : definition.input_columns) holds = holds && inputs.contains(column);
			if (!holds) continue;
			const Cell* answer = answer_of(candidates[pos]);
			for (const std::string& old_revision : source.old_revisions) {
				if (job_store::input_fingerprint_of(definition_json, old_revision, inputs, then) != answer->fingerprint)
					continue;
				// Unchanged inputs: the answer holds, now under the new revision.
				if (answer != &cell) carry::restore_answer(cell, *answer);
				cell.fingerprint = job_store::input_fingerprint_of(definition_json, read.revision, inputs, now);
				cell.applied = false;
				kept[candidates[pos]] = true;
				changed[candidates[pos]] = true;
				++summary.current;
				break;
			}
		}
		return {};
	};
	// A cell whose answer was not kept.
	auto settle_cell = [&](size_t idx, const Definition* definition) {
		Cell& cell = cells[idx];
		std::optional<std::string> blocked = blocked_reason(cell, definition);
		// A cell with no answer standing has none to go out of date: unless
		// its row or an input column is gone it stays (or becomes again)
		// pending, and only answers are counted.
		const bool answered = carry::holds_answer(cell) || earlier[idx].has_value();
		if (!answered && !blocked) {
			++summary.pending;
			if (cell.state == CellState::Pending) return;
			cell.generation += 1;
			cell.state = CellState::Pending;
			cell.error.reset();
			cell.applied = false;
			changed[idx] = true;
			return;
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
		changed[idx] = true;
	};

	std::vector<DataAccess::ResultWrite> writes;
	std::vector<size_t> written;
	std::set<std::string> settled;
	for (const std::string& id : dependency_order(definitions)) {
		settled.insert(id);
		const Definition& definition = definitions.at(id);
		MV_RETURN_IF_ERROR(keep_answers(definition, by_definition[id]));
		for (size_t idx : by_definition[id]) {
			if (!kept[idx]) {
				settle_cell(idx, &definition);
				continue;
			}
			writes.push_back(
			    DataAccess::ResultWrite{cells[idx].key.row_id, definition.output_column, *cells[idx].value, cells[idx].fingerprint});
			written.push_back(idx);
		}
	}
	// Cells of definitions deleted before the edit stay, out of date.
	for (auto& [id, indexes] : by_definition) {
		if (settled.contains(id)) continue;
		for (size_t idx : indexes) settle_cell(idx, nullptr);
	}

	// Closing began while the rows were checked: nothing is written, the
	// copy stays to settle at the next open.
	if (data->closing()) return fail(kClosing);
	MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
		MV_ASSIGN_OR_RETURN(summary.paused_runs, carry::pause_carried_runs(connection, revision));
		crash_point("carry-over settled");

		// The answers that still hold show in the new dataset at once, all
		// in one write, and the cells are written after it, once each, marked
		// applied when it committed: the store commits them only with the end
		// of the unsettled copy's mark, so a process ending anywhere before
		// that commit leaves the copy as it was, which the next open settles
		// again. Should the write fail they stay stored, unapplied, for a
		// run's write-back.
		if (!writes.empty() && data->apply_results(writes)) {
			crash_point("carry-over written");
			for (size_t idx : written) cells[idx].applied = true;
		}
		// Every cell may change: the runs are counted once after the writes
		// rather than at each.
		MV_RETURN_IF_ERROR(job_store::counted_once(connection, [&]() -> Status {
			for (size_t idx = 0; idx < cells.size(); ++idx) {
				if (changed[idx]) MV_RETURN_IF_ERROR(job_store::put_cell(connection, cells[idx]));
			}
			return {};
		}));
		// Closing began during the settling: some read or the write may have
		// been refused for it, so nothing of it commits.
		if (data->closing()) return fail(kClosing);
		MV_ASSIGN_OR_RETURN(std::optional<job_store::UnsettledCarry> unsettled, job_store::read_unsettled_carry(connection));
		if (unsettled) summary.skipped = unsettled->skipped;
		MV_RETURN_IF_ERROR(job_store::remember_unshown_carry(connection, summary_body(summary)));
		return job_store::forget_unsettled_carry(connection);
	}));
	crash_point("carry-over committed");
	return summary;
}

} // namespace murvanto::enrichment
