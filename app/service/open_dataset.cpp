// The service's opens: finding the session of a file that is already open,
// opening the dataset store otherwise, and building its session (engine,
// result columns, saved runs). An open holds its file for its whole length,
// the store's import included, so two opens of one file never race to
// register the same dataset, while another file's open goes on meanwhile;
// the session map is held only to list the sessions and to enter one.
#include "app/service/open_dataset.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "app/service/data_adapter.hpp"
#include "app/service/keychain.hpp"
#include "app/wire/wire_dataset.hpp"
#include "common/atomic_file.hpp"
#include "common/crash_points.hpp"
#include "common/text.hpp"
#include "data/db/database.hpp"
#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/provider/multi_provider.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::app {

namespace fs = std::filesystem;

// ---- progress ---------------------------------------------------------------------

Json progress_payload(const OpenProgress& progress, const std::string& request_id) {
	Json out = Json::object();
	out["phase"] = progress.phase;
	if (progress.received_bytes) out["receivedBytes"] = *progress.received_bytes;
	if (progress.total_bytes) out["totalBytes"] = *progress.total_bytes;
	out["requestId"] = request_id;
	return out;
}

namespace {

void send_progress(EventSink& events, const Json& payload) {
	try {
		events.emit(std::string(kOpenProgressEvent), payload);
	} catch (...) {
		// An event that cannot be delivered never fails the open.
	}
}

} // namespace

PhaseCallback phase_sender(std::shared_ptr<EventSink> events, std::optional<std::string> request_id) {
	if (!events || !request_id) return silent_progress();
	return [events = std::move(events), request_id = std::move(*request_id)](std::string_view phase) {
		send_progress(*events, progress_payload(OpenProgress{std::string(phase), {}, {}}, request_id));
	};
}

ProgressCallback record_sender(std::shared_ptr<EventSink> events, std::optional<std::string> request_id) {
	if (!events || !request_id) return [](OpenProgress) {};
	return [events = std::move(events), request_id = std::move(*request_id)](OpenProgress progress) {
		send_progress(*events, progress_payload(progress, request_id));
	};
}

PhaseCallback phase_to_record(ProgressCallback records) {
	return [records = std::move(records)](std::string_view phase) { records(OpenProgress{std::string(phase), {}, {}}); };
}

PhaseCallback silent_progress() {
	return [](std::string_view) {};
}

// ---- the session's engine -----------------------------------------------------------

Result<std::shared_ptr<enrichment::Provider>> make_session_provider(const fs::path& storage_dir) {
	MV_ASSIGN_OR_RETURN(auto provider, enrichment::provider::MultiProvider::create(storage_dir / kSettingsFile));
	return std::shared_ptr<enrichment::Provider>(std::move(provider));
}

Status ensure_output(Session& session, const enrichment::Definition& definition) {
	auto kind = wire::read_variable_kind(Json(definition.output_kind));
	if (!kind) return fail(Error::json(kind.error()));
	data::Column column;
	column.id = definition.output_column;
	column.name = definition.name;
	column.kind = *kind;
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	return (*store)->ensure_result_column(std::move(column));
}

// ---- opening --------------------------------------------------------------------

Status AppService::remember_last_source(const data::DatasetInfo& info) const {
	std::lock_guard<std::mutex> writing(last_source_);
	std::string text = "{\"path\":";
	append_json_string(text, info.source_path);
	text += ",\"sheet\":";
	if (info.sheet) {
		append_json_string(text, *info.sheet);
	} else {
		text += "null";
	}
	text += '}';
	return write_file_via(storage_dir_ / kLastSourceTemporary, storage_dir_ / kLastSourceFile, text);
}

