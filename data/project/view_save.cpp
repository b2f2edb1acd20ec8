#include "data/project/view_save.hpp"

#include <memory>
#include <utility>

namespace murvanto::data {

Result<ProjectSave> ViewSave::write() && {
	SaveLine::Place turn = std::move(place_);
	turn.wait_turn();
	// The project is read twice in a row (for its enrichments, then for the
	// newest save time); one reading of the source's sample windows serves both.
	auto passed = std::make_shared<bool>(false);
	SourceCheck check_once = [check = snapshot_.check_source, passed]() -> Status {
		if (*passed) return {};
		MV_RETURN_IF_ERROR(check());
		*passed = true;
		return {};
	};
	const ProjectSnapshot& s = snapshot_;
	DatasetProject project(s.paths,
	                       ProjectState{s.info, s.signature, s.source_columns, s.result_columns, s.derived,
	                                    s.type_revision, s.row_id_column, s.remote},
	                       std::move(check_once));
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> stored, project.load());
	Json enrichments = stored ? std::move(stored->enrichments) : Json::array();
	return project.save(project.current(std::move(view_), std::move(enrichments)));
}

} // namespace murvanto::data
