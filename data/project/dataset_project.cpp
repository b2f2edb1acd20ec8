/*
 * Reads and writes the project file of a dataset, which may lie beside the source, in the storage
 * folder or in a pending file. Loading takes the newer of the active and the pending copy and
 * refuses one that belongs to another state of the source; saving stamps a later time than the
 * loaded copy and falls back to the pending file. When a dataset is opened, carry_over_columns
 * updates copies after a re-import before unusable_copies lists those that do not fit, and
 * keep_aside then renames the listed ones.
 */
#include "data/project/dataset_project.hpp"

#include <sys/stat.h>

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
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

// stat follows links, so a broken link counts as absent here, and so does a path that cannot be
// examined for another reason.
bool file_exists(const fs::path& path) {
	struct stat st {};
	return ::stat(path.c_str(), &st) == 0;
}

// Something (a file, a folder, a FIFO) stands at the name, even a broken link.
bool name_taken(const fs::path& path) {
	struct stat st {};
	return ::lstat(path.c_str(), &st) == 0;
}

// The first free "<name>.kept-<UTC time>[-n].json" beside `path`.
Result<fs::path> free_aside_name(const fs::path& path) {
	std::string stem = path.filename().native();
	if (stem.ends_with(".json")) stem.resize(stem.size() - 5);
	const std::time_t now = std::time(nullptr);
	std::tm utc{};
	::gmtime_r(&now, &utc);
	char stamp[32];
	std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
	for (int attempt = 0; attempt < 100; ++attempt) {
		std::string name = stem + ".kept-" + stamp;
		if (attempt) name += "-" + std::to_string(attempt);
		const fs::path target = path.parent_path() / (name + ".json");
		if (!name_taken(target)) return target;
	}
	return fail(Error::from_errno(EEXIST));
}

} // namespace

// The copy beside the source wins by merely existing; whether it can be used is decided when it is
// read.
fs::path DatasetProject::active_path() const {
	if (file_exists(paths_.beside_source)) return paths_.beside_source;
	return paths_.storage;
}

// An absent file is an empty optional, while a file that does not fit is an error, so callers can
// tell nothing saved from something unusable.
Result<std::optional<ProjectFile>> DatasetProject::read(const fs::path& path) const {
	if (!file_exists(path)) return std::optional<ProjectFile>();
	MV_ASSIGN_OR_RETURN(std::string text, read_project_text(path));
	// Checked on the raw text, before the parser descends into it.
	if (text_nests_deeper_than(text)) return fail(Error::json(project_too_deep_message(path)));
	MV_ASSIGN_OR_RETURN(ProjectFile project, project_from_json(text));
	if (project.format_version != kProjectFormatVersion) return fail("Unsupported project format version");
	if (project.dataset_id != state_.info.id || project.source != state_.signature ||
	    project.columns != state_.source_columns) {
		return fail(Error::source_changed());
	}
	return std::optional<ProjectFile>(std::move(project));
}

// An error in either copy fails the whole load, even if the other one reads well. With equal times
// the active copy wins.
Result<std::optional<ProjectFile>> DatasetProject::load() const {
	MV_RETURN_IF_ERROR(check_source_());
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> active, read(active_path()));
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> pending, read(paths_.pending));
	if (!active) return pending;
	if (!pending) return active;
	if (pending->saved_at_ns > active->saved_at_ns) return pending;
	return active;
}

// The save time is not set here; save() stamps it.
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