Result<data::DatasetInfo> AppService::open_with_progress(const std::string& path,
                                                         const std::optional<std::string>& sheet,
                                                         const PhaseCallback& progress) {
	// A NUL would cut the name short in every system call below, and another
	// file would be opened under this name.
	MV_RETURN_IF_ERROR(data::check_path_text(path));
	// The permission and the canonical path come first, so the permission
	// store's lock is never held together with the hold on the file or the map.
	MV_ASSIGN_OR_RETURN(std::shared_ptr<SourceAccess> access, file_access_.access(path, false));
	std::error_code error;
	fs::path canonical = fs::canonical(fs::path(access->path), error);
	if (error) return fail(Error::io(os_error_text(error.value())));
	const std::string canonical_text = utf8_lossy(canonical.native());

	// Opens of this file run one at a time, so the search, the import and
	// the registration of one never interleave with another's. Every sheet
	// of a workbook is held as one: a workbook opened without a sheet opens
	// its first, the dataset of that sheet named. Opens of other files, and
	// other commands, only meet the session map, which is held briefly.
	OpeningSources::Held opening = opening_.hold("file:" + canonical.native());
	std::vector<std::shared_ptr<Session>> open_sessions;
	{
		MV_ASSIGN_OR_RETURN(auto sessions, lock_store(sessions_));
		open_sessions.reserve(sessions->size());
		for (const auto& [id, session] : *sessions) open_sessions.push_back(session);
	}
	// Every session of this file and sheet, in the map's order: after a
	// change there is a stale one beside the newer one.
	std::vector<std::shared_ptr<Session>> matches;
	for (const auto& session : open_sessions) {
		auto store = session->store()->lock();
		if (!store) continue;
		// A released store is compared by what it kept, without reopening it.
		std::optional<StoreSlot::Kept> kept;
		if (!**store) kept = session->store()->kept();
		if (!**store && !kept) continue;
		const data::DatasetInfo& info = **store ? (**store)->info() : kept->info;
		if (info.source_path == canonical_text && info.sheet == sheet) matches.push_back(session);
	}
	if (!matches.empty()) progress("prepare");
	for (const auto& matched : matches) {
		auto store = lock_store(*matched->store());
		// A released store whose source changed is not reopened: stale too.
		if (!store && !matched->store()->is_poisoned()) continue;
		if (!store) return fail(store.error());
		if (!(**store)->check_source()) {
			// Changed since it was opened: the stale session keeps its id.
			// The search goes on rather than opening the store again, since
			// a newer session of the file may hold the very database the new
			// store would open a second time.
			continue;
		}
		data::DatasetInfo info = (**store)->info();
		MV_RETURN_IF_ERROR(remember_last_source(info));
		progress("ready");
		return info;
	}
	MV_ASSIGN_OR_RETURN(std::unique_ptr<data::DataStore> store,
	                    data::DataStore::open_with_progress(canonical.native(), sheet, storage_dir_, progress));
	return register_store(std::move(store), progress, std::move(access));
}

namespace {

// The description once the session is built: its result columns and the
// notice of what an edited source carried over are in it by then.
Result<data::DatasetInfo> built_info(Session& session) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	return (*store)->info();
}

// The open answers with its notice; it is forgotten once the page has shown
// it (`Session::notice_shown`). An answer while the program closes reaches no
// window: the notice is kept for the next open then.
void notice_said(Session& session) {
	if (data::db::statements_stopped()) return;
	session.notice_answered();
}

} // namespace

// What an open carried over is said once, whole: forgotten here, when the page
// reads the view right before it shows the notice, not when the open answers,
// since a window closed in between (the page still reading the project, its
// saves settling) would never show it. A notice whose first part cannot be
// forgotten is said again whole at the next open.
//
// The dataset's store is let go before the engine's store lock is asked for:
// a run's resume, start or tick holds the engine's lock while it reads the
// dataset, so holding the dataset meanwhile would leave each waiting for the
// other for good (the reopened file's first read of its view beside a resume
// of the run it carried over).
void Session::notice_shown() {
	if (!notice_answered_.load() || data::db::statements_stopped()) return;
	if (!notice_answered_.exchange(false)) return;
	{
		auto store = lock_store(*store_);
		if (!store || !(**store)->forget_shown_notice()) return;
		crash_point("shown notice forgotten");
	}
	(void)engine_->forget_shown_carry();
}

