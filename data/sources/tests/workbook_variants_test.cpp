// Workbooks as other spreadsheet programs and libraries write them: each
// package is written here part by part and opened as a user would open it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "data/testing/fixture_tools.hpp"
#include "data/testing/opened_sample.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::open_sample;
using testing::TempDir;

// Packages come in two dialects that differ only in these namespace pairs. The relationship
// strings also serve as the stem of relationship types, such as the one ending in /worksheet, so
// they carry no trailing slash.
const std::string kTransitionalMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const std::string kTransitionalRels = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const std::string kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
const std::string kStrictRels = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// One sheet; the parts other writers vary are fields.
struct Package {
	// Raw XML placed between the sheetData tags as it stands, so a case writes its own rows and
	// escapes its own text, as in the &amp; of the formula case.
	std::string sheet_data;
	// An unset value leaves out both the part and its relationship, while an empty list would
	// still write a table with no entries.
	std::optional<std::vector<std::string>> shared; // the <si> bodies; none: no shared-strings part
	// Changes only what the relationship says. The part itself is stored as
	// xl/worksheets/sheet1.xml whatever stands here, so the target has to resolve to that name,
	// either from xl/ or from the package root.
	std::string sheet_target = "worksheets/sheet1.xml";
	std::string sheet_head;                          // elements before <sheetData>
	std::string number_formats;                      // <numFmt> elements
	// A cell's s attribute is a zero-based index into this list. The default holds one entry, so a
	// case that writes s="1" must supply a longer list.
	std::string cell_formats = R"(<xf numFmtId="0"/>)";
	bool date1904 = false;
	bool strict = false;

	// Returns name and content pairs instead of a finished archive, so that a test can remove or
	// rewrite single parts before handing them to write_zip.
	std::vector<std::pair<std::string, std::string>> members() const {
		const std::string main = strict ? kStrictMain : kTransitionalMain;
		const std::string rels = strict ? kStrictRels : kTransitionalRels;
		// This namespace is the same in both dialects, so it does not depend on the strict flag.
		const std::string package_rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
		// The content-types part lists no parts, so a package opens only if the reader finds its
		// way by relationships or names. The rId1 in the workbook part must match the worksheet
		// relationship built below.
		std::vector<std::pair<std::string, std::string>> out = {
		    {"[Content_Types].xml",
		     R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
		    {"_rels/.rels", R"(<?xml version="1.0"?><Relationships xmlns=")" + package_rels_ns +
		                        R"("><Relationship Id="rId1" Type=")" + rels +
		                        R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
		    {"xl/workbook.xml", R"(<?xml version="1.0"?><workbook xmlns=")" + main + R"(" xmlns:r=")" + rels +
		                            R"("><workbookPr date1904=")" + (date1904 ? "true" : "false") +
		                            R"("/><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
		    {"xl/styles.xml", R"(<?xml version="1.0"?><styleSheet xmlns=")" + main + R"("><numFmts>)" + number_formats +
		                          "</numFmts><cellXfs>" + cell_formats + "</cellXfs></styleSheet>"},
		    {"xl/worksheets/sheet1.xml", R"(<?xml version="1.0"?><worksheet xmlns=")" + main + R"(">)" + sheet_head +
		                                     "<sheetData>" + sheet_data + "</sheetData></worksheet>"},
		};
		// Targets are relative to xl/, the folder of the workbook part. The string stays open
		// here, because a shared-strings relationship may still have to be added before the
		// closing tag.
		std::string workbook_rels = R"(<?xml version="1.0"?><Relationships xmlns=")" + package_rels_ns +
		                            R"("><Relationship Id="rId1" Type=")" + rels + R"(/worksheet" Target=")" +
		                            sheet_target + R"("/><Relationship Id="rId2" Type=")" + rels +
		                            R"(/styles" Target="styles.xml"/>)";
		if (shared) {
			workbook_rels += R"(<Relationship Id="rId3" Type=")" + rels + R"(/sharedStrings" Target="sharedStrings.xml"/>)";
			std::string sst = R"(<?xml version="1.0"?><sst xmlns=")" + main + R"(">)";
			for (const auto& si : *shared) sst += "<si>" + si + "</si>";
			out.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
		}
		// Added last because its text is complete only once it is known whether there are shared
		// strings.
		out.emplace_back("xl/_rels/workbook.xml.rels", workbook_rels + "</Relationships>");
		return out;
	}
};

