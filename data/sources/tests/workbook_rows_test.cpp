// Sheets whose row elements do not come one per row in order: writers that
// put each cell in a row element of its own, repeat a row further down, or
// write the rows out of order. A spreadsheet program shows every cell at its
// reference, so the reader does too.
#include <gtest/gtest.h>

#include "data/testing/fixture_tools.hpp"
#include "data/testing/opened_sample.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::TempDir;

// The first is the namespace of the sheet markup. The second serves both as the namespace of the
// r:id attribute and as the stem of the relationship types, so kRels + "/worksheet" marks a sheet.
// The third belongs to the .rels parts alone.
const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";

// A workbook of one sheet named Data holding `sheet_data`.
std::vector<std::pair<std::string, std::string>> one_sheet(const std::string& sheet_data) {
	// The reader gets from _rels/.rels to the workbook, and from there through rId1 to the sheet
	// and rId2 to the styles, so the ids and targets must agree across these parts. The style list
	// has two entries because one case refers to style 1. The sheet data goes in as it is and must
	// be well-formed XML.
	return {
	    {"[Content_Types].xml",
	     R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
	    {"_rels/.rels", R"(<?xml version="1.0"?><Relationships xmlns=")" + kPackageRels + R"("><Relationship Id="rId1" Type=")" +
	                        kRels + R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
	    {"xl/workbook.xml", R"(<?xml version="1.0"?><workbook xmlns=")" + kMain + R"(" xmlns:r=")" + kRels +
	                            R"("><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
	    {"xl/styles.xml", R"(<?xml version="1.0"?><styleSheet xmlns=")" + kMain +
	                          R"("><cellXfs><xf numFmtId="0"/><xf numFmtId="0" fillId="1"/></cellXfs></styleSheet>)"},
	    {"xl/_rels/workbook.xml.rels",
	     R"(<?xml version="1.0"?><Relationships xmlns=")" + kPackageRels + R"("><Relationship Id="rId1" Type=")" + kRels +
	         R"(/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type=")" + kRels +
	         R"(/styles" Target="styles.xml"/></Relationships>)"},
	    {"xl/worksheets/sheet1.xml", R"(<?xml version="1.0"?><worksheet xmlns=")" + kMain + R"("><sheetData>)" +
	                                     sheet_data + "</sheetData></worksheet>"},
	};
}

// The text is stored in the cell itself, so the package needs no shared strings part. Nothing is
// escaped: a text with < or & would break the XML.
std::string text_cell(const std::string& ref, const std::string& text) {
	return R"(<c r=")" + ref + R"(" t="inlineStr"><is><t>)" + text + "</t></is></c>";
}

// Without a type attribute the cell counts as a number.
std::string number_cell(const std::string& ref, const std::string& number) {
	return R"(<c r=")" + ref + R"("><v>)" + number + "</v></c>";
}

// The number is written as given and not compared with the references of the cells, which lets a
// case put B3 into the element of row 2.
std::string row(const std::string& number, const std::string& cells) {
	return R"(<row r=")" + number + R"(">)" + cells + "</row>";
}