Result<data::DatasetInfo> AppService::register_store(std::unique_ptr<data::DataStore> store,
                                                     const PhaseCallback& progress,
                                                     std::shared_ptr<SourceAccess> access) {
	data::DatasetInfo info = store->info();
	std::shared_ptr<Session> open;
	{
		MV_ASSIGN_OR_RETURN(auto sessions, lock_store(sessions_));
		if (auto found = sessions->find(info.id); found != sessions->end()) open = found->second;
	}
	if (open) {
		store.reset();
		return answer_open(*open, progress);
	}
	// Only opens enter sessions, and the hold on the source keeps those of
	// one dataset apart (its id is derived from the source's path): the id
	// is still free when the session is entered.
	MV_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, build_session(std::move(store), info, progress,
	                                                                    std::move(access)));
	MV_ASSIGN_OR_RETURN(info, built_info(*session));
	{
		MV_ASSIGN_OR_RETURN(auto sessions, lock_store(sessions_));
		sessions->emplace(info.id, session);
	}
	shelve(session);
	MV_RETURN_IF_ERROR(remember_last_source(info));
	notice_said(*session);
	progress("ready");
	return info;
}

Result<data::DatasetInfo> AppService::attach_store(std::unique_ptr<data::DataStore> store, SessionMap& sessions,
                                                   const PhaseCallback& progress,
                                                   std::shared_ptr<SourceAccess> access) {
	data::DatasetInfo info = store->info();
	if (auto open = sessions.find(info.id); open != sessions.end()) return answer_open(*open->second, progress);
	MV_ASSIGN_OR_RETURN(std::shared_ptr<Session> session, build_session(std::move(store), info, progress,
	                                                                    std::move(access)));
	MV_ASSIGN_OR_RETURN(info, built_info(*session));
	sessions.emplace(info.id, session);
	shelve(session);
	MV_RETURN_IF_ERROR(remember_last_source(info));
	notice_said(*session);
	progress("ready");
	return info;
}

void AppService::shelve(const std::shared_ptr<Session>& session) {
	// Shelved only once registered: a store on the shelf may be released
	// whenever nobody holds it, and one released while its session is still
	// being built would come back without what this opening carried over.
	if (session->store()->releasable()) stores_->add(session->store());
	stores_->trim(session->store().get());
}

Result<data::DatasetInfo> AppService::answer_open(Session& open, const PhaseCallback& progress) {
	// The same dataset reached by another road: the open session answers.
	data::DatasetInfo current;
	{
		MV_ASSIGN_OR_RETURN(auto existing, lock_store(*open.store()));
		current = (*existing)->info();
	}
	MV_RETURN_IF_ERROR(remember_last_source(current));
	progress("ready");
	return current;
}