// Loads first, so an existing copy that does not read or fit stops the save instead of being
// overwritten.
Result<ProjectSave> DatasetProject::save(ProjectFile project) const {
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> current, load());
	u128 floor = 1;
	// The new time must pass the loaded one even if the clock went back: after 500, a clock at 400
	// gives 501. Otherwise load() could prefer the older copy in the other place. At the largest
	// value the time stays put, since adding 1 would wrap to 0.
	if (current) floor = current->saved_at_ns == kU128Max ? kU128Max : current->saved_at_ns + 1;

	struct timespec now_spec {};
	::clock_gettime(CLOCK_REALTIME, &now_spec);
	// A negative time would turn into a huge number in the unsigned cast below and outrank later
	// saves.
	if (now_spec.tv_sec < 0) return fail("second time provided was later than self");
	const u128 now = static_cast<u128>(now_spec.tv_sec) * 1'000'000'000u + static_cast<u128>(now_spec.tv_nsec);
	project.saved_at_ns = now > floor ? now : floor;

	MV_ASSIGN_OR_RETURN(Json value, project_to_value(project));
	auto beside = write_json_atomic(paths_.beside_source, value);
	if (beside) {
		return ProjectSave{utf8_lossy(paths_.beside_source.native()), !state_.remote, std::nullopt};
	}
	// Reached only when writing beside the source failed. The pending copy is newer than the
	// active one, so the next load picks it, and the result carries a warning with its path.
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
	// The columns may have changed since the view was saved, so it is checked against the present
	// ones before it is handed out.
	MV_RETURN_IF_ERROR(validate_view(project->view, state_.info.columns, state_.row_id_column));
	return std::optional<Json>(std::move(project->view));
}

Status DatasetProject::save_enrichments(const Json& enrichments) const {
	MV_RETURN_IF_ERROR(check_source_());
	if (!enrichments.is_array()) return fail("Enrichments must be an array");
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> loaded, load());
	// A save writes the whole project, so the stored view is read and passed along; without it,
	// saving enrichments would erase it.
	Json view = loaded ? loaded->view : Json(nullptr);
	MV_ASSIGN_OR_RETURN(ProjectSave saved, save(current(std::move(view), enrichments)));
	// Here a save that reached only the pending file is reported as an error, although the
	// enrichments were written there.
	if (saved.warning) return fail(*saved.warning);
	return {};
}

// Only lists the copies and picks names for them; keep_aside does the renaming. The order of the
// tests decides what is reported, since the first mismatch gives the reason.
Result<std::vector<KeptAside>> DatasetProject::unusable_copies() const {
	std::vector<KeptAside> kept;
	std::vector<fs::path> paths = {active_path(), paths_.pending};
	if (paths[0] == paths[1]) paths.pop_back();
	for (const fs::path& path : paths) {
		// lstat is used here, so a broken link is listed too, with its read failure as the reason.
		if (!name_taken(path)) continue;
		KeptAside entry;
		entry.original = path;
		auto text = read_project_text(path);
		auto project = text ? (text_nests_deeper_than(*text) ? Result<ProjectFile>(fail(project_too_deep_message(path)))
		                                                     : project_from_json(*text))
		                    : Result<ProjectFile>(fail(text.error()));
		if (!project) {
			entry.reason = project.error().text();
			// The parser's own tag ("[json.exception.parse_error.101] ") says nothing to a user.
			if (entry.reason.starts_with("[json.exception.")) {
				if (auto end = entry.reason.find("] "); end != std::string::npos) entry.reason.erase(0, end + 2);
			}
		} else if (project->format_version != kProjectFormatVersion) {
			entry.reason = "Unsupported project format version";
		} else if (project->source != state_.signature) {
			// A copy made for another state of the source is kept whole, without a reason, so its
			// contents are still at hand after the rename.
			entry.earlier = std::move(*project);
		} else if (project->derived_columns.size() > kMaxSavedDerived) {
			// The last character of the message makes way for a colon and the two numbers.
			entry.reason = std::string(kTooManySavedColumns.substr(0, kTooManySavedColumns.size() - 1)) + ": " +
			               std::to_string(project->derived_columns.size()) + " fórmulas, el límite es " +
			               std::to_string(kMaxSavedDerived);
		} else if (project->result_columns.size() > kMaxSavedResults) {
			entry.reason = std::string(kTooManySavedColumns.substr(0, kTooManySavedColumns.size() - 1)) + ": " +
			               std::to_string(project->result_columns.size()) +
			               " columnas de enriquecimiento, el límite es " + std::to_string(kMaxSavedResults);
		} else if (project->dataset_id != state_.info.id) {
			entry.reason = "it names another dataset";
		} else if (project->columns != state_.source_columns) {
			// Copies written before a re-import were carried over already.
			entry.reason = "its columns are not the file's columns";
		} else {
			continue;
		}
		MV_ASSIGN_OR_RETURN(entry.kept, free_aside_name(path));
		kept.push_back(std::move(entry));
	}
	return kept;
}

