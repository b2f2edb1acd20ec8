#pragma once
// A URL typed by the user turned into an open dataset: a Parquet file read in
// place when its server can be trusted for range reads, otherwise the file
// downloaded into the application's storage ("remote-sources") and opened
// as a local file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/open_dataset.hpp"
#include "app/service/service.hpp"
#include "common/error.hpp"
#include "common/http/client.hpp"
#include "common/url/url.hpp"
#include "data/store/dataset_info.hpp"

namespace murvanto::app::remote_sources {

inline constexpr std::uint64_t kDownloadCap = 8ull << 30;
inline constexpr std::string_view kSourcesFolder = "remote-sources";

// "http://" or "https://" at the very start, ASCII case ignored, no trimming.
bool is_remote_source(std::string_view text);

// Checks, in-place attempt, download and open; `progress` hears "inspect",
// then the in-place phases or the "download" reports and the local phases.
Result<data::DatasetInfo> import_source(AppService& service, std::string_view url_text,
                                        const ProgressCallback& progress);

// "csv", "xlsx", "sav" or "parquet" from a name's extension, any case.
std::optional<std::string> kind_from_name(std::string_view name);
// The kind of a media type (exact, parameters dropped) per the table of
// known types.
std::optional<std::string> kind_from_content_type(std::string_view value);
// The first filename= of a Content-Disposition whose kind is known.
std::optional<std::string> kind_from_disposition(std::string_view value);
// ASCII letters, digits, '_' and '-' of the last segment before its last
// '.', at most 100; "dataset" when none is left.
std::string safe_file_stem(std::string_view last_segment);
// The last path segment as written, none without segments.
std::optional<std::string> last_segment(const url::Url& url);

// Empty to follow; otherwise the reason for refusing. `requested` holds every
// URL of the chain so far, the first one included.
std::string redirect_policy(const std::vector<url::Url>& requested, const url::Url& target);

struct Download {
	std::filesystem::path file;
	std::filesystem::path folder;
};
// Streams the body into a new folder under `projects_dir`/remote-sources;
// nothing is left behind on failure.
Result<Download> download_source(http::Response& response, const url::Url& final_url,
                                 const std::filesystem::path& projects_dir, const std::string& kind,
                                 const ProgressCallback& progress, std::uint64_t cap = kDownloadCap);

} // namespace murvanto::app::remote_sources
