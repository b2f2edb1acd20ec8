#pragma once
// Workbook sources: the sheet listing the opening consults and the staging of
// one sheet's rows into mv_xlsx for the import.
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data {

// The sheet names of a workbook in workbook order.
Result<std::vector<std::string>> workbook_sheet_names(const std::filesystem::path& path);
// Loads the rows of `sheet` into the table mv_xlsx.
Status stage_workbook(db::Connection& conn, const std::filesystem::path& path, const std::string& sheet);

} // namespace murvanto::data
