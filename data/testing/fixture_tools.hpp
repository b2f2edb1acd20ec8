#pragma once
// Fixture files written at test time by the tools the set-up installs:
// python3 (with openpyxl) for workbooks and odd zip archives, pspp for SPSS
// system files.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murvanto::data::testing {

// Runs a python3 script; false (with the script's output in `log`) on failure.
bool run_python(std::string_view script, std::string* log = nullptr);
// Runs PSPP syntax in batch mode.
bool run_pspp(std::string_view syntax, std::string* log = nullptr);
// Writes a deflated zip archive of the given members (name, bytes) in order,
// for packages no spreadsheet library would write.
bool write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& members,
               std::string* log = nullptr);
// A Python string literal of a path, for the scripts above.
std::string py_path(const std::filesystem::path& path);

} // namespace murvanto::data::testing
