#include "data/sources/workbook.hpp"

#include <set>

#include "common/text.hpp"
#include "data/sources/xlsx/errors.hpp"
#include "data/sources/xlsx/workbook_file.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using xlsx::Cell;
using xlsx::CellKind;

// The widest sheet that is staged. Past about 3000 text columns the staging
// and the copy after it outgrow the dataset's memory limit, and DuckDB takes
// minutes before it gives up with an allocation error; so a wider sheet is
// refused at once, with a sentence that says why.
constexpr std::size_t kMaxStagedColumns = 2048;

enum class StagedType { None, Double, Boolean, Timestamp, Varchar };

StagedType type_asked(CellKind kind) {
	switch (kind) {
	case CellKind::Empty: return StagedType::None;
	case CellKind::Integer:
	case CellKind::Float: return StagedType::Double;
	case CellKind::Boolean: return StagedType::Boolean;
	case CellKind::DateSerial:
	case CellKind::DateIso: return StagedType::Timestamp;
	case CellKind::Text:
	case CellKind::DurationIso:
	case CellKind::Error: return StagedType::Varchar;
	}
	return StagedType::Varchar;
}

const char* type_name(StagedType type) {
	switch (type) {
	case StagedType::Double: return "DOUBLE";
	case StagedType::Boolean: return "BOOLEAN";
	case StagedType::Timestamp: return "TIMESTAMP";
	case StagedType::None:
	case StagedType::Varchar: return "VARCHAR";
	}
	return "VARCHAR";
}

// Names unique without regard to letter case: a repeat gets "_2", "_3"...
std::vector<std::string> header_names(const xlsx::Range& range) {
	std::vector<std::string> names;
	std::set<std::string> taken;
	for (std::size_t k = 0; k < range.width(); ++k) {
		std::string base = xlsx::text_form(range, range.at(0, k));
		if (trim_white_space(base).empty()) base = "column_" + std::to_string(k + 1);
		std::string name = base;
		for (int n = 2; taken.contains(unicode_lower(name)); ++n) name = base + "_" + std::to_string(n);
		taken.insert(unicode_lower(name));
		names.push_back(std::move(name));
	}
	return names;
}

struct ColumnType {
	StagedType type = StagedType::None;
	// A column of date-times of which some name no real date (the 1900
	// system's 29 February, a serial past 9999): read as text, each value as
	// a spreadsheet program shows it, as a CSV column of mixed dates is.
	bool dates_as_text = false;
};

std::vector<ColumnType> column_types(const xlsx::Range& range) {
	std::vector<ColumnType> types(range.width());
	std::vector<bool> unconvertible(range.width(), false);
	for (std::size_t row = 1; row < range.height(); ++row) {
		for (std::size_t col = 0; col < range.width(); ++col) {
			const Cell& cell = range.at(row, col);
			const StagedType asked = type_asked(cell.kind);
			if (asked == StagedType::None) continue;
			if (asked == StagedType::Timestamp && !unconvertible[col] && !xlsx::converts_to_datetime(range, cell)) {
				unconvertible[col] = true;
			}
			StagedType& type = types[col].type;
			if (type == StagedType::None) type = asked;
			else if (type != asked) type = StagedType::Varchar;
		}
	}
	for (std::size_t col = 0; col < types.size(); ++col) {
		if (types[col].type == StagedType::Timestamp && unconvertible[col]) types[col] = {StagedType::Varchar, true};
		if (types[col].type == StagedType::None) types[col].type = StagedType::Varchar;
	}
	return types;
}

db::Value staged_value(const xlsx::Range& range, const Cell& cell, const ColumnType& column) {
	if (cell.kind == CellKind::Empty) return db::Value();
	switch (column.type) {
	case StagedType::Double: return db::Value(cell.number);
	case StagedType::Boolean: return db::Value(cell.number != 0);
	case StagedType::Timestamp:
		// DuckDB casts the text to TIMESTAMP as it appends; every cell of
		// such a column converts (the others made it a text column).
		return db::Value(xlsx::datetime_text(range, cell).value_or(""));
	case StagedType::None:
	case StagedType::Varchar: break;
	}
	if (column.dates_as_text) return db::Value(xlsx::shown_datetime(range, cell));
	return db::Value(xlsx::text_form(range, cell));
}

} // namespace

Result<std::vector<std::string>> workbook_sheet_names(const std::filesystem::path& path) {
	MV_ASSIGN_OR_RETURN(auto book, xlsx::WorkbookFile::open(path.string()));
	std::vector<std::string> names;
	for (const auto& sheet : book->sheets()) names.push_back(sheet.name);
	return names;
}

Status stage_workbook(db::Connection& conn, const std::filesystem::path& path, const std::string& sheet) {
	MV_ASSIGN_OR_RETURN(auto book, xlsx::WorkbookFile::open(path.string()));
	MV_ASSIGN_OR_RETURN(xlsx::Range range, book->read_sheet(sheet));
	if (range.empty()) return fail("Sheet is empty");
	if (range.width() > kMaxStagedColumns) {
		return xlsx::spreadsheet("the sheet is " + std::to_string(range.width()) + " columns wide; sheets of up to " +
		                         std::to_string(kMaxStagedColumns) + " columns can be opened");
	}

	const std::vector<std::string> names = header_names(range);
	const std::vector<ColumnType> types = column_types(range);
	std::string definitions;
	for (std::size_t k = 0; k < names.size(); ++k) {
		if (k > 0) definitions += ",";
		definitions += plots::quote_identifier(names[k]) + " " + type_name(types[k].type);
	}
	MV_RETURN_IF_ERROR(conn.execute("CREATE TABLE mv_xlsx (" + definitions + ")"));

	MV_ASSIGN_OR_RETURN(auto appender, conn.appender("mv_xlsx"));
	db::Row row(names.size());
	for (std::size_t r = 1; r < range.height(); ++r) {
		for (std::size_t col = 0; col < names.size(); ++col) row[col] = staged_value(range, range.at(r, col), types[col]);
		MV_RETURN_IF_ERROR(appender->append_row(row));
	}
	MV_RETURN_IF_ERROR(appender->flush());
	return appender->close();
}

} // namespace murvanto::data
