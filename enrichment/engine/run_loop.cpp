// Executing a started run: ticks, the acceptance of answers, the loop that
// sleeps between ticks, and the user's pause, resume and cancel.
#include "enrichment/engine/run_loop.hpp"

#include <chrono>
#include <thread>

#include "enrichment/engine/cell_reads.hpp"
#include "enrichment/engine/prompt.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/provider/output_kind.hpp"

namespace murvanto::enrichment {
namespace {

bool is_final(JobState state) {
	return state == JobState::Completed || state == JobState::Cancelled || state == JobState::Failed;
}

Result<RunStatus> status_of(sqlite::Connection& connection, const std::string& run_id) {
	MV_ASSIGN_OR_RETURN(Job job, job_store::load_job(connection, run_id));
	RunStatus status;
	status.id = run_id;
	status.state = job.state;
	status.error = job.error;
	for (const CellKey& key : job.plan.cells) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state == CellState::Succeeded) {
			++status.succeeded;
		} else if (cell.state == CellState::Failed || cell.state == CellState::Blocked) {
			++status.failed;
		} else {
			++status.pending;
		}
	}
	return status;
}

Status pause_job(sqlite::Connection& connection, Job& job, std::string message) {
	job.state = JobState::Paused;
	job.error = std::move(message);
	return job_store::save_job(connection, job);
}

// The write-back pass: stored answers not yet in the dataset are written, or
// made stale when they no longer hold. False when a write failed and the job
// was paused.
Result<bool> write_back(Engine& engine, sqlite::Connection& connection, Job& job, const DefinitionMap& definitions) {
	for (const CellKey& key : job.plan.cells) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state != CellState::Succeeded || cell.applied || !cell.value) continue;
		auto definition = definitions.find(key.enrichment_id);
		if (definition == definitions.end()) continue;
		if (is_current(connection, *engine.data, cell, definition->second, definitions)) {
			if (!engine.data->apply_result(key.row_id, definition->second.output_column, *cell.value, cell.fingerprint)) {
				MV_RETURN_IF_ERROR(pause_job(connection, job, kWriteBackPause));
				return false;
			}
			cell.applied = true;
			cell.error.reset();
		} else {
			cell.generation += 1;
			cell.state = CellState::Stale;
		}
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
	}
	return true;
}

Result<std::vector<Work>> dispatch(Engine& engine, sqlite::Connection& connection, Job& job,
                                   const DefinitionMap& definitions, std::vector<Cell>& dispatched) {
	std::vector<Work> work;
	for (const CellKey& key : job.plan.cells) {
		if (work.size() >= job.plan.concurrency) break;
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state != CellState::Pending && cell.state != CellState::Stale) continue;
		auto found = definitions.find(key.enrichment_id);
		if (found == definitions.end()) {
			cell.state = CellState::Blocked;
			cell.error = kDefinitionDeleted;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
			continue;
		}
		const Definition& definition = found->second;
		auto planned = job.plan.definition_revisions.find(definition.id);
		if (planned == job.plan.definition_revisions.end() || planned->second != definition.revision) {
			cell.state = CellState::Blocked;
			cell.error = kDefinitionChanged;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
			continue;
		}
		if (job.calls >= job.plan.max_calls) {
			cell.state = CellState::Failed;
			cell.error = kCallLimitReached;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
			continue;
		}
		auto inputs = cell_inputs(connection, *engine.data, key, definition, definitions);
		if (!inputs) continue;
		MV_ASSIGN_OR_RETURN(std::string prompt, composer_engine::render_prompt(definition, inputs->inputs));
		cell.input_snapshot = inputs->inputs;
		cell.fingerprint = inputs->fingerprint;
		cell.definition_revision = definition.revision;
		cell.attempts += 1;
		cell.applied = false;
		cell.state = CellState::Running;
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
		job.calls += 1;
		work.push_back(Work{ProviderRequest{definition, key.row_id, std::move(prompt), std::move(inputs->inputs)}, key});
		dispatched.push_back(std::move(cell));
	}
	return work;
}

// A tick that dispatched nothing: what cannot start is blocked, and without
// answers still awaited the job ends.
Status settle(sqlite::Connection& connection, Job& job) {
	bool any_running = false;
	for (const CellKey& key : job.plan.cells) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state == CellState::Running) any_running = true;
		if (cell.state != CellState::Pending && cell.state != CellState::Stale) continue;
		cell.state = CellState::Blocked;
		cell.error = kInputsMissing;
		MV_RETURN_IF_ERROR(job_store::put_cell(connection, cell));
	}
	if (any_running) return {};
	bool any_failed = false;
	for (const CellKey& key : job.plan.cells) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(connection, key));
		if (cell.state == CellState::Failed || cell.state == CellState::Blocked) any_failed = true;
	}
	job.state = any_failed ? JobState::Failed : JobState::Completed;
	return job_store::save_job(connection, job);
}

} // namespace

