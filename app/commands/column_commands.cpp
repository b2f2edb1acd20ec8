/*
 * Runs the formula-column and type-change commands against the dataset store. Three of them lock
 * the store and forward the request. The cast first makes sure that no enrichment run is live,
 * queued or running, because it changes a column those runs may be reading.
 */
#include "app/commands/column_commands.hpp"

#include <algorithm>

#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::app::columns {
namespace {

// Whether any of the dataset's runs is queued or running, read from the job
// store as the opening reads the saved runs.
Result<bool> has_waiting_run(enrichment::Engine& engine) {
	// The guard lives until the function returns, so the engine's store is free again before
	// analysis_cast locks the dataset store.
	auto guard = engine.store.lock();
	if (!guard) return fail(guard.error());
	auto jobs = enrichment::job_store::list_table<enrichment::Job>(guard->connection(), "jobs");
	if (!jobs) return fail(jobs.error());
	// Runs in other states do not count, and an empty table gives false.
	return std::any_of(jobs->begin(), jobs->end(), [](const enrichment::Job& job) {
		return job.state == enrichment::JobState::Queued || job.state == enrichment::JobState::Running;
	});
}

} // namespace

Result<data::DerivedPreview> preview_derived_column(Session& session,
                                                    const wire::derived_columns::PreviewEnvelope& request) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	return (*store)->preview_derived_column(request.formula, request.row_ids, request.filters);
}

// Passes on the revision and fingerprint the caller expects, so the store has them to compare with
// its present state.
Result<data::DerivedColumnResult> create_derived_column(Session& session, const wire::CreateEnvelope& request) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	return (*store)->create_derived_column(request.formula, request.expected_revision, request.expected_fingerprint);
}

Result<data::CastPreview> analysis_preview_cast(Session& session, const wire::CastRequest& request) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	return (*store)->preview_cast(request.column, request.kind);
}

Result<data::CastResult> analysis_cast(Session& session, const wire::CastRequest& request) {
	// Held to the end of the function, not just for the check, so the set cannot change under its
	// lock while the column is being cast.
	MV_ASSIGN_OR_RETURN(auto live, lock_store(session.active_runs()));
	if (!live->empty()) return fail(std::string(kRunsLive));
	// A session without an engine has no job store to read, so only the live set is checked.
	if (session.engine()) {
		MV_ASSIGN_OR_RETURN(bool waiting, has_waiting_run(*session.engine()));
		if (waiting) return fail(std::string(kRunsWaiting));
	}
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	// The revision is optional in the request, which the preview shares. Here it is required and
	// must be tested before it is dereferenced below.
	if (!request.expected_revision) return fail(std::string(kPreviewFirst));
	return (*store)->cast_column(request.column, request.kind, *request.expected_revision);
}

} // namespace murvanto::app::columns