// The text goes in unescaped, so it must already be valid XML. The cell has no s attribute and
// therefore uses the first cell format.
std::string inline_cell(const std::string& ref, const std::string& text) {
	return R"(<c r=")" + ref + R"(" t="inlineStr"><is><t>)" + text + "</t></is></c>";
}

// What one package should read as. Entries of names and types correspond by position, and rows
// counts data rows without the header. The first_rows list may be shorter than that count: the
// dimension case expects 8 rows but spells out one.
struct Case {
	const char* label;
	Package package;
	std::vector<std::string> names;
	std::vector<std::string> types;
	std::uint64_t rows;
	std::vector<std::vector<Json>> first_rows;
};

std::vector<Case> cases() {
	std::vector<Case> out;
	{
		Package p;
		// B2 has no t attribute, which makes it a number, so the integer 1 is expected as the
		// double 1.0.
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "name") + inline_cell("B1", "n") + "</row>" +
		               "<row r=\"2\">" + inline_cell("A2", "x") + R"(<c r="B2"><v>1</v></c></row>)";
		out.push_back({"inline strings, no shared-strings part", p, {"name", "n"}, {"VARCHAR", "DOUBLE"}, 1, {{"x", 1.0}}});
	}
	{
		Package p;
		p.shared = {{"<t>a</t>", "<t>b</t>", "<t>x</t>"}};
		// With no r attributes, position comes from order alone: each cell follows the one before
		// it and each row the row before it. The last row has one cell, so its 3 lands in column
		// a. That column is text because of "x", so the number reads as "3", and b is null.
		p.sheet_data = R"(<row><c t="s"><v>0</v></c><c t="s"><v>1</v></c></row>)"
		               R"(<row><c t="s"><v>2</v></c><c><v>2.5</v></c></row><row><c><v>3</v></c></row>)";
		out.push_back({"cells and rows without references", p, {"a", "b"}, {"VARCHAR", "DOUBLE"}, 2,
		               {{"x", 2.5}, {"3", nullptr}}});
	}
	{
		Package p;
		// The runs of one entry are joined in order: "Tot", "al " and "sum" give "Total sum",
		// which works only if the preserved trailing space survives. The rPh element is a phonetic
		// guide, and its text must not join the value.
		p.shared = {{R"(<r><rPr><b/><sz val="11"/></rPr><t>Tot</t></r><r><t xml:space="preserve">al </t></r><r><rPr><i/></rPr><t>sum</t></r>)",
		             R"(<r><t>two</t></r><r><t xml:space="preserve"> runs</t></r><rPh sb="0" eb="1"><t>ignored</t></rPh>)"}};
		p.sheet_data = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2" t="s"><v>1</v></c></row>)";
		out.push_back({"rich-text shared strings", p, {"Total sum"}, {"VARCHAR"}, 1, {{"two runs"}}});
	}
	{
		Package p;
		p.date1904 = true;
		// Format 14 is a built-in date format, so it needs no numFmt element. Cells with s="1"
		// select it.
		p.cell_formats = R"(<xf numFmtId="0"/><xf numFmtId="14"/>)";
		// Serial 0 is the first day of the 1904 system. The two systems lie 1,462 days apart, so
		// 43830.5 here equals 45292.5 counted from 1900, which is noon on 2024-01-01.
		p.sheet_data = R"(<row r="1">)" + inline_cell("A1", "when") +
		               R"(</row><row r="2"><c r="A2" s="1"><v>0</v></c></row><row r="3"><c r="A3" s="1"><v>43830.5</v></c></row>)";
		out.push_back({"1904 date system", p, {"when"}, {"TIMESTAMP"}, 2,
		               {{"1904-01-01 00:00:00"}, {"2024-01-01 12:00:00"}}});
	}
	{
		Package p;
		// The first two codes are dates and the last two are amounts. Letters inside brackets must
		// not decide this: [Red] contains a d, yet its column has to stay DOUBLE. The fourth
		// literal needs the x delimiter, because its text contains a closing parenthesis followed
		// by a quote, which would end a plain raw string.
		p.number_formats = R"(<numFmt numFmtId="164" formatCode="[$-F800]dddd\,\ mmmm\ dd\,\ yyyy"/>)"
		                   R"(<numFmt numFmtId="165" formatCode="yyyy\-mm\-dd\ hh:mm:ss.000"/>)"
		                   R"(<numFmt numFmtId="166" formatCode="[$€-2]\ #,##0.00"/>)"
		                   R"x(<numFmt numFmtId="167" formatCode="0.00_);[Red]\(0.00\)"/>)x";
		p.cell_formats = R"(<xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/><xf numFmtId="167"/>)";
		// The fraction in B2 times 86,400 seconds is about 1.000002, so the expected time of
		// 00:00:01 depends on rounding away the tiny excess.
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "day") + inline_cell("B1", "stamp") + inline_cell("C1", "price") +
		               inline_cell("D1", "delta") + "</row>" +
		               R"(<row r="2"><c r="A2" s="1"><v>45292</v></c><c r="B2" s="2"><v>45292.0000115741</v></c>)"
		               R"(<c r="C2" s="3"><v>12.5</v></c><c r="D2" s="4"><v>-3</v></c></row>)";
		out.push_back({"dates and amounts by custom number formats", p, {"day", "stamp", "price", "delta"},
		               {"TIMESTAMP", "TIMESTAMP", "DOUBLE", "DOUBLE"}, 1,
		               {{"2024-01-01 00:00:00", "2024-01-01 00:00:01", 12.5, -3.0}}});
	}
	{
		Package p;
		// An error cell keeps its code as text, which makes the column VARCHAR. In B3 the formula
		// stands before the value, and only the value may be read.
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "ok") + inline_cell("B1", "err") + "</row>" +
		               R"(<row r="2"><c r="A2" t="b"><v>1</v></c><c r="B2" t="e"><v>#N/A</v></c></row>)"
		               R"(<row r="3"><c r="A3" t="b"><v>0</v></c><c r="B3" t="e"><f>1/0</f><v>#DIV/0!</v></c></row>)";
		out.push_back({"booleans and error cells", p, {"ok", "err"}, {"BOOLEAN", "VARCHAR"}, 2,
		               {{true, "#N/A"}, {false, "#DIV/0!"}}});
	}
	{
		Package p;
		// B3 refers to the shared formula by its index and carries no formula text, so its 6 can
		// come only from the cached value. The type str means that the string stands in the cell
		// itself and is not an index into the shared strings.
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "n") + inline_cell("B1", "twice") + inline_cell("C1", "label") +
		               "</row>" +
		               R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" ref="B2:B3" si="0">A2*2</f><v>4</v></c>)"
		               R"(<c r="C2" t="str"><f>"n="&amp;A2</f><v>n=2</v></c></row>)"
		               R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>6</v></c>)"
		               R"(<c r="C3" t="str"><f>"n="&amp;A3</f><v>n=3</v></c></row>)";
		out.push_back({"formulas with cached values", p, {"n", "twice", "label"}, {"DOUBLE", "DOUBLE", "VARCHAR"}, 2,
		               {{2.0, 4.0, "n=2"}, {3.0, 6.0, "n=3"}}});
	}
	{
		Package p;
		p.cell_formats = R"(<xf numFmtId="0"/><xf numFmtId="0" fillId="1"/>)";
		// Styled but empty cells above and left of the table are not part of it.
		p.sheet_data = R"(<row r="1"><c r="A1" s="1"/><c r="E1" s="1"/></row><row r="2"/>)"
		               "<row r=\"3\">" + inline_cell("C3", "a") + inline_cell("D3", "b") + "</row>" +
		               R"(<row r="4"><c r="A4" s="1"/><c r="C4"><v>1</v></c><c r="D4"><v>2</v></c></row>)";
		// The table starts at C3, so the names begin with "a" and not with made-up names for A and
		// B. The styled E1 adds no third column either.
		out.push_back({"empty first rows and columns", p, {"a", "b"}, {"DOUBLE", "DOUBLE"}, 1, {{1.0, 2.0}}});
	}
	{
		Package p;
		// The declared range covers one column and two rows, but cells reach C9, so the extent has
		// to come from the cells. Rows 2 to 9 give 8 data rows, the blank ones between included.
		// Column B has neither header nor values and becomes column_2, typed VARCHAR.
		p.sheet_head = R"(<dimension ref="A1:A2"/>)";
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "a") + inline_cell("C1", "c") + "</row>" +
		               R"(<row r="2"><c r="A2"><v>1</v></c></row><row r="9"><c r="C9"><v>9</v></c></row>)";
		out.push_back({"a dimension smaller than the data", p, {"a", "column_2", "c"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 8,
		               {{1.0, nullptr, nullptr}}});
	}
	{
		// The cells carry no references, so a column miscounted anywhere shifts every later value.
		// The value in each column equals its index, which makes such a shift visible. 2,000
		// columns stay below the limit of 2,048 tested further down.
		Package p;
		std::string header = "<row r=\"1\">";
		std::string values = "<row r=\"2\">";
		for (int k = 0; k < 2000; ++k) {
			header += R"(<c t="inlineStr"><is><t>c)" + std::to_string(k) + "</t></is></c>";
			values += "<c><v>" + std::to_string(k) + "</v></c>";
		}
		p.sheet_data = header + "</row>" + values + "</row>";
		std::vector<std::string> names, types;
		std::vector<Json> first;
		for (int k = 0; k < 2000; ++k) {
			names.push_back("c" + std::to_string(k));
			types.emplace_back("DOUBLE");
			first.emplace_back(static_cast<double>(k));
		}
		out.push_back({"a very wide row", p, names, types, 1, {first}});
	}
	{
		Package p;
		// A leading slash makes the target start at the package root. Joined to xl/ like a
		// relative one, it would name a part that does not exist.
		p.sheet_target = "/xl/worksheets/sheet1.xml";
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "a") + R"(</row><row r="2"><c r="A2"><v>1</v></c></row>)";
		out.push_back({"absolute relationship target", p, {"a"}, {"DOUBLE"}, 1, {{1.0}}});
	}
	{
		Package p;
		// Switches both the element namespace and the relationship types. A reader that knows only
		// one of the two pairs would miss the sheet or its cells.
		p.strict = true;
		p.shared = {{"<t>a</t>"}};
		p.sheet_data = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="2"><c r="A2"><v>1</v></c></row>)";
		out.push_back({"strict namespaces", p, {"a"}, {"DOUBLE"}, 1, {{1.0}}});
	}
	{
		Package p;
		// Characters XML cannot carry are escaped as _xHHHH_; _x005F_ escapes the underscore itself.
		p.shared = {{"<t>line_x000D__x000A_break</t>", "<t>literal _x005F_x000D_ and _x41_ and _xZZZZ_</t>"}};
		// Decoding runs once: _x005F_x000D_ becomes _x000D_ and is not decoded again. _x41_ has
		// too few digits and _xZZZZ_ has no hexadecimal ones, so both stay as written. Inline
		// strings follow the same rule, and the escapes D83D and DE00 form a surrogate pair that
		// must join into the single character U+1F600.
		p.sheet_data = R"(<row r="1"><c r="A1" t="s"><v>0</v></c>)" + inline_cell("B1", "tab_x0009_here") +
		               R"(</row><row r="2"><c r="A2" t="s"><v>1</v></c>)" + inline_cell("B2", "_x00e9__xD83D__xDE00_") + "</row>";
		out.push_back({"escaped characters in texts", p, {"line\r\nbreak", "tab\there"}, {"VARCHAR", "VARCHAR"}, 1,
		               {{"literal _x000D_ and _x41_ and _xZZZZ_", "\u00e9\U0001F600"}}});
	}
	{
		Package p;
		p.cell_formats = R"(<xf numFmtId="0"/><xf numFmtId="22"/>)";
		// Serial 60 is the 29 February 1900 that spreadsheet programs count
		// and show; the calendar never had it, so its column reads as text,
		// each value as such a program shows it, and the rest of the sheet
		// keeps its types.
		p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "when") + inline_cell("B1", "other") + inline_cell("C1", "iso") +
		               "</row>" +
		               R"(<row r="2"><c r="A2" s="1"><v>59</v></c><c r="B2" s="1"><v>45292.25</v></c>)"
		               R"(<c r="C2" t="d"><v>2024-02-29T10:00:00</v></c></row>)"
		               R"(<row r="3"><c r="A3" s="1"><v>60.333333333333336</v></c><c r="B3" s="1"><v>45293</v></c>)"
		               R"(<c r="C3" t="d"><v>2024-02-30</v></c></row>)"
		               R"(<row r="4"><c r="A4" s="1"><v>61</v></c><c r="B4" s="1"><v>45294</v></c>)"
		               R"(<c r="C4" t="d"><v>2024-03-01T25:00:00</v></c></row>)";
		// One impossible value turns its whole column into text, as 60.33 does for "when", while
		// "other" remains TIMESTAMP. In "iso", the valid 2024-02-29T10:00:00 is shown with a space
		// for the T, whereas 2024-02-30 and the time with hour 25 keep their written form.
		out.push_back({"date-times that name no real date", p, {"when", "other", "iso"},
		               {"VARCHAR", "TIMESTAMP", "VARCHAR"}, 3,
		               {{"1900-02-28 00:00:00", "2024-01-01 06:00:00", "2024-02-29 10:00:00"},
		                {"1900-02-29 08:00:00", "2024-01-02 00:00:00", "2024-02-30"},
		                {"1900-03-01 00:00:00", "2024-01-03 00:00:00", "2024-03-01T25:00:00"}}});
	}
	return out;
}

