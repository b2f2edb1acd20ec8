#pragma once
// SPSS system-file sources: staging of the cases into mv_sav with the
// dictionary kept under "spss_columns" in mv_meta, and the labels and
// measurement levels attached to the probed columns.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/records/types.hpp"
#include "data/sources/spss_reader.hpp"

namespace murvanto::data::sav {

// Fills mv_sav from the file and stores the metadata row.
Status stage_sav(db::Connection& conn, const std::filesystem::path& path);
// Variable name -> its SPSS record.
std::map<std::string, SpssColumn> metadata_columns(const std::vector<Variable>& variables);
// Display names, the categorical kind and the SPSS record for the probed columns.
Status attach_metadata(db::Connection& conn, std::vector<Column>& columns);

// Numeric variables with value labels or a nominal/ordinal level are categories.
bool is_categorical(const Variable& variable);

} // namespace murvanto::data::sav
