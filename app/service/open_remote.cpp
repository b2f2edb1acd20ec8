// The service's open of a remote Parquet file read in place. Remote opens
// run one at a time, all of them held as one source (two addresses may
// lead to the same file), beside the opens of local files; a session whose
// remote file changed stays as it is (stale, with its id) while the URL
// opens anew as another dataset.
#include <vector>

#include "app/service/open_dataset.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

inline constexpr std::string_view kNoRemoteExtension =
    "No está disponible la extensión Parquet remota de esta instalación.";

Result<data::DatasetInfo> AppService::open_remote_parquet(const std::string& url, const PhaseCallback& progress) {
	if (!extension_path_) return fail(std::string(kNoRemoteExtension));
	OpeningSources::Held opening = opening_.hold("remote");
	std::vector<std::shared_ptr<Session>> open_sessions;
	{
		MV_ASSIGN_OR_RETURN(auto sessions, lock_store(sessions_));
		for (const auto& [id, session] : *sessions) open_sessions.push_back(session);
	}
	for (const auto& session : open_sessions) {
		// Remote stores are never released: a released slot is a local file,
		// and is not reopened only to be compared.
		auto store = session->store()->lock();
		if (!store || !**store || !(**store)->is_remote()) continue;
		if ((**store)->info().source_path != url) continue;
		auto checked = (**store)->check_source();
		if (!checked) {
			if (checked.error().kind == ErrorKind::SourceChanged) continue;
			return fail(checked.error());
		}
		data::DatasetInfo info = (**store)->info();
		MV_RETURN_IF_ERROR(remember_last_source(info));
		progress("ready");
		return info;
	}
	MV_ASSIGN_OR_RETURN(std::unique_ptr<data::DataStore> store,
	                    data::DataStore::open_remote_parquet_with_progress(url, storage_dir_, *extension_path_,
	                                                                       progress));
	return register_store(std::move(store), progress, nullptr);
}

} // namespace murvanto::app
