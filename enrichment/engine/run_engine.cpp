// Planning a run and starting it.
#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/plan_reads.hpp"
#include "enrichment/engine/run_plan.hpp"

#include <set>

namespace murvanto::enrichment {

Result<RunPlan> Engine::plan(const std::vector<CellKey>& keys, RunMode mode, bool include_prerequisites,
                             bool include_dependents, uint64_t concurrency, uint64_t max_calls) {
	DefinitionMap definitions;
	{
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		MV_ASSIGN_OR_RETURN(definitions, job_store::load_defs(guard.connection()));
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
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	MV_RETURN_IF_ERROR(job_store::upsert(guard.connection(), "jobs", job.plan.id, body));
	return plan;
}

Status begin_job(sqlite::Connection& connection, DataAccess& data, Job job, std::shared_ptr<RunTrack>* track) {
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
	std::optional<StartedCells> started;
	MV_RETURN_IF_ERROR(job_store::in_transaction(connection, [&]() -> Status {
		MV_ASSIGN_OR_RETURN(StartedCells reset, reset_plan_cells(connection, data, job.plan, definitions));
		started.emplace(std::move(reset));
		MV_RETURN_IF_ERROR(job_store::forget_unstarted_pause(connection, job.plan.id));
		MV_RETURN_IF_ERROR(job_store::forget_starting(connection, job.plan.id));
		job.state = JobState::Running;
		return job_store::save_job(connection, job);
	}));
	// The start has just read every plan cell: the run's track is made from
	// that read rather than from reading them all again at the first status
	// (seconds at 100,000 cells). A track that cannot be made is read later.
	if (track && started->known()) {
		auto made = RunTrack::of_cells(std::move(job), [&](const CellKey& key) { return started->at(connection, key); });
		if (made) *track = std::move(*made);
	}
	return {};
}

Result<RunStatus> Engine::start(const std::string& run_id) {
	{
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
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
		Job job = std::move(*loaded);
		std::shared_ptr<RunTrack> track;
		if (Status begun = begin_job(connection, *data, std::move(job), &track); !begun) {
			(void)job_store::forget_starting(connection, run_id);
			return fail(begun.error());
		}
		if (track) {
			track->seen(connection);
			run_tracks.put(run_id, std::move(track));
		}
	}
	return status(run_id);
}

} // namespace murvanto::enrichment
