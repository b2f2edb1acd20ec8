// Executing a started run: ticks, the acceptance of answers, the loop that
// sleeps between ticks, and the user's pause, resume and cancel.
#include "enrichment/engine/run_loop.hpp"

#include <chrono>
#include <map>
#include <thread>

#include "common/http/stop.hpp"
#include "enrichment/engine/cell_reads.hpp"
#include "enrichment/engine/prompt.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/provider/output_kind.hpp"

namespace murvanto::enrichment {
namespace {

bool is_final(JobState state) {
	return state == JobState::Completed || state == JobState::Cancelled || state == JobState::Failed;
}

bool dispatchable(CellState state) { return state == CellState::Pending || state == CellState::Stale; }

Status pause_job(sqlite::Connection& connection, Job& job, std::string message) {
	job.state = JobState::Paused;
	job.error = std::move(message);
	return job_store::save_job(connection, job);
}

// The program is closing and the dataset refuses everything: the run pauses
// as the user's pause would, its error as it was, to be resumed next time.
Status pause_for_closing(sqlite::Connection& connection, Job& job) {
	job.state = JobState::Paused;
	return job_store::save_job(connection, job);
}

// The write-back pass: stored answers not yet in the dataset are written, or
// made stale when they no longer hold. False when a write failed and the job
// was paused. Only the cells the track knows to be waiting are read.
Result<bool> write_back(Engine& engine, sqlite::Connection& connection, RunTrack& track,
                        const DefinitionMap& definitions) {
	const std::vector<size_t> waiting(track.unapplied().begin(), track.unapplied().end());
	for (size_t position : waiting) {
		const CellKey& key = track.job.plan.cells[position];
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state != CellState::Succeeded || cell.applied || !cell.value) continue;
		auto definition = definitions.find(key.enrichment_id);
		if (definition == definitions.end()) continue;
		if (is_current(connection, *engine.data, cell, definition->second, definitions)) {
			if (!engine.data->apply_result(key.row_id, definition->second.output_column, *cell.value, cell.fingerprint)) {
				MV_RETURN_IF_ERROR(pause_job(connection, track.job, kWriteBackPause));
				return false;
			}
			cell.applied = true;
			cell.error.reset();
		} else {
			cell.generation += 1;
			cell.state = CellState::Stale;
		}
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
		track.moved(position, cell);
	}
	return true;
}

// The dispatch pass, from the first plan position that may be pending or
// stale; `positions` gets the plan position of each work item.
Result<std::vector<Work>> dispatch(Engine& engine, sqlite::Connection& connection, RunTrack& track,
                                   const DefinitionMap& definitions, std::vector<Cell>& dispatched,
                                   std::vector<size_t>& positions) {
	Job& job = track.job;
	const std::vector<CellKey>& cells = job.plan.cells;
	std::vector<Work> work;
	size_t position = track.cursor();
	// The first cell this pass leaves pending or stale.
	size_t left = cells.size();
	for (; position < cells.size(); ++position) {
		if (work.size() >= job.plan.concurrency) break;
		if (!dispatchable(track.state(position))) continue;
		const CellKey& key = cells[position];
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (!dispatchable(cell.state)) continue;
		auto found = definitions.find(key.enrichment_id);
		if (found == definitions.end()) {
			cell.state = CellState::Blocked;
			cell.error = kDefinitionDeleted;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
			track.moved(position, cell);
			continue;
		}
		const Definition& definition = found->second;
		auto planned = job.plan.definition_revisions.find(definition.id);
		if (planned == job.plan.definition_revisions.end() || planned->second != definition.revision) {
			cell.state = CellState::Blocked;
			cell.error = kDefinitionChanged;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
			track.moved(position, cell);
			continue;
		}
		if (job.calls >= job.plan.max_calls) {
			cell.state = CellState::Failed;
			cell.error = kCallLimitReached;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
			track.moved(position, cell);
			continue;
		}
		auto inputs = cell_inputs(connection, *engine.data, key, definition, definitions);
		if (!inputs) {
			left = std::min(left, position);
			continue;
		}
		MV_ASSIGN_OR_RETURN(std::string prompt, composer_engine::render_prompt(definition, inputs->inputs));
		cell.input_snapshot = inputs->inputs;
		cell.fingerprint = inputs->fingerprint;
		cell.definition_revision = definition.revision;
		cell.attempts += 1;
		cell.applied = false;
		cell.state = CellState::Running;
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
		track.moved(position, cell);
		job.calls += 1;
		work.push_back(Work{ProviderRequest{definition, key.row_id, std::move(prompt), std::move(inputs->inputs)}, key});
		dispatched.push_back(std::move(cell));
		positions.push_back(position);
	}
	track.set_cursor(std::min(left, position));
	return work;
}

// A tick that dispatched nothing: what cannot start is blocked, and without
// answers still awaited the job ends.
Status settle(Engine& engine, sqlite::Connection& connection, RunTrack& track, const DefinitionMap& definitions) {
	const bool any_running = track.count(CellState::Running) > 0;
	const std::vector<CellKey>& cells = track.job.plan.cells;
	std::vector<std::pair<size_t, Cell>> blocked;
	for (size_t position = track.cursor(); position < cells.size(); ++position) {
		if (!dispatchable(track.state(position))) continue;
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, cells[position]));
		if (!dispatchable(cell.state)) continue;
		cell.state = CellState::Blocked;
		cell.error = kInputsMissing;
		blocked.emplace_back(position, std::move(cell));
	}
	// A row whose cell is too long to read says which column, read again in
	// bulk per definition (there may be many blocked cells).
	std::map<std::string, std::vector<size_t>> by_definition;
	for (size_t idx = 0; idx < blocked.size(); ++idx)
		by_definition[blocked[idx].second.key.enrichment_id].push_back(idx);
	for (const auto& [id, indexes] : by_definition) {
		auto definition = definitions.find(id);
		if (definition == definitions.end()) continue;
		std::vector<std::string> rows;
		for (size_t idx : indexes) rows.push_back(blocked[idx].second.key.row_id);
		const auto read = engine.data->read_inputs_many(rows, dataset_columns(definition->second, definitions));
		for (size_t pos = 0; pos < indexes.size() && pos < read.size(); ++pos) {
			if (!read[pos] && read[pos].error().message.starts_with(kCellRefusalStart))
				blocked[indexes[pos]].second.error = read[pos].error().message;
		}
	}
	for (auto& [position, cell] : blocked) {
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
		track.moved(position, cell);
	}
	track.set_cursor(cells.size());
	if (any_running) return {};
	const bool any_failed = track.count(CellState::Failed) + track.count(CellState::Blocked) > 0;
	track.job.state = any_failed ? JobState::Failed : JobState::Completed;
	// A run that completed has nothing left to tell: a pause's or a carry-over's
	// sentence would read as if something still waited for the user.
	if (track.job.state == JobState::Completed) track.job.error.reset();
	return job_store::save_job(connection, track.job);
}

} // namespace

