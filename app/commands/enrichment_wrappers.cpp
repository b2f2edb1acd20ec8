// The wrappers of the enrichment commands: arguments decoded, the session of
// the dataset or of the run looked up on the call's task, the body handed to
// the blocking pool, results written in the engine's record forms.
#include "app/commands/enrichment_commands.hpp"
#include "app/frame/commands.hpp"

namespace murvanto::app::commands {

namespace {

namespace ec = enrichment_commands;

// One form for lists of definitions and of cells, passed by instantiation as the result writer.
// Lists of runs go through wire::to_json instead.
template <class T>
OrderedJson records(const std::vector<T>& list) {
	return wire::ordered(enrichment::list_to_json(list));
}
// Shared by start_run and get_run_status, so a run looks the same when it starts and when it is
// asked about later.
OrderedJson status_value(const enrichment::RunStatus& status) { return wire::ordered(wire::to_json(status)); }

// The session of the call's `datasetId`.
Result<std::shared_ptr<Session>> dataset_session(Call& call) {
	// Takes the call by reference because the wrapper still needs it afterwards, to report the
	// failure or to run the body.
	MV_ASSIGN_OR_RETURN(std::string id, call.text("datasetId"));
	return call.session(id);
}

// The run id under `key` and the session that owns it.
Result<std::pair<std::string, std::shared_ptr<Session>>> run_session(Call& call, std::string_view key) {
	// Serves plan ids and run ids alike, since a run keeps the id of its plan. The id is moved
	// into the pair only after the lookup has used it.
	MV_ASSIGN_OR_RETURN(std::string id, call.text(key));
	MV_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, call.plan_session(id));
	return std::pair{std::move(id), std::move(session)};
}

} // namespace

// The dataset id is the only argument, so the helper can decode it and look up the session in one
// go. Commands with more arguments decode them all first.
void list_enrichments(Call call) {
	auto session = dataset_session(call);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session)] { return ec::list_enrichments(*session); },
	              records<enrichment::Definition>);
}

void save_enrichment(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	// Decoded before the session is looked up, so a call with both a malformed definition and an
	// unknown dataset reports the definition.
	auto definition = call.record<enrichment::Definition>("definition", wire::read_definition);
	if (!definition) return call.fail_with(definition.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	// Mutable so that the definition can be moved into the body, which takes it by value; a const
	// capture would be copied.
	call.run_status_body([session = std::move(*session), definition = std::move(*definition)]() mutable {
		return ec::save_enrichment(*session, std::move(definition));
	});
}

void delete_enrichment(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto enrichment_id = call.text("enrichmentId");
	if (!enrichment_id) return call.fail_with(enrichment_id.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	// Run as a status body: a deletion has no value to return, only success or an error.
	call.run_status_body([session = std::move(*session), enrichment_id = std::move(*enrichment_id)] {
		return ec::delete_enrichment(*session, enrichment_id);
	});
}

void get_cells(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	// The keys already pair a row with an enrichment id, so they go to the engine without the
	// translation that scope_cells does for output columns.
	auto keys = call.record<std::vector<enrichment::CellKey>>("cells", wire::read_cell_keys);
	if (!keys) return call.fail_with(keys.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session), keys = std::move(*keys)] { return ec::get_cells(*session, keys); },
	              records<enrichment::Cell>);
}

void get_cell_history(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto key = call.record<enrichment::CellKey>("cell", wire::read_cell_key);
	if (!key) return call.fail_with(key.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session), key = std::move(*key)] { return ec::get_cell_history(*session, key); },
	              records<enrichment::Cell>);
}

void list_runs(Call call) {
	auto session = dataset_session(call);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session)] { return ec::list_runs(*session); },
	              [](const std::vector<enrichment::RunStatus>& list) { return wire::ordered(wire::to_json(list)); });
}

void plan_run(Call call) {
	auto request = call.record<wire::RunRequest>("request", wire::read_run_request);
	if (!request) return call.fail_with(request.error());
	auto session = call.session(request->dataset_id);
	if (!session) return call.fail_with(session.error());
	// The service is captured as well because the body records which session owns the new plan.
	// The session goes in as a shared pointer, which is what that record is given.
	call.run_body(
	    [service = call.service(), session = std::move(*session), request = std::move(*request)] {
		    return ec::plan_run(*service, session, request);
	    },
	    [](const enrichment::RunPlan& plan) { return wire::ordered(enrichment::to_json(plan)); });
}

// The caller sends only the plan's id; the session comes from the link that plan_run recorded. An
// id with no session found fails here, before any body runs.
void start_run(Call call) {
	auto run = run_session(call, "planId");
	if (!run) return call.fail_with(run.error());
	// The pair holds id then session, while the body takes session then id. Starting needs the
	// shared pointer itself, which is handed on to the launch.
	call.run_body([run = std::move(*run)] { return ec::start_run(run.second, run.first); }, status_value);
}

void get_run_status(Call call) {
	auto run = run_session(call, "runId");
	if (!run) return call.fail_with(run.error());
	call.run_body([run = std::move(*run)] { return ec::get_run_status(*run.second, run.first); }, status_value);
}

// The body only sets the run's state, so a reply of success means that the state was recorded, not
// that calls under way have ended.
void pause_run(Call call) {
	auto run = run_session(call, "runId");
	if (!run) return call.fail_with(run.error());
	call.run_status_body([run = std::move(*run)] { return ec::pause_run(*run.second, run.first); });
}

void resume_run(Call call) {
	auto run = run_session(call, "runId");
	if (!run) return call.fail_with(run.error());
	// Passes the shared pointer, as start_run does, because resuming launches a worker again;
	// pausing and cancelling need just a reference.
	call.run_status_body([run = std::move(*run)] { return ec::resume_run(run.second, run.first); });
}

// Differs from pause_run only in the state it sets, and launches nothing.
void cancel_run(Call call) {
	auto run = run_session(call, "runId");
	if (!run) return call.fail_with(run.error());
	call.run_status_body([run = std::move(*run)] { return ec::cancel_run(*run.second, run.first); });
}

} // namespace murvanto::app::commands