TEST(WorkbookVariants, UnusualButValidFilesOpen) {
	for (const auto& c : cases()) {
		SCOPED_TRACE(c.label);
		// A new directory for each case, so that neither the workbook nor the storage of the
		// previous case is found again.
		TempDir dir;
		const auto path = dir / "book.xlsx";
		std::string log;
		// A failed assertion leaves the whole test, so the cases after it do not run. The label in
		// the trace tells which one stopped it.
		ASSERT_TRUE(testing::write_zip(path, c.package.members(), &log)) << log;
		testing::expect_opens(path, dir / "storage", {c.names, c.types, c.rows, c.first_rows});
	}
}

// A package that lacks a part on the way from the sheet list to the sheet:
// the refusal names the part, not the sheet, which the list does hold.
TEST(WorkbookVariants, AMissingPartOfThePackageIsNamed) {
	Package p;
	p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "a") + R"(</row><row r="2"><c r="A2"><v>1</v></c></row>)";
	struct Case {
		const char* label;
		// Damages the finished member list. The package itself is shared by the cases, and each of
		// them works on its own list from members().
		std::function<void(std::vector<std::pair<std::string, std::string>>&)> change;
		std::string text;
	};
	const auto without = [](const std::string& part) {
		// The name is captured by value because the returned function outlives the argument it was
		// made from.
		return [part](std::vector<std::pair<std::string, std::string>>& members) {
			std::erase_if(members, [&](const auto& member) { return member.first == part; });
		};
	};
	const Case cases[] = {
	    {"no workbook relationships", without("xl/_rels/workbook.xml.rels"),
	     "Spreadsheet: the part xl/_rels/workbook.xml.rels, which tells where the workbook's sheets are, is missing "
	     "from the workbook's archive, so the sheet Data cannot be found"},
	    {"no sheet part", without("xl/worksheets/sheet1.xml"),
	     "Spreadsheet: the part xl/worksheets/sheet1.xml of the sheet Data is missing from the workbook's archive"},
	    {"no relationship for the sheet",
	     [](std::vector<std::pair<std::string, std::string>>& members) {
		     for (auto& [name, text] : members) {
			     // The 11 is the length of r:id="rId1". No relationship has the id rId9, so the
			     // sheet stays listed but leads nowhere. If the attribute were written differently
			     // in members(), find would fail and replace would throw.
			     if (name == "xl/workbook.xml") text.replace(text.find("r:id=\"rId1\""), 11, "r:id=\"rId9\"");
		     }
	     },
	     "Spreadsheet: the part xl/_rels/workbook.xml.rels names no part for the sheet Data"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		const auto path = dir / "book.xlsx";
		auto members = p.members();
		c.change(members);
		std::string log;
		ASSERT_TRUE(testing::write_zip(path, members, &log)) << log;
		// Listing must succeed for each damaged package, since the sheet names stand in the
		// workbook part alone. Only opening needs the relationships and the sheet part.
		auto sheets = DataStore::list_sheets(path);
		ASSERT_TRUE(sheets) << sheets.error().text();
		EXPECT_EQ(*sheets, std::vector<std::string>{"Data"});
		auto opened = DataStore::open(path.string(), std::nullopt, dir / "storage");
		ASSERT_FALSE(opened);
		EXPECT_EQ(opened.error().kind, ErrorKind::Spreadsheet);
		// The full text is compared, so any rewording of these messages has to be repeated in the
		// table above.
		EXPECT_EQ(opened.error().text(), c.text);
	}
}