bool is_retryable(std::string_view message) { return message.starts_with("retryable:"); }

namespace {

// The acceptance of one answer over the run's valid track, with the store
// lock held. A succeeded answer is returned, to be written into the dataset
// once the lock is let go.
Result<std::optional<Cell>> store_answer(Engine& engine, sqlite::Connection& connection, RunTrack& track,
                                         const Work& work, const Cell& dispatched, const CallResult& answer,
                                         size_t position) {
	const CallResult refused = fail(kAnswerTooLarge);
	const CallResult& result = answer && to_json(*answer).size() > kMaxAnswerBytes ? refused : answer;
	const Job& job = track.job;
	MV_ASSIGN_OR_RETURN(Cell present, job_store::get_cell(connection, work.key));
	// The program's closing gave the call up: nothing came back, and what the
	// service received is unknown. The cell is left as the next open finds a
	// call the program's end cut off: pending again, saying that a resume
	// may repeat the call. Nothing is written to its history.
	if (!answer && answer.error().message == http::kTransfersStopped) {
		if (present.generation != dispatched.generation || present.state != CellState::Running)
			return std::optional<Cell>();
		present.state = CellState::Pending;
		present.generation += 1;
		present.error = job_store::kInterrupted;
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, present));
		track.moved(position, present);
		return std::optional<Cell>();
	}
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));

	bool unchanged = false;
	auto definition = definitions.find(work.request.definition.id);
	if (definition != definitions.end() && definition->second.revision == dispatched.definition_revision) {
		auto inputs = cell_inputs(connection, *engine.data, work.key, definition->second, definitions);
		unchanged = inputs && inputs->fingerprint == dispatched.fingerprint;
		// Rows cannot be read while the program closes: the answer is kept
		// under the inputs it was asked with, which the next use of the cell
		// checks again, rather than thrown away.
		if (!inputs && engine.data->closing()) unchanged = true;
		// Nor can they once the source was edited, truncated or removed while
		// the call was out: the answer is kept the same way, and holds again
		// wherever those inputs still hold (the file put back, or opened again
		// as edited and carried over). The next tick pauses the run.
		if (!inputs && !unchanged) {
			auto revision = engine.data->dataset_revision();
			if (!revision || *revision != job.plan.dataset_revision) unchanged = true;
		}
	}
	const bool waiting = present.generation == dispatched.generation && present.state == CellState::Running;
	if (waiting && unchanged && job.state != JobState::Cancelled) {
		const std::string& kind = work.request.definition.output_kind;
		std::optional<std::string> message;
		if (result) {
			if (Status valid = provider::validate_output(kind, result->value); !valid) message = valid.error().message;
		} else {
			message = result.error().message;
		}
		if (!message) {
			present.state = CellState::Succeeded;
			present.value = result->value;
			present.evidence = *result;
			present.error.reset();
		} else {
			present.state = is_retryable(*message) && present.attempts < kRetryLimit ? CellState::Pending
			                                                                          : CellState::Failed;
			present.error = std::move(message);
		}
		MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
			MV_RETURN_IF_ERROR(job_store::append_history(connection, present));
			return job_store::put_cell(connection, present);
		}));
		track.moved(position, present);
		if (present.state == CellState::Succeeded) return std::optional<Cell>(std::move(present));
		return std::optional<Cell>();
	}

	Cell record = dispatched;
	record.state = CellState::Stale;
	record.error = kAnswerDiscarded;
	if (result) {
		record.value = result->value;
		record.evidence = *result;
	} else {
		record.value.reset();
		record.evidence.reset();
	}
	MV_RETURN_IF_ERROR(job_store::append_history(connection, record));
	if (waiting) {
		present.state = CellState::Stale;
		present.generation += 1;
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, present));
		track.moved(position, present);
	}
	return std::optional<Cell>();
}

