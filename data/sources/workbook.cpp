#include "data/sources/workbook.hpp"

namespace murvanto::data {

// The workbook reader is not part of this build yet; both entry points answer
// one plain sentence so that an XLSX file is refused cleanly.
namespace {
constexpr const char* kWorkbooksUnavailable = "XLSX workbooks cannot be opened yet";
}

Result<std::vector<std::string>> workbook_sheet_names(const std::filesystem::path&) {
	return fail(kWorkbooksUnavailable);
}

Status stage_workbook(db::Connection&, const std::filesystem::path&, const std::string&) {
	return fail(kWorkbooksUnavailable);
}

} // namespace murvanto::data
