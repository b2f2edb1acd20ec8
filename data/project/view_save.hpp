#pragma once
// A save of the view, prepared under the store's lock and written after it:
// the checks that need the store's current columns have passed, and what the
// write reads of the store is copied here, so the write needs no store (it
// may even have been released meanwhile) and waits only for the saves of the
// same dataset that were prepared before it.
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/project/dataset_project.hpp"
#include "data/project/project_file.hpp"
#include "data/project/save_line.hpp"
#include "data/records/types.hpp"
#include "data/sources/source_signature.hpp"
#include "data/store/dataset_info.hpp"
#include "data/store/source_check.hpp"

namespace murvanto::data {

// The store's state a project write reads, copied.
struct ProjectSnapshot {
	ProjectPaths paths;
	DatasetInfo info;
	SourceSignature signature;
	std::vector<Column> source_columns;
	std::vector<Column> result_columns;
	std::vector<DerivedDefinition> derived;
	std::uint64_t type_revision = 0;
	std::string row_id_column;
	bool remote = false;
	// Usable without the store: it holds copies of what it compares.
	SourceCheck check_source;
};

class ViewSave {
public:
	ViewSave(ProjectSnapshot snapshot, Json view, SaveLine::Place place)
	    : snapshot_(std::move(snapshot)), view_(std::move(view)), place_(std::move(place)) {}

	// In its turn: keeps the stored enrichments and writes the project with
	// this view. The source is checked once more, as the project is read.
	Result<ProjectSave> write() &&;

private:
	ProjectSnapshot snapshot_;
	Json view_;
	SaveLine::Place place_;
};

} // namespace murvanto::data