// The stored answer is now in the dataset: marked applied, unless the cell
// moved on meanwhile (made stale, asked again), when it is a later step's.
Status mark_applied(sqlite::Connection& connection, RunTrack& track, const Cell& written, size_t position) {
	MV_ASSIGN_OR_RETURN(Cell present, job_store::get_cell(connection, written.key));
	if (present != written) return {};
	present.applied = true;
	MV_RETURN_IF_ERROR(job_store::put_cell(connection, present));
	track.moved(position, present);
	return {};
}

Status check_resumable(DataAccess& data, const Job& job) {
	auto revision = data.dataset_revision();
	if (!revision) {
		if (revision.error().kind == ErrorKind::SourceChanged) return fail(kResumeSourceChanged);
		if (data.closing()) return fail(revision.error());
		return fail(std::string(kResumeSourceUnreadable) + revision.error().message);
	}
	if (*revision != job.plan.dataset_revision) return fail(kResumeDataChanged);
	return {};
}

} // namespace

Status accept_answer(Engine& engine, const std::string& run_id, const Work& work, const Cell& dispatched,
                     const CallResult& result, size_t position) {
	std::optional<Cell> succeeded;
	{
		std::optional<StoreLock::Guard> guard;
		MV_ASSIGN_OR_RETURN(std::shared_ptr<RunTrack> track, engine.run_tracks.get(engine.store, guard, run_id));
		auto stored = store_answer(engine, guard->connection(), *track, work, dispatched, result, position);
		if (!stored) {
			engine.run_tracks.drop(run_id);
			return fail(stored.error());
		}
		track->seen(guard->connection());
		succeeded = std::move(*stored);
	}
	// The dataset's write waits for the dataset and its commit, which grows
	// with its results: the store lock is let go meanwhile, so the same
	// dataset's cells, definitions and run status answer during it. The
	// answer is stored already; should the write fail, or the process end
	// before the mark, the write-back pass or the next open writes it.
	if (!succeeded || !engine.data->apply_result(work.key.row_id, work.request.definition.output_column,
	                                             *succeeded->value, succeeded->fingerprint))
		return {};
	std::optional<StoreLock::Guard> guard;
	MV_ASSIGN_OR_RETURN(std::shared_ptr<RunTrack> track, engine.run_tracks.get(engine.store, guard, run_id));
	if (Status marked = mark_applied(guard->connection(), *track, *succeeded, position); !marked) {
		engine.run_tracks.drop(run_id);
		return marked;
	}
	track->seen(guard->connection());
	return {};
}

