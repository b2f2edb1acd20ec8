#include "app/commands/dataset_commands.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/commands/data_folder_errors.hpp"
#include "app/service/open_dataset.hpp"
#include "app/service/remote_sources.hpp"
#include "common/text.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

namespace fs = std::filesystem;

bool is_remote_source(std::string_view path) { return remote_sources::is_remote_source(path); }

namespace dataset {

namespace {

// The file's size, or nothing when its status cannot be read.
std::optional<std::uint64_t> file_size_of(const std::string& path) {
	struct stat status {};
	if (::stat(path.c_str(), &status) != 0) return std::nullopt;
	return static_cast<std::uint64_t>(status.st_size);
}

std::uint64_t size_or_zero(const fs::path& path) {
	auto size = file_size_of(path.native());
	return size ? *size : 0;
}

Result<std::string> read_whole_file(const fs::path& path) {
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	std::string out;
	char buffer[8192];
	for (;;) {
		ssize_t got = ::read(fd, buffer, sizeof buffer);
		if (got < 0) {
			if (errno == EINTR) continue;
			int err = errno;
			::close(fd);
			return fail(Error::from_errno(err));
		}
		if (got == 0) break;
		out.append(buffer, static_cast<std::size_t>(got));
	}
	::close(fd);
	return out;
}

// An opening writes only in the data folder (the dataset's database, its
// scratch copies, a download): a failure to write there is said plainly.
Error in_data_folder_words(const AppService& service, Error error) {
	return data_folder::in_plain_words(std::move(error), data_folder::kNoRoomToOpen, {service.storage_dir()});
}

} // namespace

Result<data::DatasetInfo> open_local(AppService& service, const std::shared_ptr<EventSink>& events,
                                     const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& request_id) {
	// Refused access sends no event at all.
	MV_ASSIGN_OR_RETURN(std::shared_ptr<SourceAccess> access, service.file_access().access(path, false));
	if (request_id && events) {
		Json selected = progress_payload(OpenProgress{"selected", {}, {}}, *request_id);
		auto size = file_size_of(access->path);
		selected["sourceBytes"] = size ? Json(*size) : Json(nullptr);
		try {
			events->emit(std::string(kOpenProgressEvent), selected);
		} catch (...) {
			// Not delivered: the open goes on.
		}
	}
	// This body's share of the access ends with it; the session keeps its own.
	auto opened = service.open_with_progress(access->path, sheet, phase_sender(events, request_id));
	if (!opened) return fail(in_data_folder_words(service, std::move(opened).error()));
	return opened;
}

Result<data::DatasetInfo> open_remote(AppService& service, const std::shared_ptr<EventSink>& events,
                                      const std::string& url, const std::optional<std::string>& request_id) {
	auto opened = remote_sources::import_source(service, url, record_sender(events, request_id));
	if (!opened) return fail(in_data_folder_words(service, std::move(opened).error()));
	return opened;
}

Result<std::vector<std::string>> list_sheets(AppService& service, const std::string& path) {
	MV_ASSIGN_OR_RETURN(std::shared_ptr<SourceAccess> access, service.file_access().access(path, false));
	return data::DataStore::list_sheets(fs::path(access->path));
}

namespace {

// A released store whose source has changed since is not reopened; what it
// kept still describes the dataset, as the open store of a stale session does.
std::optional<StoreSlot::Kept> kept_when_stale(Session& session, const Error& error) {
	if (error.kind != ErrorKind::SourceChanged) return std::nullopt;
	return session.store()->kept();
}

} // namespace

Result<data::DatasetInfo> get_dataset(Session& session) {
	auto store = lock_store(*session.store());
	if (!store) {
		if (auto kept = kept_when_stale(session, store.error())) return kept->info;
		return fail(store.error());
	}
	return (**store)->info();
}

Result<wire::DatasetStorage> dataset_storage(Session& session) {
	auto store = lock_store(*session.store());
	std::optional<StoreSlot::Kept> kept;
	if (!store) {
		kept = kept_when_stale(session, store.error());
		if (!kept) return fail(store.error());
	}
	wire::DatasetStorage out;
	// The size recorded at opening: the source is not measured again.
	out.source_bytes = kept ? kept->source_bytes : (**store)->signature().bytes;
	fs::path database = kept ? kept->database_path : (**store)->database_path();
	fs::path wal = database;
	wal += ".wal";
	out.cache_bytes = size_or_zero(database) + size_or_zero(wal);
	return out;
}

Result<Json> get_last_source(const fs::path& path) {
	struct stat status {};
	if (::stat(path.c_str(), &status) != 0) return Json(nullptr);
	MV_ASSIGN_OR_RETURN(std::string text, read_whole_file(path));
	return parse_json_strict(text);
}

Result<data::Page> query_page(Session& session, const data::PageRequest& request) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	return (*store)->query_page(request);
}

Result<data::DistributionResult> get_distributions(Session& session, const wire::DistributionRequest& request) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	data::DistributionOptions options{request.sampling, request.statistics};
	return (*store)->distributions_with_options(request.columns, request.filters, options);
}

Result<Json> load_view(Session& session) {
	Result<std::optional<Json>> view = [&]() -> Result<std::optional<Json>> {
		MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
		return (*store)->load_view();
	}();
	// The page reads the view of a dataset it opened right before it shows
	// the open's notice, which it shows whether the view could be read or not.
	session.notice_shown();
	if (!view) return std::unexpected(std::move(view.error()));
	return *view ? std::move(**view) : Json(nullptr);
}

Result<data::ProjectSave> save_view(Session& session, Json view) {
	// Measured before the store is taken: a view that large would be
	// pretty-printed into the project file on every page change.
	if (to_compact_json(view).size() > kMaxSavedViewBytes) return fail(std::string(kSavedViewTooLarge));
	// The store is held only for the checks; the file is written after it is
	// let go, so the page read that follows every page change does not wait
	// for the write. Writes of the dataset's project keep the order in which
	// they were prepared.
	std::optional<data::ViewSave> save;
	{
		MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
		MV_ASSIGN_OR_RETURN(data::ViewSave prepared, (*store)->prepare_view_save(std::move(view)));
		save.emplace(std::move(prepared));
	}
	return std::move(*save).write();
}

} // namespace dataset
} // namespace murvanto::app
