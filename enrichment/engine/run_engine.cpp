// Planning a run and starting it.
#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/plan_reads.hpp"
#include "enrichment/engine/run_plan.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "common/crash_points.hpp"

namespace murvanto::enrichment {

Result<RunPlan> Engine::plan(const std::vector<CellKey>& keys, RunMode mode, bool include_prerequisites,
                             bool include_dependents, uint64_t concurrency, uint64_t max_calls) {
	DefinitionMap definitions;
	int64_t changes = -1;
	int64_t version = -1;
	{
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		MV_ASSIGN_OR_RETURN(definitions, job_store::load_defs(guard.connection()));
		changes = guard.connection().total_changes();
		version = guard.connection().data_version();
	}
	MV_RETURN_IF_ERROR(validate_definitions(definitions));
	MV_ASSIGN_OR_RETURN(std::vector<CellKey> cells,
	                    plan_cells(keys, include_prerequisites, include_dependents, definitions));
	const std::set<CellKey> in_plan(cells.begin(), cells.end());
	// The scope is read in bulk: stored cells in short holds of the store
	// lock, the dataset without it. A definition saved meanwhile makes the
	// plan's revisions differ, so its start refuses and asks for a new plan.
	MV_ASSIGN_OR_RETURN(PlanSnapshot snapshot, PlanSnapshot::read(store, *data, definitions, cells));

	uint64_t estimated = 0;
	std::set<std::string> missing;
	for (const CellKey& key : cells) {
		const Definition& definition = definitions.at(key.enrichment_id);
		if (mode == RunMode::Regenerate || !snapshot.is_current(key.row_id, key.enrichment_id)) ++estimated;
		for (const std::string& dependency : definition.depends_on) {
			if (in_plan.contains(CellKey{key.row_id, dependency})) continue;
			if (!definitions.contains(dependency) || !snapshot.is_current(key.row_id, dependency))
				missing.insert(key.row_id + ": requiere " + dependency);
		}
		const Result<RowInputs>& row = snapshot.row_inputs(key.row_id, definition);
		if (!row) {
			const std::string& why = row.error().message;
			missing.insert(key.row_id + ": entradas no disponibles" +
			               (why.starts_with(kCellRefusalStart) ? ": " + why : std::string()));
			continue;
		}
		for (const std::string& column : dataset_columns(definition, definitions)) {
			if (!row->values.contains(column)) missing.insert(key.row_id + ": falta " + column);
		}
	}

	MV_ASSIGN_OR_RETURN(std::string run_id, new_run_id());
	MV_ASSIGN_OR_RETURN(std::string revision, data->dataset_revision());
	RunPlan plan;
	plan.id = std::move(run_id);
	plan.dataset_revision = std::move(revision);
	plan.cell_count = cells.size();
	plan.estimated_calls = estimated;
	plan.missing_inputs.assign(missing.begin(), missing.end());
	plan.cells = std::move(cells);
	plan.mode = mode;
	plan.concurrency = std::clamp<uint64_t>(concurrency, 1, 8);
	plan.max_calls = max_calls;
	for (const auto& [id, definition] : definitions) plan.definition_revisions.emplace(id, definition.revision);

	Job job;
	job.plan = plan;
	const std::string body = to_json(job);
	// The plan has read each of its cells: the queued run's track is made
	// from that read, so that its status, asked as soon as it starts, need
	// not read them all again. It counts only if nothing was written since.
	auto track = RunTrack::of_cells(std::move(job), [&](const CellKey& key) -> Result<const Cell*> {
		if (const Cell* read = snapshot.find(key)) return read;
		return fail(kUnknownEnrichment + key.enrichment_id);
	});
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	sqlite::Connection& connection = guard.connection();
	const bool unchanged = connection.total_changes() == changes && connection.data_version() == version;
	MV_RETURN_IF_ERROR(job_store::upsert(connection, "jobs", plan.id, body));
	if (unchanged && track) {
		(*track)->seen(connection);
		run_tracks.put(plan.id, std::move(*track));
	}
	return plan;
}

Status begin_job(sqlite::Connection& connection, DataAccess& data, Job job, std::shared_ptr<RunTrack>* track,
                 std::optional<PlanSnapshot> read_before) {
	MV_ASSIGN_OR_RETURN(std::vector<Job> jobs, job_store::list_jobs(connection));
	for (const Job& other : jobs) {
		if (other.plan.id != job.plan.id && (other.state == JobState::Running || other.state == JobState::Paused))
			return fail(kOtherRunActive);
	}
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
	MV_ASSIGN_OR_RETURN(std::string revision, data.dataset_revision());
	std::map<std::string, uint64_t> revisions;
	for (const auto& [id, definition] : definitions) revisions.emplace(id, definition.revision);
	if (revision != job.plan.dataset_revision || revisions != job.plan.definition_revisions)
		return fail(kPlanOutdated);
	if (job.plan.estimated_calls > job.plan.max_calls) return fail(kOverCallLimit);
	std::shared_ptr<RunTrack> made;
	MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
		MV_ASSIGN_OR_RETURN(StartedCells started,
		                    reset_plan_cells(connection, data, job.plan, definitions, std::move(read_before)));
		crash_point("start cells reset");
		MV_RETURN_IF_ERROR(job_store::forget_unstarted_pause(connection, job.plan.id));
		MV_RETURN_IF_ERROR(job_store::forget_starting(connection, job.plan.id));
		job.state = JobState::Running;
		MV_RETURN_IF_ERROR(job_store::save_job(connection, job));
		// The start has just read every plan cell: the run's track is made
		// from that read rather than from reading them all again at the
		// first tick (seconds at 100,000 cells). A track that cannot be made
		// is read later.
		if (track && started.known()) {
			auto of_cells = RunTrack::of_cells(std::move(job), [&](const CellKey& key) { return started.at(connection, key); });
			if (of_cells) made = std::move(*of_cells);
		}
		return {};
	}));
	if (track) *track = std::move(made);
	return {};
}