Result<RunStatus> Engine::tick(const std::string& run_id) {
	std::unique_lock<std::mutex> ticking(tick_lock, std::try_to_lock);
	if (!ticking.owns_lock()) return status(run_id);
	std::vector<Work> work;
	std::vector<Cell> dispatched;
	std::vector<size_t> positions;
	{
		std::optional<StoreLock::Guard> guard;
		MV_ASSIGN_OR_RETURN(std::shared_ptr<RunTrack> track, run_tracks.get(store, guard, run_id));
		sqlite::Connection& connection = guard->connection();
		Job& job = track->job;
		if (job.state != JobState::Running) return track->status();
		// Every write below goes through the track; a failure part way leaves
		// it unlike the store, so it is read again at the next use.
		auto passes = [&]() -> Result<bool> {
			if (data->closing()) {
				MV_RETURN_IF_ERROR(pause_for_closing(connection, job));
				return false;
			}
			MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
			// A revision that cannot be read now (a source briefly unreachable)
			// pauses the run like a changed one, so the user can resume it later
			// instead of losing it to a failure.
			auto revision = data->dataset_revision();
			if (!revision || *revision != job.plan.dataset_revision) {
				MV_RETURN_IF_ERROR(pause_job(connection, job, revision ? kSourceChangedPause : revision.error().message));
				return false;
			}
			MV_ASSIGN_OR_RETURN(bool written, write_back(*this, connection, *track, definitions));
			if (!written) return false;
			// The batch's cell writes and the job's count of calls reach the disk
			// together: one durable commit per tick instead of one per cell.
			MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
				MV_ASSIGN_OR_RETURN(work, dispatch(*this, connection, *track, definitions, dispatched, positions));
				return job_store::save_calls(connection, run_id, job.calls);
			}));
			if (work.empty()) {
				// Reads refused because the program began closing meanwhile
				// say nothing of the cells: none is blocked, the run pauses.
				if (data->closing()) {
					MV_RETURN_IF_ERROR(pause_for_closing(connection, job));
					return false;
				}
				// Inputs that could not be read because the source changed after
				// the check above block no cell and end no run: it pauses.
				auto now = data->dataset_revision();
				if (!now || *now != job.plan.dataset_revision) {
					MV_RETURN_IF_ERROR(pause_job(connection, job, now ? kSourceChangedPause : now.error().message));
					return false;
				}
				MV_RETURN_IF_ERROR(settle(*this, connection, *track, definitions));
			}
			return true;
		};
		auto went_on = passes();
		if (!went_on) {
			run_tracks.drop(run_id);
			return fail(went_on.error());
		}
		track->seen(connection);
		if (!*went_on) return track->status();
	}
	if (!work.empty()) {
		MV_ASSIGN_OR_RETURN(auto answers, tick_calls(*this, std::move(work)));
		for (size_t idx = 0; idx < answers.size(); ++idx)
			MV_RETURN_IF_ERROR(accept_answer(*this, run_id, answers[idx].first, dispatched[idx], answers[idx].second,
			                                 positions[idx]));
	}
	return status(run_id);
}

Result<RunStatus> Engine::run_to_completion(const std::string& run_id) {
	auto fail_job = [&](const Error& error) -> Result<RunStatus> {
		// A tick that failed because the program is closing ends no run: it
		// pauses, to be resumed next time.
		const bool closing = data->closing();
		if (auto guard = store.lock()) {
			if (auto job = job_store::load_job(guard->connection(), run_id)) {
				if (closing && job->state != JobState::Running) return fail(error);
				job->state = closing ? JobState::Paused : JobState::Failed;
				if (!closing) job->error = error.message;
				(void)job_store::save_job(guard->connection(), *job);
			}
		}
		return fail(error);
	};
	auto current = tick(run_id);
	if (!current) return fail_job(current.error());
	while (current->state == JobState::Running) {
		uint64_t backoff = 0;
		{
			std::optional<StoreLock::Guard> guard;
			MV_ASSIGN_OR_RETURN(std::shared_ptr<RunTrack> track, run_tracks.get(store, guard, run_id));
			backoff = track->retry_backoff();
		}
		const uint64_t steps = backoff == 0 ? 1 : 2 * backoff;
		for (uint64_t step = 0; step < steps; ++step) {
			// sleep_for resumes after a signal for the time that was left.
			std::this_thread::sleep_for(std::chrono::nanoseconds(kSleepStepNanoseconds));
			MV_ASSIGN_OR_RETURN(RunStatus seen, status(run_id));
			if (seen.state != JobState::Running) return seen;
		}
		current = tick(run_id);
		if (!current) return fail_job(current.error());
	}
	return current;
}