bool is_retryable(std::string_view message) { return message.starts_with("retryable:"); }

Status accept_answer(Engine& engine, const std::string& run_id, const Work& work, const Cell& dispatched,
                     const CallResult& result) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, engine.store.lock());
	sqlite::Connection& connection = guard.connection();
	MV_ASSIGN_OR_RETURN(Job job, job_store::load_job(connection, run_id));
	MV_ASSIGN_OR_RETURN(Cell present, job_store::get_cell(connection, work.key));
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));

	bool unchanged = false;
	auto definition = definitions.find(work.request.definition.id);
	if (definition != definitions.end() && definition->second.revision == dispatched.definition_revision) {
		auto inputs = cell_inputs(connection, *engine.data, work.key, definition->second, definitions);
		unchanged = inputs && inputs->fingerprint == dispatched.fingerprint;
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
		if (present.state == CellState::Succeeded &&
		    engine.data->apply_result(work.key.row_id, work.request.definition.output_column, *present.value,
		                              present.fingerprint)) {
			present.applied = true;
			MV_RETURN_IF_ERROR(job_store::put_cell(connection, present));
		}
		return {};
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
	}
	return {};
}

Result<RunStatus> Engine::tick(const std::string& run_id) {
	std::unique_lock<std::mutex> ticking(tick_lock, std::try_to_lock);
	if (!ticking.owns_lock()) return status(run_id);
	std::vector<Work> work;
	std::vector<Cell> dispatched;
	{
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		sqlite::Connection& connection = guard.connection();
		MV_ASSIGN_OR_RETURN(Job job, job_store::load_job(connection, run_id));
		if (job.state != JobState::Running) return status_of(connection, run_id);
		MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
		// A revision that cannot be read now (a source briefly unreachable)
		// pauses the run like a changed one, so the user can resume it later
		// instead of losing it to a failure.
		auto revision = data->dataset_revision();
		if (!revision || *revision != job.plan.dataset_revision) {
			MV_RETURN_IF_ERROR(pause_job(connection, job, revision ? kSourceChangedPause : revision.error().message));
			return status_of(connection, run_id);
		}
		MV_ASSIGN_OR_RETURN(bool written, write_back(*this, connection, job, definitions));
		if (!written) return status_of(connection, run_id);
		// The batch's cell writes and the job's count of calls reach the disk
		// together: one durable commit per tick instead of one per cell.
		MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
			MV_ASSIGN_OR_RETURN(work, dispatch(*this, connection, job, definitions, dispatched));
			return job_store::save_job(connection, job);
		}));
		if (work.empty()) {
			// Inputs that could not be read because the source changed after
			// the check above block no cell and end no run: it pauses.
			auto now = data->dataset_revision();
			if (!now || *now != job.plan.dataset_revision) {
				MV_RETURN_IF_ERROR(pause_job(connection, job, now ? kSourceChangedPause : now.error().message));
				return status_of(connection, run_id);
			}
			MV_RETURN_IF_ERROR(settle(connection, job));
		}
	}
	if (!work.empty()) {
		MV_ASSIGN_OR_RETURN(auto answers, tick_calls(*this, std::move(work)));
		for (size_t idx = 0; idx < answers.size(); ++idx)
			MV_RETURN_IF_ERROR(accept_answer(*this, run_id, answers[idx].first, dispatched[idx], answers[idx].second));
	}
	return status(run_id);
}

Result<RunStatus> Engine::run_to_completion(const std::string& run_id) {
	auto fail_job = [&](const Error& error) -> Result<RunStatus> {
		if (auto guard = store.lock()) {
			if (auto job = job_store::load_job(guard->connection(), run_id)) {
				job->state = JobState::Failed;
				job->error = error.message;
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
			MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
			MV_ASSIGN_OR_RETURN(Job job, job_store::load_job(guard.connection(), run_id));
			backoff = retry_backoff_seconds(guard.connection(), job.plan.cells, 0);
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
		if (unstarted) return begin_job(connection, *data, std::move(job));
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
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	return status_of(guard.connection(), run_id);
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
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	std::vector<Cell> out;
	out.reserve(keys.size());
	for (const CellKey& key : keys) {
		MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(guard.connection(), key));
		out.push_back(std::move(cell));
	}
	return out;
}

Result<std::vector<Cell>> Engine::history(const CellKey& key) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	return job_store::read_history(guard.connection(), key);
}

} // namespace murvanto::enrichment
