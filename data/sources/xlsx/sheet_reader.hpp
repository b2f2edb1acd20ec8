#pragma once
// The streamed parts of a workbook: the shared-string table and one sheet's
// cells, read with a SAX parser straight from the inflating archive.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/sources/xlsx/memory_budget.hpp"
#include "data/sources/xlsx/range.hpp"
#include "data/sources/xlsx/zip_archive.hpp"

namespace murvanto::data::xlsx {

// A text as the workbook stored it with each "_xHHHH_" escape (the
// characters XML cannot carry, and "_x005F_" for a literal underscore)
// turned back into its character.
std::string decode_escapes(std::string text);

// Rich-text runs are joined; phonetic runs are left out.
// Everything read is counted against `budget`, which the sheet read after
// it shares.
Result<std::vector<std::string>> read_shared_strings(ZipArchive& archive, const std::string& part,
                                                     MemoryBudget& budget);

// `date_styles` tells, by cell style index, which numbers are dates.
Result<Range> read_sheet_part(ZipArchive& archive, const std::string& part, std::vector<std::string> shared,
                              const std::vector<bool>& date_styles, bool date1904, MemoryBudget& budget);

} // namespace murvanto::data::xlsx