// Updates kept in place when another name had to be used, and returns false in that case, so the
// caller knows that names it has already shown may be out of date.
Result<bool> DatasetProject::keep_aside(std::vector<KeptAside>& copies) {
	bool renamed_as_named = true;
	for (KeptAside& copy : copies) {
		// A name taken since it was chosen is never replaced: the next free one is used.
		for (int attempt = 0; attempt < 100; ++attempt) {
			// RENAME_NOREPLACE makes the check and the rename one step, so a file that appears in
			// between is not overwritten.
			if (::renameat2(AT_FDCWD, copy.original.c_str(), AT_FDCWD, copy.kept.c_str(), RENAME_NOREPLACE) == 0) break;
			if (errno != EEXIST) return fail(Error::from_errno(errno));
			MV_ASSIGN_OR_RETURN(copy.kept, free_aside_name(copy.original));
			renamed_as_named = false;
		}
	}
	return renamed_as_named;
}

// Finds earlier copies by the name pattern that free_aside_name gives. The source signature is not
// compared here, and the order is whatever the folder listing gives.
Result<std::vector<KeptAside>> DatasetProject::projects_kept_aside() const {
	std::vector<KeptAside> out;
	if (paths_.beside_source.empty()) return out;
	std::string prefix = paths_.beside_source.filename().native();
	if (prefix.ends_with(".json")) prefix.resize(prefix.size() - 5);
	prefix += ".kept-";
	std::error_code error;
	fs::directory_iterator entries(paths_.beside_source.parent_path(), error);
	// A folder that cannot be listed keeps nothing this opening could use.
	if (error) return out;
	for (const fs::directory_entry& entry : entries) {
		const std::string name = entry.path().filename().native();
		if (!name.starts_with(prefix) || !name.ends_with(".json")) continue;
		// A copy that does not read is of no use to carry over; it stays as it is.
		auto text = read_project_text(entry.path());
		if (!text || text_nests_deeper_than(*text)) continue;
		auto project = project_from_json(*text);
		if (!project || project->format_version != kProjectFormatVersion) continue;
		out.push_back(KeptAside{paths_.beside_source, entry.path(), {}, std::move(*project)});
	}
	return out;
}

// Reads the text directly, because read() would refuse the very copies meant here: those still
// listing the previous columns.
Status DatasetProject::carry_over_columns(const std::vector<Column>& previous) const {
	for (const fs::path& path : {active_path(), paths_.pending}) {
		if (!file_exists(path)) continue;
		// A copy that cannot be read is kept aside by the next step of the opening.
		auto text = read_project_text(path);
		if (!text) continue;
		auto parsed = project_from_json(*text);
		if (!parsed) continue;
		ProjectFile& project = *parsed;
		// Only a copy that matches in everything but its columns is rewritten. The rest are left
		// as they are for unusable_copies to judge.
		if (project.format_version != kProjectFormatVersion || project.dataset_id != state_.info.id ||
		    project.source != state_.signature || project.columns != previous ||
		    state_.source_columns == previous) {
			continue;
		}
		// Only the columns change. The save time is kept, so load() still chooses between the two
		// copies as before.
		project.columns = state_.source_columns;
		MV_ASSIGN_OR_RETURN(Json value, project_to_value(project));
		MV_RETURN_IF_ERROR(write_json_atomic(path, value));
	}
	return {};
}

} // namespace murvanto::data
