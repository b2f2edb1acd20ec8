#pragma once
// The used range of one sheet: the rectangle from the first to the last
// non-empty row and column, each cell typed as the workbook stored it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvanto::data::xlsx {

enum class CellKind : std::uint8_t {
	Empty,
	Integer,
	Float,
	Text,
	Boolean,
	DateSerial,  // a number whose style shows it as a date or time
	DateIso,     // a cell stored as ISO date text (t="d")
	DurationIso,
	Error,       // the error code is the cell's text
};

// Texts live once in the range's pool; a cell names them by index.
struct Cell {
	double number = 0;
	std::uint32_t text = 0;
	CellKind kind = CellKind::Empty;
};

class Range {
public:
	std::size_t height() const { return height_; }
	std::size_t width() const { return width_; }
	bool empty() const { return height_ == 0; }
	// Cells outside what the sheet stored are empty.
	const Cell& at(std::size_t row, std::size_t column) const;
	std::string_view text(const Cell& cell) const { return texts_[cell.text]; }
	bool date1904() const { return date1904_; }

private:
	friend class SheetBuilder;
	struct RowSpan {
		std::uint32_t row = 0;       // sheet row, from 0
		std::uint32_t first_col = 0; // sheet column of cells[offset]
		std::uint64_t offset = 0;
		std::uint32_t count = 0;
	};
	std::vector<std::string> texts_;
	std::vector<Cell> cells_;
	std::vector<RowSpan> spans_;          // ascending rows, one per stored row
	std::vector<std::uint32_t> span_of_;  // range row -> index into spans_ + 1, 0 for none
	std::size_t first_row_ = 0, first_col_ = 0, height_ = 0, width_ = 0;
	bool date1904_ = false;
};

// The cell as text: numbers in shortest plain decimal (3 for 3.0), booleans
// "true"/"false", errors by their code, empty as "".
std::string text_form(const Range& range, const Cell& cell);

// A date-time cell as "YYYY-MM-DD HH:MM:SS" with a fraction only when the
// time has one; none when the value names no real date (the 1900 system's
// 29 February 1900, negative serials, unreadable ISO text).
std::optional<std::string> datetime_text(const Range& range, const Cell& cell);
// Whether `datetime_text` gives a text, without writing it.
bool converts_to_datetime(const Range& range, const Cell& cell);

// A date-time cell as a spreadsheet program shows it, for a column read as
// text: the text above when there is one, "1900-02-29" and its time for the
// 1900 system's serial 60, otherwise the cell's text form.
std::string shown_datetime(const Range& range, const Cell& cell);

} // namespace murvanto::data::xlsx