namespace {

// Stored cells read per hold of the store lock, as planning reads them.
constexpr size_t kCellsPerHold = 2000;
// Starts whose reads before the long hold are begun again because the store
// changed meanwhile, before the last reads all its cells inside the hold.
constexpr int kReadStarts = 2;

// The stored cell of each key (a fresh pending cell when none), in short
// holds of the store lock; bodies are copied under it and decoded after.
Result<std::vector<Cell>> read_cells(StoreLock& store, const std::vector<CellKey>& keys) {
	std::vector<std::optional<std::string>> bodies(keys.size());
	for (size_t first = 0; first < keys.size(); first += kCellsPerHold) {
		const size_t end = std::min(keys.size(), first + kCellsPerHold);
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		for (size_t idx = first; idx < end; ++idx) {
			MV_ASSIGN_OR_RETURN(bodies[idx], job_store::read_body(guard.connection(), "cells", job_store::cell_id(keys[idx])));
		}
	}
	std::vector<Cell> cells;
	cells.reserve(keys.size());
	for (size_t idx = 0; idx < keys.size(); ++idx) {
		if (!bodies[idx]) {
			cells.push_back(Cell::fresh(keys[idx]));
			continue;
		}
		MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(*bodies[idx]));
		bodies[idx].reset();
		cells.push_back(std::move(cell));
	}
	return cells;
}

// A queued job's start with every read inside one hold of the store lock:
// for the last try, when the store kept changing under the reads before it.
Status start_held(Engine& engine, const std::string& run_id) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, engine.store.lock());
	sqlite::Connection& connection = guard.connection();
	// The mark comes first, before even the job is read (a large plan
	// takes a while to decode): a process that ends at any point of the
	// start leaves it, and the next open makes the job a resumable pause
	// whatever the plan's size.
	MV_RETURN_IF_ERROR(job_store::remember_starting(connection, run_id));
	auto loaded = job_store::load_job(connection, run_id);
	if (!loaded || loaded->state != JobState::Queued) {
		// Not this start's to settle: a running job's mark was already
		// dropped by its own start, and an unknown run has none.
		(void)job_store::forget_starting(connection, run_id);
		if (!loaded) return fail(loaded.error());
		return fail(kPlanStarted);
	}
	// The cells, definitions and runs answer from the last commit meanwhile
	// (every read does); this run's status waits, its count read with the lock.
	std::shared_ptr<RunTrack> track;
	if (Status begun = begin_job(connection, *engine.data, std::move(*loaded), &track); !begun) {
		(void)job_store::forget_starting(connection, run_id);
		return fail(begun.error());
	}
	if (track) {
		track->seen(connection);
		engine.run_tracks.put(run_id, std::move(track));
	}
	return {};
}

