#pragma once
// SPSS system-file sources: staging of the rows into mv_sav and the labels
// and measurement levels attached to the probed columns.
#include <filesystem>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// Loads the file's rows into the table mv_sav.
Status stage_spss(db::Connection& conn, const std::filesystem::path& path);
// Gives the probed columns their display names, kinds and SPSS records.
Status attach_spss_metadata(db::Connection& conn, const std::filesystem::path& path, std::vector<Column>& columns);

} // namespace murvanto::data
