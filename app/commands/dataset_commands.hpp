#pragma once
// The bodies of the commands that open, describe, page, summarise and
// remember a dataset. Each runs on a blocking worker; the wrappers
// (dataset_wrappers.cpp) have decoded the arguments and found the session.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/frame/front_door.hpp"
#include "app/service/service.hpp"
#include "app/wire/wire_dataset.hpp"
#include "common/error.hpp"
#include "data/reads/page.hpp"
#include "data/project/project_file.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

// A web address: "http://" or "https://" at the very start, in any letter case.
bool is_remote_source(std::string_view path);

namespace dataset {

// `open_dataset` for a local path: "selected" with the file's size, then the
// service's open, every phase sent as "dataset-open-progress" when the caller
// gave a request id.
Result<data::DatasetInfo> open_local(AppService& service, const std::shared_ptr<EventSink>& events,
                                     const std::string& path, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& request_id);
// `open_dataset` for a web address, and `import_dataset_url`: the remote
// import, its progress sent as records with their byte counts.
Result<data::DatasetInfo> open_remote(AppService& service, const std::shared_ptr<EventSink>& events,
                                      const std::string& url, const std::optional<std::string>& request_id);

Result<std::vector<std::string>> list_sheets(AppService& service, const std::string& path);
Result<data::DatasetInfo> get_dataset(Session& session);
Result<wire::DatasetStorage> dataset_storage(Session& session);
// The JSON value in `path`, or null when there is no such file.
Result<Json> get_last_source(const std::filesystem::path& path);
Result<data::Page> query_page(Session& session, const data::PageRequest& request);
Result<data::DistributionResult> get_distributions(Session& session, const wire::DistributionRequest& request);
// The saved view, or null when none is stored.
Result<Json> load_view(Session& session);
// The largest view a save accepts, as compact JSON text.
inline constexpr std::size_t kMaxSavedViewBytes = 4u << 20;
inline constexpr std::string_view kSavedViewTooLarge =
    "La vista es demasiado grande para guardarla: su texto supera 4 MiB.";
Result<data::ProjectSave> save_view(Session& session, Json view);

} // namespace dataset
} // namespace murvanto::app