enum class Try { Started, StoreChanged, ReadFailed };

// A start whose reads come before its long hold: the job, the definitions
// and the plan's cells (and a pending plan's dataset inputs) in short holds,
// then, in one hold of the lock begun only if nothing was written to the
// store since the first, the checks and resets. Meanwhile the same dataset's
// reads and this run's status answer from the last commit, which is the
// store as those reads found it. A read that failed leaves
// the start to the held form, which says the failure as it always did.
Result<Try> start_after_reads(Engine& engine, const std::string& run_id) {
	StoreLock& store = engine.store;
	std::optional<std::string> body;
	std::optional<uint64_t> calls;
	DefinitionMap definitions;
	int64_t changes = -1;
	int64_t version = -1;
	{
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		sqlite::Connection& connection = guard.connection();
		// The mark comes first, as in the held form. It changes neither the
		// job nor a cell: a track of the run that was valid stays so.
		std::shared_ptr<RunTrack> known = engine.run_tracks.valid(connection, run_id);
		MV_RETURN_IF_ERROR(job_store::remember_starting(connection, run_id));
		if (known) known->seen(connection);
		auto read = job_store::read_body(connection, "jobs", run_id);
		Result<std::optional<uint64_t>> counted = std::optional<uint64_t>();
		if (read && *read) counted = job_store::load_calls(connection, run_id);
		auto defined = job_store::load_defs(connection);
		if (!read || !*read || !counted || !defined) return Try::ReadFailed;
		body = std::move(*read);
		calls = *counted;
		definitions = std::move(*defined);
		changes = connection.total_changes();
		version = connection.data_version();
	}
	auto decoded = job_store::decode_job(*body, calls);
	body.reset();
	if (!decoded) return Try::ReadFailed;
	if (decoded->state != JobState::Queued) {
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		(void)job_store::forget_starting(guard.connection(), run_id);
		return fail(kPlanStarted);
	}
	Job job = std::move(*decoded);

	std::optional<PlanSnapshot> snapshot;
	std::vector<Cell> cells;
	if (job.plan.mode == RunMode::Pending) {
		auto read = PlanSnapshot::read(store, *engine.data, definitions, job.plan.cells);
		if (!read) return Try::ReadFailed;
		snapshot.emplace(std::move(*read));
	} else {
		auto read = read_cells(store, job.plan.cells);
		if (!read) return Try::ReadFailed;
		cells = std::move(*read);
	}
	// Every plan cell is among those read; one that is not leaves the start
	// to the held form, which says why.
	size_t next = 0;
	auto before = RunTrack::of_cells(job, [&](const CellKey& key) -> Result<const Cell*> {
		if (!snapshot) return &cells[next++];
		if (const Cell* read = snapshot->find(key)) return read;
		return fail(kUnknownEnrichment + key.enrichment_id);
	});
	if (!before) return Try::ReadFailed;
	cells.clear();

	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	sqlite::Connection& connection = guard.connection();
	if (connection.total_changes() != changes || connection.data_version() != version) return Try::StoreChanged;
	std::shared_ptr<RunTrack> track;
	Status begun;
	begun = begin_job(connection, *engine.data, std::move(job), &track, std::move(snapshot));
	if (!begun) {
		(void)job_store::forget_starting(connection, run_id);
		return fail(begun.error());
	}
	if (track) {
		track->seen(connection);
		engine.run_tracks.put(run_id, std::move(track));
	}
	return Try::Started;
}

} // namespace

Result<RunStatus> Engine::start(const std::string& run_id) {
	bool started = false;
	for (int attempt = 0; attempt < kReadStarts && !started; ++attempt) {
		MV_ASSIGN_OR_RETURN(Try tried, start_after_reads(*this, run_id));
		if (tried == Try::ReadFailed) break;
		started = tried == Try::Started;
	}
	if (!started) MV_RETURN_IF_ERROR(start_held(*this, run_id));
	return status(run_id);
}

} // namespace murvanto::enrichment
