#include "data/project/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <set>

#include "common/atomic_file.hpp"
#include "common/json/depth.hpp"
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

Error wrong_type(std::string_view field, std::string_view expected) {
	return Error::json("invalid type for `" + std::string(field) + "`, expected " + std::string(expected));
}

Result<std::uint64_t> unsigned_member(const Json& v, std::string_view field) {
	if (v.is_number_unsigned()) return v.get<std::uint64_t>();
	if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
	return fail(wrong_type(field, "an unsigned integer"));
}

const Json* find_member(const Json& object, std::string_view name) {
	auto it = object.find(std::string(name));
	return it == object.end() ? nullptr : &*it;
}

Result<const Json*> required_member(const Json& object, std::string_view name) {
	const Json* v = find_member(object, name);
	if (!v) return fail(Error::json("missing field `" + std::string(name) + "`"));
	return v;
}

} // namespace

std::string project_too_deep_message(const fs::path& path) {
	return "Project file " + utf8_lossy(path.native()) + " is nested more than " + std::to_string(kMaxJsonDepth) +
	       " levels deep";
}

OrderedJson to_value(const ProjectSave& save) {
	OrderedJson out = OrderedJson::object();
	out["path"] = save.path;
	out["besideSource"] = save.beside_source;
	if (save.warning) out["warning"] = *save.warning;
	return out;
}

Result<ProjectFile> project_from_json(std::string_view text) {
	MV_ASSIGN_OR_RETURN(Json value, parse_project_text(text));
	if (!value.is_object()) return fail(Error::json("invalid type: expected struct ProjectFile"));
	ProjectFile out;

	MV_ASSIGN_OR_RETURN(const Json* version, required_member(value, "formatVersion"));
	MV_ASSIGN_OR_RETURN(std::uint64_t format_version, unsigned_member(*version, "formatVersion"));
	if (format_version > std::numeric_limits<std::uint32_t>::max()) return fail(wrong_type("formatVersion", "u32"));
	out.format_version = static_cast<std::uint32_t>(format_version);

	MV_ASSIGN_OR_RETURN(const Json* dataset_id, required_member(value, "datasetId"));
	if (!dataset_id->is_string()) return fail(wrong_type("datasetId", "a string"));
	out.dataset_id = dataset_id->get<std::string>();

	MV_ASSIGN_OR_RETURN(const Json* source, required_member(value, "source"));
	MV_ASSIGN_OR_RETURN(out.source, signature_from_value(*source));

	MV_ASSIGN_OR_RETURN(const Json* columns, required_member(value, "columns"));
	MV_ASSIGN_OR_RETURN(out.columns, list_from_value<Column>(*columns));

	if (const Json* view = find_member(value, "view")) out.view = *view;
	if (const Json* enrichments = find_member(value, "enrichments")) out.enrichments = *enrichments;

	if (const Json* saved = find_member(value, "savedAtNs")) {
		MV_ASSIGN_OR_RETURN(std::uint64_t saved_at, unsigned_member(*saved, "savedAtNs"));
		out.saved_at_ns = saved_at;
	}
	if (const Json* types = find_member(value, "columnTypes")) {
		if (!types->is_object()) return fail(wrong_type("columnTypes", "a map"));
		for (auto it = types->begin(); it != types->end(); ++it) {
			if (!it.value().is_string()) return fail(wrong_type("columnTypes", "a column kind"));
			MV_ASSIGN_OR_RETURN(VariableKind kind, variable_kind_from_string(it.value().get<std::string>()));
			out.column_types[it.key()] = kind;
		}
	}
	if (const Json* revision = find_member(value, "typeRevision")) {
		MV_ASSIGN_OR_RETURN(out.type_revision, unsigned_member(*revision, "typeRevision"));
	}
	if (const Json* derived = find_member(value, "derivedColumns")) {
		MV_ASSIGN_OR_RETURN(out.derived_columns, list_from_value<DerivedDefinition>(*derived));
	}
	if (const Json* results = find_member(value, "resultColumns")) {
		MV_ASSIGN_OR_RETURN(out.result_columns, list_from_value<Column>(*results));
	}
	return out;
}

Result<Json> project_to_value(const ProjectFile& project) {
	if (project.saved_at_ns > std::numeric_limits<std::uint64_t>::max()) return fail(Error::json("number out of range"));
	Json out = Json::object();
	out["formatVersion"] = project.format_version;
	out["datasetId"] = project.dataset_id;
	MV_ASSIGN_OR_RETURN(out["source"], signature_to_value(project.source));
	out["columns"] = to_dynamic(project.columns);
	out["view"] = project.view;
	out["enrichments"] = project.enrichments;
	out["savedAtNs"] = static_cast<std::uint64_t>(project.saved_at_ns);
	Json types = Json::object();
	for (const auto& [id, kind] : project.column_types) types[id] = std::string(to_string(kind));
	out["columnTypes"] = std::move(types);
	out["typeRevision"] = project.type_revision;
	out["derivedColumns"] = to_dynamic(project.derived_columns);
	out["resultColumns"] = to_dynamic(project.result_columns);
	return out;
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
	out += "{\"id\":";
	append_json_string(out, definition.id);
	out += ",\"name\":";
	append_json_string(out, definition.name);
	out += ",\"expression\":";
	append_json_string(out, definition.expression);
	out += "}";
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
	if (text_nests_deeper_than(text)) return fail(Error::json(project_too_deep_message(path)));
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