Status Engine::set_run_state(const std::string& run_id, JobState target) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	sqlite::Connection& connection = guard.connection();
	MV_ASSIGN_OR_RETURN(Job job, job_store::load_job(connection, run_id));
	if (is_final(job.state)) return fail(kRunFinished);
	if (target == JobState::Running && job.state != JobState::Paused) return fail(kOnlyPausedResumes);
	if (target == JobState::Running) {
		// A job paused before its start never had its checks and resets.
		MV_ASSIGN_OR_RETURN(bool unstarted, job_store::is_unstarted_pause(connection, run_id));
		// Its resets may be many: the cells and definitions answer from the
		// last commit meanwhile, as every read does.
		if (unstarted) return begin_job(connection, *data, std::move(job));
		// A run over data that changed would only pause again at its first
		// tick, saying nothing to the one who resumed it: refused here, with
		// what to do instead.
		MV_RETURN_IF_ERROR(check_resumable(*data, job));
		// The reason of the pause is answered by resuming; should it still
		// hold, the next tick pauses the run again and says so again.
		job.error.reset();
	}
	if (target == JobState::Paused && job.state == JobState::Queued)
		MV_RETURN_IF_ERROR(job_store::remember_unstarted_pause(connection, run_id));
	job.state = target;
	MV_RETURN_IF_ERROR(job_store::save_job(connection, job));
	if (target != JobState::Cancelled) return {};
	MV_RETURN_IF_ERROR(job_store::forget_unstarted_pause(connection, run_id));
	for (const CellKey& key : job.plan.cells) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state == CellState::Succeeded || cell.state == CellState::Failed) continue;
		cell.generation += 1;
		cell.state = CellState::Cancelled;
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
	}
	return {};
}

Result<RunStatus> Engine::status(const std::string& run_id) {
	// The store keeps each run's counts as its cells are written: one read
	// of the last commit, whatever the plan's size, and never a wait for a
	// holder of the lock (a tick's writes, an answer's, a start's resets).
	MV_ASSIGN_OR_RETURN(StoreLock::Read read, store.read());
	MV_ASSIGN_OR_RETURN(std::optional<job_store::RunCounts> counts, job_store::read_run_counts(read.connection(), run_id));
	if (!counts) return fail(job_store::kUnknownRun);
	RunStatus out;
	out.id = run_id;
	out.state = counts->state;
	out.error = std::move(counts->error);
	out.succeeded = counts->succeeded;
	out.failed = counts->failed;
	out.pending = counts->cells - counts->succeeded - counts->failed;
	return out;
}

Result<std::vector<RunStatus>> Engine::list_runs() {
	std::vector<std::string> ids;
	MV_ASSIGN_OR_RETURN(ids, run_ids());
	std::vector<RunStatus> out;
	out.reserve(ids.size());
	for (const std::string& id : ids) {
		MV_ASSIGN_OR_RETURN(RunStatus one, status(id));
		out.push_back(std::move(one));
	}
	return out;
}

Result<std::vector<Cell>> Engine::get_cells(const std::vector<CellKey>& keys) {
	MV_ASSIGN_OR_RETURN(StoreLock::Read read, store.read());
	std::vector<Cell> out;
	out.reserve(keys.size());
	for (const CellKey& key : keys) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(read.connection(), key));
		out.push_back(std::move(cell));
	}
	return out;
}

Result<std::vector<Cell>> Engine::history(const CellKey& key) {
	MV_ASSIGN_OR_RETURN(StoreLock::Read read, store.read());
	return job_store::read_history(read.connection(), key);
}

} // namespace murvanto::enrichment
