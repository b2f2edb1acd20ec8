#include "data/project/dataset_project.hpp"

#include <sys/stat.h>

#include <ctime>
#include <utility>

#include "common/json/depth.hpp"
#include "common/text.hpp"
#include "data/project/saved_view.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

using u128 = unsigned __int128;
constexpr u128 kU128Max = ~u128{0};

bool file_exists(const fs::path& path) {
	struct stat st {};
	return ::stat(path.c_str(), &st) == 0;
}

} // namespace

fs::path DatasetProject::active_path() const {
	if (file_exists(paths_.beside_source)) return paths_.beside_source;
	return paths_.storage;
}

Result<std::optional<ProjectFile>> DatasetProject::read(const fs::path& path) const {
	if (!file_exists(path)) return std::optional<ProjectFile>();
	MV_ASSIGN_OR_RETURN(std::string text, read_project_text(path));
	if (text_nests_deeper_than(text)) return fail(Error::json(project_too_deep_message(path)));
	MV_ASSIGN_OR_RETURN(ProjectFile project, project_from_json(text));
	if (project.format_version != kProjectFormatVersion) return fail("Unsupported project format version");
	if (project.dataset_id != state_.info.id || project.source != state_.signature ||
	    project.columns != state_.source_columns) {
		return fail(Error::source_changed());
	}
	return std::optional<ProjectFile>(std::move(project));
}

Result<std::optional<ProjectFile>> DatasetProject::load() const {
	MV_RETURN_IF_ERROR(check_source_());
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> active, read(active_path()));
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> pending, read(paths_.pending));
	if (!active) return pending;
	if (!pending) return active;
	if (pending->saved_at_ns > active->saved_at_ns) return pending;
	return active;
}

ProjectFile DatasetProject::current(Json view, Json enrichments) const {
	ProjectFile project;
	project.format_version = kProjectFormatVersion;
	project.dataset_id = state_.info.id;
	project.source = state_.signature;
	project.columns = state_.source_columns;
	project.view = std::move(view);
	project.enrichments = std::move(enrichments);
	project.column_types = state_.info.type_overrides;
	project.type_revision = state_.type_revision;
	project.derived_columns = state_.derived;
	project.result_columns = state_.result_columns;
	return project;
}

Result<ProjectSave> DatasetProject::save(ProjectFile project) const {
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> current, load());
	u128 floor = 1;
	if (current) floor = current->saved_at_ns == kU128Max ? kU128Max : current->saved_at_ns + 1;

	struct timespec now_spec {};
	::clock_gettime(CLOCK_REALTIME, &now_spec);
	if (now_spec.tv_sec < 0) return fail("second time provided was later than self");
	const u128 now = static_cast<u128>(now_spec.tv_sec) * 1'000'000'000u + static_cast<u128>(now_spec.tv_nsec);
	project.saved_at_ns = now > floor ? now : floor;

	MV_ASSIGN_OR_RETURN(Json value, project_to_value(project));
	auto beside = write_json_atomic(paths_.beside_source, value);
	if (beside) {
		return ProjectSave{utf8_lossy(paths_.beside_source.native()), !state_.remote, std::nullopt};
	}
	auto pending = write_json_atomic(paths_.pending, value);
	const std::string pending_text = utf8_lossy(paths_.pending.native());
	if (pending) {
		return ProjectSave{pending_text, false,
		                   "No se pudo escribir junto al archivo original. Los ajustes están guardados en este equipo: " +
		                       pending_text};
	}
	return fail("No se pudo guardar junto al original (" + beside.error().text() + ") ni en este equipo (" +
	            pending.error().text() + ").");
}

Result<std::optional<Json>> DatasetProject::load_view() const {
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> project, load());
	if (!project || project->view.is_null()) return std::optional<Json>();
	MV_RETURN_IF_ERROR(validate_view(project->view, state_.info.columns, state_.row_id_column));
	return std::optional<Json>(std::move(project->view));
}

Status DatasetProject::save_enrichments(const Json& enrichments) const {
	MV_RETURN_IF_ERROR(check_source_());
	if (!enrichments.is_array()) return fail("Enrichments must be an array");
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> loaded, load());
	Json view = loaded ? loaded->view : Json(nullptr);
	MV_ASSIGN_OR_RETURN(ProjectSave saved, save(current(std::move(view), enrichments)));
	if (saved.warning) return fail(*saved.warning);
	return {};
}

Status DatasetProject::carry_over_columns(const std::vector<Column>& previous) const {
	for (const fs::path& path : {active_path(), paths_.pending}) {
		if (!file_exists(path)) continue;
		MV_ASSIGN_OR_RETURN(std::string text, read_project_text(path));
		MV_ASSIGN_OR_RETURN(ProjectFile project, project_from_json(text));
		if (project.format_version != kProjectFormatVersion || project.dataset_id != state_.info.id ||
		    project.source != state_.signature || project.columns != previous ||
		    state_.source_columns == previous) {
			continue;
		}
		project.columns = state_.source_columns;
		MV_ASSIGN_OR_RETURN(Json value, project_to_value(project));
		MV_RETURN_IF_ERROR(write_json_atomic(path, value));
	}
	return {};
}

} // namespace murvanto::data
