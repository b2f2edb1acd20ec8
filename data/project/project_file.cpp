#include "data/project/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <set>

#include "common/atomic_file.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/store/store.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

using u128 = unsigned __int128;
constexpr u128 kU128Max = ~u128{0};

// Parses project text, refusing a key given twice in a record while letting
// the free-form members (columnTypes, view, enrichments) keep their last value.
Result<Json> parse_project_text(std::string_view text) {
	return parse_json_strict(text, {"columnTypes", "view", "enrichments"});
}

const json::Codec<ProjectFile>& project_codec() {
	using namespace json;
	static const auto record =
	    Record<ProjectFile>("struct ProjectFile", {.allow_array = false})
	        .required("formatVersion", &ProjectFile::format_version, u32())
	        .required("datasetId", &ProjectFile::dataset_id, text())
	        .required("source", &ProjectFile::source, signature_codec())
	        .required("columns", &ProjectFile::columns, list_of(codec_of<Column>()))
	        .defaulted("view", &ProjectFile::view, any())
	        .defaulted("enrichments", &ProjectFile::enrichments, any())
	        .defaulted("savedAtNs", &ProjectFile::saved_at_ns, nanoseconds_codec())
	        .defaulted("columnTypes", &ProjectFile::column_types, map_of(codec_of<VariableKind>()))
	        .defaulted("typeRevision", &ProjectFile::type_revision, u64())
	        .defaulted("derivedColumns", &ProjectFile::derived_columns, list_of(codec_of<DerivedDefinition>()))
	        .defaulted("resultColumns", &ProjectFile::result_columns, list_of(codec_of<Column>()));
	static const auto codec = record.codec();
	return codec;
}

} // namespace

OrderedJson to_value(const ProjectSave& save) {
	using namespace json;
	static const auto record = Record<ProjectSave>("struct ProjectSave")
	                               .required("path", &ProjectSave::path, text())
	                               .required("besideSource", &ProjectSave::beside_source, flag())
	                               .omittable("warning", &ProjectSave::warning, text());
	return record.write(save);
}

Result<ProjectFile> project_from_json(std::string_view text) {
	MV_ASSIGN_OR_RETURN(Json value, parse_project_text(text));
	return decode_value(value, project_codec());
}

Result<Json> project_to_value(const ProjectFile& project) {
	if (project.saved_at_ns > std::numeric_limits<std::uint64_t>::max()) return fail(Error::json("number out of range"));
	// The signature refuses what it cannot write first.
	MV_RETURN_IF_ERROR(signature_to_value(project.source));
	return Json(project_codec().write(project));
}

Status write_json_atomic(const fs::path& path, const Json& value) {
	std::string text;
	try {
		text = to_pretty_json(value);
	} catch (const std::exception& e) {
		return fail(Error::json(e.what()));
	}
	text += "\n";
	return write_file_atomic(path, text);
}

void append_derived_definition(std::string& out, const DerivedDefinition& definition) {
	append_compact_json(out, to_value(definition));
}

std::string derived_definitions_text(const std::vector<DerivedDefinition>& definitions) {
	std::string out = "[";
	for (size_t i = 0; i < definitions.size(); ++i) {
		if (i) out += ",";
		append_derived_definition(out, definitions[i]);
	}
	out += "]";
	return out;
}

Result<std::string> read_project_text(const fs::path& path) {
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	std::string text;
	char buffer[65536];
	while (true) {
		ssize_t got = ::read(fd, buffer, sizeof buffer);
		if (got < 0) {
			if (errno == EINTR) continue;
			const int err = errno;
			::close(fd);
			return fail(Error::from_errno(err));
		}
		if (got == 0) break;
		text.append(buffer, static_cast<size_t>(got));
	}
	::close(fd);
	return text;
}

fs::path beside_source_project_path(const fs::path& source, const std::optional<std::string>& sheet) {
	std::string name = source.filename().native();
	if (sheet) name += ".sheet-" + sha256_hex(*sheet);
	name += ".murvanto.json";
	return source.parent_path() / name;
}

// ---- DataStore: reading, loading and saving --------------------------------------

fs::path DataStore::active_project_path() const {
	struct stat st {};
	if (::stat(project_path_.c_str(), &st) == 0) return project_path_;
	return storage_project_path_;
}

Result<std::optional<ProjectFile>> DataStore::read_project(const fs::path& path) const {
	struct stat st {};
	if (::stat(path.c_str(), &st) != 0) return std::optional<ProjectFile>();
	MV_ASSIGN_OR_RETURN(std::string text, read_project_text(path));
	MV_ASSIGN_OR_RETURN(ProjectFile project, project_from_json(text));
	if (project.format_version != kProjectFormatVersion) return fail("Unsupported project format version");
	if (project.dataset_id != info_.id || project.source != signature_ || project.columns != source_columns_) {
		return fail(Error::source_changed());
	}
	return std::optional<ProjectFile>(std::move(project));
}

Result<std::optional<ProjectFile>> DataStore::load_project() const {
	MV_RETURN_IF_ERROR(check_source());
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> active, read_project(active_project_path()));
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> pending, read_project(pending_project_path_));
	if (!active) return pending;
	if (!pending) return active;
	if (pending->saved_at_ns > active->saved_at_ns) return pending;
	return active;
}

ProjectFile DataStore::current_project(Json view, Json enrichments) const {
	ProjectFile project;
	project.format_version = kProjectFormatVersion;
	project.dataset_id = info_.id;
	project.source = signature_;
	project.columns = source_columns_;
	project.view = std::move(view);
	project.enrichments = std::move(enrichments);
	project.column_types = info_.type_overrides;
	project.type_revision = type_revision_;
	project.derived_columns = derived_;
	project.result_columns = result_columns_;
	return project;
}

Result<ProjectSave> DataStore::save_project(ProjectFile project) const {
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> current, load_project());
	u128 floor = 1;
	if (current) floor = current->saved_at_ns == kU128Max ? kU128Max : current->saved_at_ns + 1;

	struct timespec now_spec {};
	::clock_gettime(CLOCK_REALTIME, &now_spec);
	if (now_spec.tv_sec < 0) return fail("second time provided was later than self");
	const u128 now = static_cast<u128>(now_spec.tv_sec) * 1'000'000'000u + static_cast<u128>(now_spec.tv_nsec);
	project.saved_at_ns = now > floor ? now : floor;

	MV_ASSIGN_OR_RETURN(Json value, project_to_value(project));
	auto beside = write_json_atomic(project_path_, value);
	if (beside) {
		return ProjectSave{utf8_lossy(project_path_.native()), !is_remote(), std::nullopt};
	}
	auto pending = write_json_atomic(pending_project_path_, value);
	const std::string pending_text = utf8_lossy(pending_project_path_.native());
	if (pending) {
		return ProjectSave{pending_text, false,
		                   "No se pudo escribir junto al archivo original. Los ajustes están guardados en este equipo: " +
		                       pending_text};
	}
	return fail("No se pudo guardar junto al original (" + beside.error().text() + ") ni en este equipo (" +
	            pending.error().text() + ").");
}

} // namespace murvanto::data