namespace {

constexpr const char* kCarryFailed =
    "No se pudo copiar el trabajo de enriquecimiento del archivo anterior, que se conserva sin cambios: ";
constexpr const char* kSkippedDefinitions =
    " No se copiaron los enriquecimientos cuya columna de resultados tiene ahora el nombre de una columna del "
    "archivo (siguen en el archivo anterior): ";
constexpr const char* kSettleFailed =
    "No se pudieron revisar las celdas copiadas del archivo anterior; el próximo plan las vuelve a pedir: ";

std::string counted(uint64_t count, const char* one, const char* many) {
	return std::to_string(count) + " " + (count == 1 ? one : many);
}

// What the notice of an edited source's opening says of its enrichment work.
std::string carried_sentence(const enrichment::CarryOverSummary& summary) {
	const uint64_t cells = summary.current + summary.stale + summary.blocked;
	std::string out = "Del conjunto anterior se copiaron " +
	                  counted(summary.definitions, "enriquecimiento", "enriquecimientos") + " y " +
	                  counted(cells, "celda", "celdas") + " con su historial: " +
	                  counted(summary.current, "sigue respondida", "siguen respondidas") + ", " +
	                  counted(summary.stale, "quedó desactualizada", "quedaron desactualizadas") + " y " +
	                  counted(summary.blocked, "quedó bloqueada", "quedaron bloqueadas") +
	                  " porque su fila o una columna de entrada ya no existe. El próximo plan vuelve a pedir solo "
	                  "las celdas desactualizadas.";
	// Run ids are the program's bookkeeping: the user finds the paused runs in the enrichment panel.
	if (summary.paused_runs.size() == 1) {
		out += " Una ejecución quedó en pausa; reanúdala para seguir con las celdas copiadas.";
	} else if (!summary.paused_runs.empty()) {
		out += " " + std::to_string(summary.paused_runs.size()) +
		       " ejecuciones quedaron en pausa; reanúdalas para seguir con las celdas copiadas.";
	}
	if (!summary.skipped.empty()) {
		std::string ids;
		for (const auto& id : summary.skipped) ids += (ids.empty() ? "" : ", ") + id;
		out += kSkippedDefinitions + ids + ".";
	}
	return out;
}

} // namespace

