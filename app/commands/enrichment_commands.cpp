/*
 * Carries out the enrichment commands on a session, whose engine holds definitions, cells and runs
 * while its store gives the dataset's columns and writes the project's copy. Saving or deleting a
 * definition changes the engine first and then rewrites that copy from the engine's list. A run
 * goes from scope to cell keys to a plan remembered with its session; the plan's id later starts
 * the run and names it to the worker. Starting and resuming go through the engine before a worker
 * is launched, while pausing and cancelling only set the run's state.
 */
#include "app/commands/enrichment_commands.hpp"

#include <algorithm>

#include "app/service/open_dataset.hpp"
#include "app/service/run_workers.hpp"
#include "data/store/store.hpp"

namespace murvanto::app::enrichment_commands {

namespace {

using enrichment::CellKey;
using enrichment::Definition;

// The project file keeps a copy of every definition.
Status save_project_copy(Session& session, bool prefixed) {
	// The whole list is read back from the engine, so the copy also reflects a deletion. It is
	// read before the store is locked, which keeps the lock to the write itself.
	MV_ASSIGN_OR_RETURN(std::vector<Definition> definitions, session.engine()->list_definitions());
	Json list = Json::array();
	for (const Definition& definition : definitions) list.push_back(enrichment::to_value(definition));
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	Status saved = (*store)->save_enrichments(list);
	// With `prefixed` the message says that the definition itself was stored, since only the
	// project's copy failed. A deletion passes the error on as it is.
	if (!saved && prefixed)
		return fail("Definición guardada; no se pudo actualizar el archivo de proyecto: " + saved.error().message);
	return saved;
}

// A launch that cannot start its worker must not leave the run marked
// running with nobody to drive it: the run is paused, so the user can resume.
Status launch_or_pause(const std::shared_ptr<Session>& session, const std::string& run_id) {
	Status launched = launch(session, run_id);
	// The result of pausing is dropped so that the caller gets the launch error, which is the
	// cause.
	if (!launched) (void)session->engine()->set_run_state(run_id, enrichment::JobState::Paused);
	return launched;
}

Result<std::vector<CellKey>> keys_of(const std::vector<std::string>& rows, const std::vector<std::string>& ids) {
	// Dividing first avoids a product that could wrap around, and the empty test avoids dividing
	// by zero. With 3 ids the quotient is 33,333: that many rows give 99,999 cells and pass, while
	// 33,334 rows are refused.
	if (!ids.empty() && rows.size() > kMaxPlanCells / ids.size()) return fail(kPlanTooLarge);
	if (rows.size() * ids.size() > kMaxPlanCells) return fail(kPlanTooLarge);
	std::vector<CellKey> keys;
	keys.reserve(rows.size() * ids.size());
	for (const std::string& row : rows) {
		for (const std::string& id : ids) keys.push_back(CellKey{row, id});
	}
	return keys;
}

} // namespace

Result<std::vector<Definition>> list_enrichments(Session& session) { return session.engine()->list_definitions(); }

// The checks all come before the first write, so a refused definition leaves the engine and the
// project file untouched.
Status save_enrichment(Session& session, Definition definition) {
	MV_ASSIGN_OR_RETURN(std::vector<Definition> existing, session.engine()->list_definitions());
	std::vector<data::Column> columns;
	{
		// The columns are copied out and the store is let go at the end of this block, because
		// save_project_copy locks it again later.
		MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
		columns = (*store)->info().columns;
	}
	auto owner = std::find_if(existing.begin(), existing.end(), [&](const Definition& d) { return d.id == definition.id; });
	auto output = std::find_if(columns.begin(), columns.end(),
	                           [&](const data::Column& c) { return c.id == definition.output_column; });
	// An existing column is accepted only when the stored definition with this id already writes
	// to it. A new definition aimed at an existing column "price" is refused; saving again the one
	// that fills "price" passes.
	if (output != columns.end() && (owner == existing.end() || owner->output_column != definition.output_column))
		return fail("Elige un ID de columna nuevo para el enriquecimiento");
	for (const std::string& input : definition.input_columns) {
		if (std::none_of(columns.begin(), columns.end(), [&](const data::Column& c) { return c.id == input; }))
			return fail("Columna de entrada desconocida: " + input);
	}
	// `owner` can be dereferenced here: when the column exists, the earlier check has let through
	// only a definition that is already stored. Moving that check below this line would break the
	// guarantee.
	if (output != columns.end() && (output->name != definition.name || owner->output_kind != definition.output_kind))
		return fail("Conserva el nombre y tipo de la columna existente, o crea un enriquecimiento nuevo");
	const bool is_new = owner == existing.end();
	MV_RETURN_IF_ERROR(session.engine()->save_definition(definition));
	// Only a definition added by this call is taken out again on failure. Deleting an edited one
	// would lose an enrichment that existed before the call.
	if (Status prepared = ensure_output(session, definition); !prepared) {
		if (is_new) (void)session.engine()->delete_definition(definition.id);
		return fail("No se pudo preparar la columna de resultados: " + prepared.error().message);
	}
	return save_project_copy(session, true);
}

Status delete_enrichment(Session& session, const std::string& enrichment_id) {
	MV_RETURN_IF_ERROR(session.engine()->delete_definition(enrichment_id));
	return save_project_copy(session, false);
}

Result<std::vector<enrichment::Cell>> get_cells(Session& session, const std::vector<CellKey>& keys) {
	return session.engine()->get_cells(keys);
}

Result<std::vector<enrichment::Cell>> get_cell_history(Session& session, const CellKey& key) {
	return session.engine()->history(key);
}

Result<std::vector<enrichment::RunStatus>> list_runs(Session& session) { return session.engine()->list_runs(); }

// `definitions` serves only the scope made of cells, which names output columns; the other scopes
// carry enrichment ids, used as given.
Result<std::vector<CellKey>> scope_cells(Session& session, const wire::Scope& scope,
                                         const std::vector<Definition>& definitions) {
	if (const auto* cells = std::get_if<wire::CellsScope>(&scope)) {
		std::vector<CellKey> keys;
		keys.reserve(cells->cells.size());
		for (const wire::ScopeCell& cell : cells->cells) {
			auto owner = std::find_if(definitions.begin(), definitions.end(),
			                          [&](const Definition& d) { return d.output_column == cell.column_id; });
			// One column that no definition writes to fails the whole scope, so no partial list of
			// keys is returned.
			if (owner == definitions.end()) return fail("La columna " + cell.column_id + " no es un enriquecimiento");
			keys.push_back(CellKey{cell.row_id, owner->id});
		}
		return keys;
	}
	if (const auto* rows = std::get_if<wire::RowsScope>(&scope)) return keys_of(rows->row_ids, rows->enrichment_ids);
	if (const auto* filtered = std::get_if<wire::FilteredScope>(&scope)) {
		MV_ASSIGN_OR_RETURN(std::vector<std::string> rows, scope_rows(session, filtered->filters));
		return keys_of(rows, filtered->enrichment_ids);
	}
	// The three earlier tests leave only this alternative. One added to the scope type needs its
	// own branch above, or std::get throws std::bad_variant_access.
	const auto& all = std::get<wire::AllScope>(scope);
	MV_ASSIGN_OR_RETURN(std::vector<std::string> rows, scope_rows(session, {}));
	return keys_of(rows, all.enrichment_ids);
}

Result<enrichment::RunPlan> plan_run(AppService& service, std::shared_ptr<Session> session,
                                     const wire::RunRequest& request) {
	MV_ASSIGN_OR_RETURN(std::vector<Definition> definitions, session->engine()->list_definitions());
	MV_ASSIGN_OR_RETURN(std::vector<CellKey> keys, scope_cells(*session, request.scope, definitions));
	const std::uint64_t concurrency = request.concurrency.value_or(kDefaultConcurrency);
	// An absent limit becomes 1,000, and a requested 250,000 is lowered to 100,000 without an
	// error.
	const std::uint64_t max_calls = std::min(request.max_calls.value_or(kDefaultMaxCalls), kMaxCallsCeiling);
	MV_ASSIGN_OR_RETURN(enrichment::RunPlan plan,
	                    session->engine()->plan(keys, request.mode, request.include_prerequisites,
	                                            request.include_dependents, concurrency, max_calls));
	// Ties the plan's id to its session, which is how start_run's wrapper finds the session from
	// the id alone. If this fails, the plan is not returned.
	MV_RETURN_IF_ERROR(service.remember_plan(plan.id, session));
	return plan;
}

Result<enrichment::RunStatus> start_run(std::shared_ptr<Session> session, const std::string& plan_id) {
	MV_ASSIGN_OR_RETURN(enrichment::RunStatus status, session->engine()->start(plan_id));
	// The plan's id is also the run's id. The status returned was taken before the launch, so it
	// shows none of the worker's progress.
	MV_RETURN_IF_ERROR(launch_or_pause(session, plan_id));
	return status;
}

Result<enrichment::RunStatus> get_run_status(Session& session, const std::string& run_id) {
	return session.engine()->status(run_id);
}

Status pause_run(Session& session, const std::string& run_id) {
	return session.engine()->set_run_state(run_id, enrichment::JobState::Paused);
}

Status resume_run(std::shared_ptr<Session> session, const std::string& run_id) {
	// Running is set before the launch so that, if the launch fails, the Paused written by
	// launch_or_pause is the last state and not overwritten.
	MV_RETURN_IF_ERROR(session->engine()->set_run_state(run_id, enrichment::JobState::Running));
	return launch_or_pause(session, run_id);
}

Status cancel_run(Session& session, const std::string& run_id) {
	return session.engine()->set_run_state(run_id, enrichment::JobState::Cancelled);
}

} // namespace murvanto::app::enrichment_commands