// Two sheets of dates, the workbook's date system written as `date1904`
// (no attribute at all when empty).
std::vector<std::pair<std::string, std::string>> two_sheets_of_dates(const std::string& date1904, bool strict) {
	Package p;
	p.strict = strict;
	// Index 1 is the built-in date format 14 and index 2 the built-in date-time format 22. The
	// first sheet uses one and the second sheet the other.
	p.cell_formats = R"(<xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="22"/>)";
	p.sheet_data = "<row r=\"1\">" + inline_cell("A1", "when") + R"(</row><row r="2"><c r="A2" s="1"><v>41331</v></c></row>)";
	auto members = p.members();
	const std::string main = strict ? kStrictMain : kTransitionalMain;
	const std::string rels = strict ? kStrictRels : kTransitionalRels;
	// The workbook part is replaced as a whole, so the date1904 field of the package plays no role
	// here. The new text binds the main namespace to the prefix x, which means that elements have
	// to be matched by namespace and not by their written name.
	for (auto& [name, text] : members) {
		if (name == "xl/workbook.xml") {
			text = R"(<?xml version="1.0"?><x:workbook xmlns:x=")" + main + R"(" xmlns:r=")" + rels + R"("><x:workbookPr)" +
			       (date1904.empty() ? std::string() : " date1904=\"" + date1904 + "\"") +
			       R"( defaultThemeVersion="124226"/><x:sheets><x:sheet name="First" sheetId="1" r:id="rId1"/>)"
			       R"(<x:sheet name="Second" sheetId="2" r:id="rId4"/></x:sheets></x:workbook>)";
		} else if (name == "xl/_rels/workbook.xml.rels") {
			// The second sheet's relationship goes in just before the closing tag. Its id rId4
			// must match the workbook text above and avoids the ids that members() may hand out,
			// rId1 to rId3.
			const auto end = text.rfind("</Relationships>");
			text.insert(end, R"(<Relationship Id="rId4" Type=")" + rels + R"(/worksheet" Target="worksheets/sheet2.xml"/>)");
		}
	}
	members.emplace_back("xl/worksheets/sheet2.xml",
	                     R"(<?xml version="1.0"?><worksheet xmlns=")" + main + R"("><sheetData>)" + "<row r=\"1\">" +
	                         inline_cell("A1", "stamp") +
	                         R"(</row><row r="2"><c r="A2" s="2"><v>41331.5</v></c></row></sheetData></worksheet>)");
	return members;
}