Result<std::shared_ptr<Session>> AppService::build_session(std::unique_ptr<data::DataStore> store,
                                                           const data::DatasetInfo& info,
                                                           const PhaseCallback& progress,
                                                           std::shared_ptr<SourceAccess> access) {
	const bool reopenable = !store->is_remote() && is_valid_utf8(info.source_path);
	const std::vector<data::DataStore::EarlierDataset> earlier = store->earlier_datasets();
	StoreSlot::Reopen reopen{fs::path(info.source_path), info.sheet, storage_dir_, info.id, store->signature()};
	auto shared_store =
	    std::make_shared<Session::Store>(std::in_place, std::shared_ptr<data::DataStore>(std::move(store)));
	if (reopenable) shared_store->allow_release(std::move(reopen), stores_);
	fs::path job_store = storage_dir_ / (info.id + ".jobs.sqlite");
	auto adapter = std::make_shared<DataAdapter>(shared_store);
	auto credentials = std::make_shared<Keychain>();
	MV_ASSIGN_OR_RETURN(std::shared_ptr<enrichment::Provider> provider, make_session_provider(storage_dir_));
	MV_ASSIGN_OR_RETURN(std::shared_ptr<enrichment::Engine> engine,
	                    enrichment::Engine::open(job_store, std::move(adapter), std::move(credentials),
	                                             std::move(provider)));
	auto session = std::make_shared<Session>(shared_store, std::move(engine), std::move(access));

	// An edited source: the old dataset's enrichment work is copied (its own
	// store stays as it was), then checked row by row once the result
	// columns exist. Neither step fails the opening; the notice says. The
	// work is taken from the newest earlier dataset whose job store holds
	// any: an opening of a version that ended before its copy was made (its
	// store absent, or left empty) left the work in the version before.
	std::optional<enrichment::CarryOverSource> carried;
	bool unsettled_left = false;
	std::string carried_notice;
	if (!earlier.empty()) {
		enrichment::CarryOverSource source;
		source.new_row_prefix = info.id + ":";
		{
			// Source and formula columns: an output column may not be one of them.
			MV_ASSIGN_OR_RETURN(auto locked, lock_store(*session->store()));
			for (const auto& column : (*locked)->source_columns()) source.taken_columns.push_back(column.id);
			for (const auto& formula : (*locked)->derived()) source.taken_columns.push_back(formula.id);
		}
		// A copy that failed leaves the new store as it was (the copy is one
		// transaction) and sends the search further back too: a store that
		// cannot be read must not keep the work an older one holds from the
		// user. Only when no copy was made is the failure said, and the
		// earlier datasets kept for the next open to try again.
		std::optional<std::string> failed;
		bool copied_any = false;
		for (const auto& dataset : earlier) {
			source.store = storage_dir_ / (dataset.dataset_id + ".jobs.sqlite");
			if (!fs::exists(source.store)) continue;
			source.old_row_prefix = dataset.dataset_id + ":";
			source.old_revisions = dataset.revisions;
			auto copied = session->engine()->copy_carried(source);
			if (!copied && data::db::statements_stopped()) return fail(copied.error());
			if (!copied) {
				if (!failed) failed = copied.error().message;
				continue;
			}
			// A store that holds work of its own (a copy an earlier try of
			// this opening made) refuses every copy, and one that held no
			// work to copy sends the search further back.
			if (*copied) {
				copied_any = true;
				break;
			}
		}
		if (failed && !copied_any) carried_notice = kCarryFailed + *failed;
		// The copy has committed (with its mark), or there was nothing to
		// copy: the dataset no longer needs to remember the earlier one. A
		// failed copy is tried again at the next open.
		if (copied_any || !failed) {
			MV_ASSIGN_OR_RETURN(auto locked, lock_store(*session->store()));
			(void)(*locked)->forget_earlier_dataset();
		}
	}
	// The copy made just now, or one an earlier open made and did not live
	// to settle: its mark says what the settling needs, since this open no
	// longer sees the earlier dataset (its project was already carried).
	if (auto unsettled = session->engine()->unsettled_carry(); !unsettled) {
		carried_notice = kSettleFailed + unsettled.error().message;
	} else if (*unsettled) {
		enrichment::CarryOverSource source;
		source.new_row_prefix = info.id + ":";
		source.old_revisions = std::move((*unsettled)->old_revisions);
		carried = std::move(source);
	} else if (auto unshown = session->engine()->unshown_carry(); unshown && *unshown) {
		// Settled by an open that ended before it answered: said now.
		carried_notice = carried_sentence(**unshown);
	}

	MV_ASSIGN_OR_RETURN(std::vector<enrichment::Definition> definitions, session->engine()->list_definitions());
	for (const auto& definition : definitions) MV_RETURN_IF_ERROR(ensure_output(*session, definition));
	if (carried) {
		{
			MV_ASSIGN_OR_RETURN(auto locked, lock_store(*session->store()));
			const data::DatasetInfo& now = (*locked)->info();
			carried->row_count = now.row_count.value_or(0);
			for (const auto& column : now.columns) carried->columns.push_back(column.id);
		}
		auto settled = session->engine()->settle_carried(*carried);
		// The program is closing: the copy stays to settle at the next open,
		// and this one ends now rather than hold the closing up.
		if (!settled && data::db::statements_stopped()) return fail(settled.error());
		if (settled) {
			carried_notice = carried_sentence(*settled);
		} else if (settled.error().kind == ErrorKind::SourceChanged) {
			carried_notice = settled.error().message;
		} else {
			carried_notice = kSettleFailed + settled.error().message;
		}
		unsettled_left = !settled;
	}
	if (!carried_notice.empty()) {
		MV_ASSIGN_OR_RETURN(auto locked, lock_store(*session->store()));
		(*locked)->add_notice(carried_notice);
	}
	// A process that ended between a dataset's write and the job store's can
	// leave a stored answer out of the table: it is put back from the store.
	// A failure leaves the table as it is, for the next open to try again.
	// Copied cells not settled yet are not this dataset's answers so far.
	if (!unsettled_left) (void)session->engine()->repair_results();
	progress("restore");

	// Saved runs become reachable by their ids; none is restarted here (the
	// job store's recovery has already settled runs left running).
	MV_ASSIGN_OR_RETURN(std::vector<enrichment::RunStatus> runs, session->engine()->list_runs());
	for (auto& run : runs) MV_RETURN_IF_ERROR(remember_plan(std::move(run.id), session));
	return session;
}

} // namespace murvanto::app
