#pragma once
// A workbook file (Office Open XML spreadsheet): its sheets in workbook order
// and the used range of any one of them. The package's parts are found
// through its relationships, the sheet XML is streamed, and every failure is
// a Spreadsheet error whose text says what is wrong with the file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/sources/xlsx/range.hpp"
#include "data/sources/xlsx/zip_archive.hpp"

namespace murvanto::data::xlsx {

struct Limits {
	// The most bytes one part of the package may inflate to.
	std::uint64_t part_bytes = std::uint64_t{2} << 30;
	// The most memory the shared strings and the sheet read with them may
	// hold, its used range counted as a full rectangle of cells.
	std::uint64_t memory_bytes = std::uint64_t{512} << 20;
};

struct SheetEntry {
	std::string name;
	std::string part;   // archive member, empty when the relationship is missing
	bool hidden = false;
};

// Where the workbook names its parts: the relationships part beside the
// workbook part, and whether the archive holds it.
struct WorkbookRelationships {
	std::string part;
	bool present = false;
};

class WorkbookFile {
public:
	static Result<std::unique_ptr<WorkbookFile>> open(const std::string& path, const Limits& limits = {});

	const std::vector<SheetEntry>& sheets() const { return sheets_; }
	// The used range of the sheet named `name` (exact name).
	Result<Range> read_sheet(const std::string& name);

private:
	WorkbookFile() = default;
	std::unique_ptr<ZipArchive> archive_;
	Limits limits_;
	std::vector<SheetEntry> sheets_;
	WorkbookRelationships relationships_;
	std::string shared_strings_part_;
	std::vector<bool> date_styles_; // by cell style index
	bool date1904_ = false;
};

// Whether a number format code shows a date or a time of day (elapsed-time
// codes such as [h]:mm count as plain numbers).
bool is_date_format(std::string_view code);
bool is_builtin_date_format(int id);

} // namespace murvanto::data::xlsx