// Each case spreads a small table over its row elements in another way and expects the table a
// spreadsheet program would show.
TEST(WorkbookRows, EveryCellIsKeptWhereverItsRowElementStands) {
	struct Case {
		const char* label;
		std::string sheet_data;
		testing::ExpectedSample expected;
	};
	// Row counts leave out the header. In the case of cells further left, C2 is read first and A2
	// later, giving 1, null, 3; column b has no value at all and so is VARCHAR. In the last case
	// the header comes from two elements of row 1, so the first unnumbered row is row 2 with 1 and
	// 2, and the next is row 3, where only A3 is written and b is null.
	const Case cases[] = {
	    {"each cell in a row element of its own",
	     row("1", text_cell("A1", "name")) + row("1", text_cell("B1", "city")) + row("2", text_cell("A2", "ann")) +
	         row("2", text_cell("B2", "oslo")),
	     {{"name", "city"}, {"VARCHAR", "VARCHAR"}, 1, {{"ann", "oslo"}}}},
	    {"a row repeated after other rows",
	     row("1", text_cell("A1", "name") + text_cell("B1", "n")) + row("2", text_cell("A2", "ann")) +
	         row("3", text_cell("A3", "bo") + number_cell("B3", "3")) + row("2", number_cell("B2", "2")),
	     {{"name", "n"}, {"VARCHAR", "DOUBLE"}, 2, {{"ann", 2.0}, {"bo", 3.0}}}},
	    {"a repeated row holding cells left of the first element's",
	     row("1", text_cell("A1", "a") + text_cell("B1", "b") + text_cell("C1", "c")) + row("2", number_cell("C2", "3")) +
	         row("2", number_cell("A2", "1")),
	     {{"a", "b", "c"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 1, {{1.0, nullptr, 3.0}}}},
	    // A cell written twice shows the value written last.
	    {"the same cell in two elements of its row",
	     row("1", text_cell("A1", "a") + text_cell("B1", "b")) + row("2", number_cell("A2", "1") + number_cell("B2", "5")) +
	         row("2", number_cell("A2", "2")),
	     {{"a", "b"}, {"DOUBLE", "DOUBLE"}, 1, {{2.0, 5.0}}}},
	    // An element that writes no value leaves the cell's value as it was.
	    {"a later element of the cell without a value",
	     row("1", text_cell("A1", "a")) + row("2", number_cell("A2", "7")) + row("2", R"(<c r="A2" s="1"/>)"),
	     {{"a"}, {"DOUBLE"}, 1, {{7.0}}}},
	    {"rows written out of order",
	     row("1", text_cell("A1", "n")) + row("3", number_cell("A3", "3")) + row("2", number_cell("A2", "2")) +
	         row("4", number_cell("A4", "4")),
	     {{"n"}, {"DOUBLE"}, 3, {{2.0}, {3.0}, {4.0}}}},
	    {"the header written last",
	     row("2", number_cell("A2", "1") + number_cell("B2", "2")) + row("1", text_cell("A1", "x") + text_cell("B1", "y")),
	     {{"x", "y"}, {"DOUBLE", "DOUBLE"}, 1, {{1.0, 2.0}}}},
	    {"out of order and repeated",
	     row("1", text_cell("A1", "a") + text_cell("B1", "b")) + row("3", number_cell("B3", "30")) +
	         row("2", number_cell("A2", "1") + number_cell("B2", "10")) + row("3", number_cell("A3", "3")) +
	         row("2", number_cell("B2", "20")),
	     {{"a", "b"}, {"DOUBLE", "DOUBLE"}, 2, {{1.0, 20.0}, {3.0, 30.0}}}},
	    // A cell may name another row than its element does.
	    {"a cell of the next row inside an element",
	     row("1", text_cell("A1", "a") + text_cell("B1", "b")) + row("2", number_cell("A2", "1") + number_cell("B3", "6")) +
	         row("3", number_cell("A3", "5")),
	     {{"a", "b"}, {"DOUBLE", "DOUBLE"}, 2, {{1.0, nullptr}, {5.0, 6.0}}}},
	    // Row elements and cells without a number follow the one before.
	    {"repeated rows followed by rows without numbers",
	     row("1", text_cell("A1", "a")) + row("1", text_cell("B1", "b")) +
	         R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>)",
	     {{"a", "b"}, {"DOUBLE", "DOUBLE"}, 2, {{1.0, 2.0}, {3.0, nullptr}}}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		const auto path = dir / "book.xlsx";
		std::string log;
		// A package that could not be written ends the test here with the log, so it cannot be
		// mistaken for a reader that refuses the sheet.
		ASSERT_TRUE(testing::write_zip(path, one_sheet(c.sheet_data), &log)) << log;
		testing::expect_opens(path, dir / "storage", c.expected);
	}
}

} // namespace
} // namespace murvanto::data