TEST(WorkbookVariants, TheWorkbooksDateSystemHoldsForEverySheet) {
	struct Form {
		const char* date1904;
		bool strict;
		bool from_1904;
	};
	// XML booleans may be written as 1, 0, true or false, and blanks around them do not count. An
	// empty string here means no attribute at all, which gives the 1900 system.
	const Form forms[] = {
	    {"1", false, true},  {"true", false, true},  {" true ", false, true}, {"1", true, true},
	    {"true", true, true}, {"0", false, false},   {"false", true, false},  {"", false, false},
	};
	for (const auto& form : forms) {
		SCOPED_TRACE(std::string("date1904=\"") + form.date1904 + "\"" + (form.strict ? " strict" : ""));
		TempDir dir;
		const auto path = dir / "book.xlsx";
		std::string log;
		ASSERT_TRUE(testing::write_zip(path, two_sheets_of_dates(form.date1904, form.strict), &log)) << log;
		// Serial 41331: 2017-02-27 counted from 1904, 2013-02-26 from 1900.
		const std::string day = form.from_1904 ? "2017-02-27" : "2013-02-26";
		// Opens the first sheet, where the serial is whole and the time is midnight. Each opening
		// gets its own storage directory.
		testing::expect_opens(path, dir / "s1", {{"when"}, {"TIMESTAMP"}, 1, {{day + " 00:00:00"}}});
		// The second sheet is opened by name. Its serial ends in .5, so noon on the same day is
		// expected, and a date system applied only to the first sheet would show up as a day 1,462
		// days off.
		auto second = open_sample(path, dir / "s2", std::string("Second"));
		ASSERT_TRUE(second) << second.error().text();
		ASSERT_EQ(second->cells.size(), 1u);
		EXPECT_EQ(second->cells[0], std::vector<Json>{day + " 12:00:00"});
	}
}

