#include "app/commands/workspace_commands.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "app/commands/data_folder_errors.hpp"
#include "app/commands/query_folders.hpp"
#include "app/service/open_dataset.hpp"
#include "common/text.hpp"
#include "data/reads/export.hpp"
#include "data/store/store.hpp"
#include "data/workspace/query.hpp"

namespace fs = std::filesystem;

namespace murvanto::app::workspace_commands {
namespace {

std::atomic<std::uint64_t> next_sequence{0};

Status check_name(std::string_view trimmed) {
	if (trimmed.empty() || trimmed.size() > kMaxNameBytes || !plain_name_characters(trimmed) || trimmed == "." ||
	    trimmed == "..") {
		return fail(std::string(kBadResultName));
	}
	return {};
}

Result<std::string> folder_name() {
	const auto since = std::chrono::system_clock::now().time_since_epoch();
	const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
	if (nanos < 0) return fail(Error::io("second time provided was later than self"));
	return std::to_string(nanos) + "-" + std::to_string(next_sequence.fetch_add(1));
}

Status make_folder(const fs::path& path, bool parents) {
	std::error_code error;
	if (parents) {
		fs::create_directories(path, error);
	} else if (!fs::create_directory(path, error) && !error) {
		error = std::make_error_code(std::errc::file_exists);
	}
	if (error) return fail(Error::io(error.message() + " (os error " + std::to_string(error.value()) + ")"));
	return {};
}

// Its entry of "query.json": the dataset as it stood when the query was
// checked, or when it was copied for the query to read.
Json described(const QuerySource& source, const data::DatasetInfo& info, bool read) {
	return Json{{"alias", source.alias},
	            {"datasetId", info.id},
	            {"revision", info.revision},
	            {"path", info.source_path},
	            {"sheet", info.sheet ? Json(*info.sheet) : Json(nullptr)},
	            {"read", read}};
}

// A source's description, under its store's lock.
Result<data::DatasetInfo> describe(AppService& service, const QuerySource& source) {
	MV_ASSIGN_OR_RETURN(auto session, service.session(source.dataset_id));
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session->store()));
	return (*store)->info();
}

// One source exported under its store's lock, and its entry of "query.json".
Result<Json> export_source(AppService& service, const QuerySource& source, const fs::path& file) {
	MV_ASSIGN_OR_RETURN(auto session, service.session(source.dataset_id));
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session->store()));
	const data::DatasetInfo info = (*store)->info();
	data::ExportRequest request;
	request.path = file.native();
	request.format = data::ExportFormat::Parquet;
	for (const auto& column : info.columns) request.columns.push_back(column.id);
	auto written = (*store)->export_dataset(request);
	if (!written) {
		// The query cannot run without this copy: to the user, it is the query that needs the memory.
		if (written.error().message == data::kExportNeedsMemory) {
			return fail(std::string(data::workspace::kQueryOutOfMemory));
		}
		return fail(std::move(written).error());
	}
	return described(source, info, true);
}

Status write_description(const fs::path& path, const Json& description) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	if (!out) return fail(Error::from_errno(errno));
	out << description.dump(2);
	out.close();
	if (!out) return fail(Error::from_errno(errno ? errno : EIO));
	return {};
}

} // namespace

bool plain_name_characters(std::string_view name) {
	for (std::size_t i = 0; i < name.size(); ++i) {
		const auto c = static_cast<unsigned char>(name[i]);
		if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ':') return false;
		// U+0080 to U+009F, the second control block, as UTF-8.
		if (c == 0xC2 && i + 1 < name.size()) {
			const auto next = static_cast<unsigned char>(name[i + 1]);
			if (next >= 0x80 && next <= 0x9F) return false;
		}
	}
	return true;
}

namespace {

Result<data::DatasetInfo> make_result(AppService& service, const QueryRequest& request, const std::string& name,
                                      const fs::path& results) {
	MV_ASSIGN_OR_RETURN(const std::string folder_id, folder_name());
	MV_RETURN_IF_ERROR(make_folder(results, true));
	// What a program killed during a query left goes before this one starts.
	(void)query_folders::remove_leftovers(results);
	// Held from before its copies exist; removed with them on any failure.
	MV_ASSIGN_OR_RETURN(query_folders::HeldFolder folder, query_folders::HeldFolder::create(results / folder_id));
	const fs::path scratch = folder.path() / kScratchFolder;
	MV_RETURN_IF_ERROR(make_folder(scratch, false));

	// The dialog offers every open tab: the query is checked against their
	// schemas first, and only the sources it reads are copied, so that a
	// wide tab it does not name costs nothing and a mistyped query is
	// answered before any copy.
	std::vector<data::workspace::Table> tables;
	Json entries = Json::array();
	for (const auto& source : request.sources) {
		MV_ASSIGN_OR_RETURN(const data::DatasetInfo info, describe(service, source));
		tables.push_back({source.alias, info.columns});
		entries.push_back(described(source, info, false));
	}
	MV_ASSIGN_OR_RETURN(std::vector<std::size_t> read, data::workspace::tables_read(tables, request.sql, scratch));
	// A query that reads no table (SELECT 1) still runs over one copy.
	if (read.empty()) read.push_back(0);

	std::vector<data::workspace::Source> sources;
	for (const std::size_t i : read) {
		const fs::path file = scratch / ("source-" + std::to_string(i) + ".parquet");
		MV_ASSIGN_OR_RETURN(entries[i], export_source(service, request.sources[i], file));
		sources.push_back({request.sources[i].alias, file});
	}

	const fs::path result_file = folder.path() / (name + ".parquet");
	MV_RETURN_IF_ERROR(data::workspace::materialize_query(sources, request.sql, result_file, scratch));
	MV_RETURN_IF_ERROR(write_description(
	    folder.path() / kDescriptionFile,
	    Json{{"formatVersion", 1}, {"name", name}, {"sql", request.sql}, {"sources", std::move(entries)}}));

	MV_ASSIGN_OR_RETURN(data::DatasetInfo info, service.open_with_progress(result_file.native(), std::nullopt,
	                                                                      silent_progress()));
	// The scratch copies go whatever the outcome; the folder stays only now.
	folder.keep();
	return info;
}

} // namespace

Result<data::DatasetInfo> create_result(AppService& service, const QueryRequest& request) {
	if (request.sources.empty() || request.sources.size() > data::workspace::kMaxSources) {
		return fail(std::string(data::workspace::kSourceCount));
	}
	const std::string name(trim_white_space(request.name));
	MV_RETURN_IF_ERROR(check_name(name));
	const fs::path results = service.storage_dir() / kResultsFolder;
	auto made = make_result(service, request, name, results);
	// A query writes only in the data folder: its copies, its work database and its result.
	if (!made) {
		return fail(data_folder::in_plain_words(std::move(made).error(), kNoRoom, {service.storage_dir(), results}));
	}
	return made;
}

} // namespace murvanto::app::workspace_commands
