#pragma once
// The project of one opened dataset: its copies on disk (beside the source,
// else in the application's storage, and the pending copy written when the
// source's folder refuses), which one is current, the saving of a new version,
// and the saved view and enrichments kept within it (a view's save is
// prepared by the store and written by ViewSave, view_save.hpp).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/project/project_file.hpp"
#include "data/records/types.hpp"
#include "data/sources/source_signature.hpp"
#include "data/store/dataset_info.hpp"
#include "data/store/source_check.hpp"

namespace murvanto::data {

// Where the copies of a dataset's project live.
struct ProjectPaths {
	std::filesystem::path beside_source;
	std::filesystem::path storage;
	std::filesystem::path pending;
};

// The store state a project must match to be read, and records when saved.
struct ProjectState {
	// The dataset id, the current columns and their type overrides.
	const DatasetInfo& info;
	const SourceSignature& signature;
	const std::vector<Column>& source_columns;
	const std::vector<Column>& result_columns;
	const std::vector<DerivedDefinition>& derived;
	std::uint64_t type_revision = 0;
	const std::string& row_id_column;
	bool remote = false;
};

// A copy of the project the opening could not use, renamed beside itself so
// that it stays on disk but is no longer read.
struct KeptAside {
	std::filesystem::path original;
	std::filesystem::path kept;
	// Why it could not be used; empty for the project of an earlier version of
	// the source file (edited since), which is `earlier`.
	std::string reason;
	std::optional<ProjectFile> earlier;
};

class DatasetProject {
public:
	DatasetProject(const ProjectPaths& paths, ProjectState state, SourceCheck check_source)
	    : paths_(paths), state_(state), check_source_(std::move(check_source)) {}

	// The copy beside the source when a file is there, else the storage copy.
	std::filesystem::path active_path() const;
	// The project at `path`, or nullopt when nothing is there.
	Result<std::optional<ProjectFile>> read(const std::filesystem::path& path) const;
	// The newest valid project (active or pending copy).
	Result<std::optional<ProjectFile>> load() const;
	Result<ProjectSave> save(ProjectFile project) const;
	// A project holding the store's current state with `view` and `enrichments`.
	ProjectFile current(Json view, Json enrichments) const;

	// The stored view, rechecked; nullopt when none was saved.
	Result<std::optional<Json>> load_view() const;
	// Saves the enrichment definitions (a JSON array) into the project.
	Status save_enrichments(const Json& enrichments) const;

	// Every copy (active and pending) that cannot serve this dataset: one
	// written for an earlier version of the source, one that cannot be read
	// or parsed, or one that names another dataset or other columns. Without
	// being renamed aside (`keep_aside`) such a copy would refuse every later
	// opening. Each comes with the free name it is to be kept under; nothing
	// is renamed here, so that the opening can first record what it carries
	// from the copies. Runs after carry_over_columns, which brings a
	// re-import's copies along.
	Result<std::vector<KeptAside>> unusable_copies() const;
	// Renames each copy to its `kept` name, never replacing a file: a name
	// taken since it was chosen is replaced in `copies` by the next free one,
	// and false is answered then.
	static Result<bool> keep_aside(std::vector<KeptAside>& copies);
	// The projects kept aside beside the source's project copy (by the
	// openings of earlier versions of the source: "<name>.kept-<time>.json"),
	// each that still reads in the current format, as `earlier` of an entry
	// whose `kept` is where it lies. An opening ended after it set its
	// earlier project aside and before it saved its own leaves nothing else
	// of that project on disk.
	Result<std::vector<KeptAside>> projects_kept_aside() const;

	// After a re-import that changed the source columns from `previous`, the
	// copies written for `previous` are carried over to the current columns;
	// copies it cannot read are left alone.
	Status carry_over_columns(const std::vector<Column>& previous) const;

private:
	const ProjectPaths& paths_;
	ProjectState state_;
	SourceCheck check_source_;
};

} // namespace murvanto::data