// A header in column A and in the sheet's last possible column, one data row.
Package spanning(const std::string& last_column) {
	Package p;
	p.shared = {{"<t>first</t>", "<t>last</t>"}};
	p.sheet_data = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r=")" + last_column + R"(1" t="s"><v>1</v></c></row>)" +
	               R"(<row r="2"><c r="A2"><v>1</v></c><c r=")" + last_column + R"(2"><v>2</v></c></row>)";
	return p;
}

TEST(WorkbookVariants, SheetsTooWideToStageAreRefusedAtOnce) {
	TempDir dir;
	std::string log;
	// Column BZT is the 2048th: the widest sheet that opens.
	ASSERT_TRUE(testing::write_zip(dir / "widest.xlsx", spanning("BZT").members(), &log)) << log;
	auto widest = open_sample(dir / "widest.xlsx", dir / "s1");
	ASSERT_TRUE(widest) << widest.error().text();
	// Only two columns have headers, yet all 2,048 count. The letters BZT give 2*676 + 26*26 + 20
	// = 2048.
	ASSERT_EQ(widest->names.size(), 2048u);
	EXPECT_EQ(widest->names.back(), "last");
	ASSERT_EQ(widest->cells.size(), 1u);
	EXPECT_EQ(widest->cells[0].back(), Json(2.0));

	// XFD is 24*676 + 6*26 + 4 = 16384. The refusal has to state both this width and the limit, so
	// a changed limit also changes the expected text.
	ASSERT_TRUE(testing::write_zip(dir / "full.xlsx", spanning("XFD").members(), &log)) << log;
	auto full = open_sample(dir / "full.xlsx", dir / "s2");
	ASSERT_FALSE(full);
	EXPECT_EQ(full.error().kind, ErrorKind::Spreadsheet);
	EXPECT_EQ(full.error().text(), "Spreadsheet: the sheet is 16384 columns wide; sheets of up to 2048 columns can be opened");
}

} // namespace
} // namespace murvanto::data

