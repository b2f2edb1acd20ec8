#pragma once
// Every failure of the workbook reader is a Spreadsheet error shown as
// "Spreadsheet: " and the reader's sentence.
#include <string>

#include "common/error.hpp"

namespace murvanto::data::xlsx {

inline Error spreadsheet_error(const std::string& text) { return Error(ErrorKind::Spreadsheet, "Spreadsheet: " + text); }
inline std::unexpected<Error> spreadsheet(const std::string& text) { return fail(spreadsheet_error(text)); }

} // namespace murvanto::data::xlsx