namespace murvanto::data {
namespace {

const std::string kCompatibility = "http://schemas.openxmlformats.org/markup-compatibility/2006";
const std::string kX14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main";

// Extensions and alternative content written the way spreadsheet programs
// write them: elements of other namespaces that reuse the names of the base
// format, and copies of the same content for readers of different levels.
TEST(WorkbookVariants, ExtensionsAndAlternativesDoNotStandInForTheContent) {
	// The label names the form in a failure. Rows hold all the data rows, not just the first ones,
	// because they are compared with the whole content.
	struct Form {
		const char* label;
		std::string workbook_body; // between <workbook ...> and <sheets>
		std::string sheet_data;
		std::vector<std::string> names;
		std::vector<std::vector<Json>> rows;
	};
	const std::string header = "<row r=\"1\">" + inline_cell("A1", "when") + "</row>";
	// Style 1 is the date format, so this value shows which date system was found. The forms about
	// rows leave the style out and get plain numbers.
	const std::string dated = R"(<row r="2"><c r="A2" s="1"><v>41331</v></c></row>)";
	// Serial 41331 is 2017-02-27 from 1904 and 2013-02-26 from 1900: 1,462 days apart.
	const Json from_1904 = "2017-02-27 00:00:00";
	// Extension elements called workbookPr must neither reset nor replace the real date setting,
	// even with date1904="0". A Choice requiring x14 is passed over for its Fallback, giving 2.
	// One requiring b is taken, because b is bound to the main namespace, giving 3. The branches
	// not taken often hold a B2 cell, which would add a column if read. In the last form x14:c is
	// no cell, x14:r="C9" does not move A2, and the x14:v of 0 does not replace the 8.
	const Form forms[] = {
	    {"an extension's workbookPr after the real one", R"(<workbookPr date1904="1"/><x14:workbookPr defaultImageDpi="220"/>)",
	     header + dated, {"when"}, {{from_1904}}},
	    {"an extension list's workbookPr",
	     R"(<workbookPr date1904="true"/><extLst><ext uri="{1}"><x14:workbookPr date1904="0"/></ext></extLst>)",
	     header + dated, {"when"}, {{from_1904}}},
	    {"another prefix for the base format", R"(<mc:AlternateContent><mc:Choice Requires="x14"><x14:workbookPr/></mc:Choice>)"
	                                           R"(<mc:Fallback><b:workbookPr date1904="1"/></mc:Fallback></mc:AlternateContent>)",
	     header + dated, {"when"}, {{from_1904}}},
	    {"a row for readers of the extension and its fallback", R"(<workbookPr/>)",
	     header + R"(<mc:AlternateContent><mc:Choice Requires="x14"><row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>9</v></c></row></mc:Choice>)"
	              R"(<mc:Fallback><row r="2"><c r="A2"><v>2</v></c></row></mc:Fallback></mc:AlternateContent>)",
	     {"when"}, {{2.0}}},
	    {"a choice this reader can take", R"(<workbookPr/>)",
	     header + R"(<mc:AlternateContent><mc:Choice Requires="b"><row r="2"><c r="A2"><v>3</v></c></row></mc:Choice>)"
	              R"(<mc:Fallback><row r="2"><c r="A2"><v>4</v></c><c r="B2"><v>5</v></c></row></mc:Fallback></mc:AlternateContent>)",
	     {"when"}, {{3.0}}},
	    {"cells and values of an extension inside a row", R"(<workbookPr/>)",
	     header + R"(<row r="2" x14ac:dyDescent="0.25"><x14:c r="B2"><x14:v>7</x14:v></x14:c><c r="A2" x14:r="C9"><v>6</v></c></row>)"
	              R"(<row r="3"><c r="A3"><v>8</v><extLst><ext uri="{2}"><x14:v>0</x14:v></ext></extLst></c></row>)",
	     {"when"}, {{6.0}, {8.0}}},
	};
	for (const auto& form : forms) {
		SCOPED_TRACE(form.label);
		Package p;
		p.cell_formats = R"(<xf numFmtId="0"/><xf numFmtId="14"/>)";
		p.sheet_data = form.sheet_data;
		auto members = p.members();
		// Both rewritten parts declare the same prefixes. Binding b to the main namespace makes
		// b:workbookPr a real workbookPr and lets a Choice that requires b be understood.
		const std::string declarations = " xmlns:mc=\"" + kCompatibility + "\" xmlns:x14=\"" + kX14 +
		                                 "\" xmlns:x14ac=\"" + kX14 + "/ac\" xmlns:b=\"" + kTransitionalMain +
		                                 "\" mc:Ignorable=\"x14ac\"";
		// Both parts are rewritten because members() declares no extension prefixes on their root
		// elements, and an undeclared prefix would make the XML invalid. The other parts remain as
		// built.
		for (auto& [name, text] : members) {
			if (name == "xl/workbook.xml") {
				text = R"(<?xml version="1.0"?><workbook xmlns=")" + kTransitionalMain + R"(" xmlns:r=")" +
				       kTransitionalRels + "\"" + declarations + ">" + form.workbook_body +
				       R"(<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)";
			} else if (name == "xl/worksheets/sheet1.xml") {
				text = R"(<?xml version="1.0"?><worksheet xmlns=")" + kTransitionalMain + "\"" + declarations +
				       "><sheetData>" + form.sheet_data + "</sheetData></worksheet>";
			}
		}
		TempDir dir;
		const auto path = dir / "book.xlsx";
		std::string log;
		ASSERT_TRUE(testing::write_zip(path, members, &log)) << log;
		auto opened = open_sample(path, dir / "storage");
		ASSERT_TRUE(opened) << opened.error().text();
		// Comparing the names also catches surplus columns, such as one from a B2 cell in a branch
		// that should have been skipped.
		EXPECT_EQ(opened->names, form.names);
		EXPECT_EQ(opened->cells, form.rows);
	}
}

} // namespace
} // namespace murvanto::data
