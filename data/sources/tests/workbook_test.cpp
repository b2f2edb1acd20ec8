/*
 * Opens XLSX workbooks and checks the sheet lists, column names, types, values and error sentences
 * that come out. Ordinary books are scripts run through openpyxl; the unusual ones start from the
 * parts in hand_written, zipped by raw_package or, when they must be large, by generated_package.
 * The WorkbookImport tests go through DataStore and mostly read the stored table back as text with
 * read_all, while the WorkbookReader tests stop at the xlsx functions and the range they return.
 * Python has to be available, since it writes nearly all of the files.
 */
#include <gtest/gtest.h>

#include "data/sources/xlsx/workbook_file.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::py_path;
using testing::run_python;
using testing::TempDir;
using testing::write_file;

using Cells = std::vector<std::vector<std::optional<std::string>>>;

// Columns and cells share their order: cell i of each row belongs to column i.
struct Opened {
	std::vector<Column> columns;
	Cells rows;
};

// Casts every column to text, so that one kind of expected value serves all types and the spelling
// shows the type: a DOUBLE 1 reads "1.0", while a 1 in a text column reads "1". The store must
// have at least one column, or the SELECT list would be empty.
Opened read_all(DataStore& store) {
	Opened out;
	out.columns = store.info().columns;
	std::string sql = "SELECT ";
	for (size_t i = 0; i < out.columns.size(); ++i) {
		// Column ids come from the headers and can hold spaces or capitals, as " lead" does, so
		// they are quoted.
		sql += std::string(i ? "," : "") + "CAST(" + plots::quote_identifier(out.columns[i].id) + " AS VARCHAR)";
	}
	// SQL promises no order of its own; sorting by the row id brings back the order of the sheet.
	sql += " FROM mv_data ORDER BY " + plots::quote_identifier(store.row_id_column());
	auto result = store.connection().query(sql);
	EXPECT_TRUE(result) << result.error().text();
	// EXPECT does not leave the function, so a failed query has to be caught here before its rows
	// are touched. The caller then sees columns and no rows.
	if (!result) return out;
	for (const auto& row : result->rows) {
		std::vector<std::optional<std::string>> cells;
		// A null cell stays an empty optional, which keeps it apart from an empty text.
		for (const auto& v : row) cells.push_back(v.as_text());
		out.rows.push_back(std::move(cells));
	}
	return out;
}

// Joins name and type, as in "name_2:DOUBLE", so that one comparison covers both and their order.
std::vector<std::string> typed_names(const std::vector<Column>& columns) {
	std::vector<std::string> out;
	for (const auto& c : columns) out.push_back(c.id + ":" + c.data_type);
	return out;
}

// Writes a workbook with openpyxl; `body` works on `wb` (its first sheet is `ws`).
fs::path openpyxl_book(const TempDir& dir, const std::string& name, const std::string& body) {
	// The body is pasted in at the top level of the script, so its lines start without indentation
	// and only the inside of a loop is indented. py_path writes the path as a Python literal.
	const fs::path path = dir / name;
	const std::string script = "import datetime, openpyxl\n"
	                           "wb = openpyxl.Workbook()\n"
	                           "ws = wb.active\n" +
	                           body + "\nwb.save(" + py_path(path) + ")\n";
	std::string log;
	// ASSERT cannot be used in a function that returns a value, so the path is returned even when
	// the script failed. The log recorded here then explains why the opening that follows fails
	// too.
	EXPECT_TRUE(run_python(script, &log)) << log;
	return path;
}

// Writes a zip archive of the given members (name -> text) with Python's
// zipfile, for packages openpyxl would never write.
fs::path raw_package(const TempDir& dir, const std::string& name, const std::vector<std::pair<std::string, std::string>>& members) {
	const fs::path path = dir / name;
	std::string log;
	EXPECT_TRUE(testing::write_zip(path, members, &log)) << log;
	return path;
}

// The type list is empty on purpose: the reader has to find the parts through the relationships,
// not through content types.
const std::string kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";
const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The target given by hand_written begins with a slash, which counts from the root of the package
// and not from the folder of the .rels part.
std::string package_rels(const std::string& workbook_target) {
	return R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
	       R"(<Relationship Id="rId1" Type=")" + kRelNs + R"(/officeDocument" Target=")" + workbook_target +
	       R"("/></Relationships>)";
}

// A package whose workbook lives at book/main.xml (found only through the
// relationships), one sheet, shared strings and styles.
std::vector<std::pair<std::string, std::string>> hand_written(const std::string& sheet_data, bool date1904 = false) {
	// Targets resolve against the folder of the workbook: parts/s1.xml is book/parts/s1.xml, and
	// ../strings.xml lies at the root. The workbook's elements carry a prefix, which the reader
	// must accept. Shared string 0 is "name", 1 is "Rich" joined from two runs without its
	// phonetic text, and 2 is " when" with its leading space. Style 1 is a built-in date, 2 a date
	// with time, and 3 an elapsed time, which is not a date. The tests refer to these by number.
	return {
	    {"[Content_Types].xml", kContentTypes},
	    {"_rels/.rels", package_rels("/book/main.xml")},
	    {"book/main.xml",
	     R"(<?xml version="1.0"?><x:workbook xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" +
	         kRelNs + R"("><x:workbookPr date1904=")" + (date1904 ? "1" : "0") +
	         R"("/><x:sheets><x:sheet name="Raw" sheetId="7" r:id="rS"/></x:sheets></x:workbook>)"},
	    {"book/_rels/main.xml.rels",
	     R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
	     R"(<Relationship Id="rS" Type=")" + kRelNs + R"(/worksheet" Target="parts/s1.xml"/>)"
	     R"(<Relationship Id="rT" Type=")" + kRelNs + R"(/sharedStrings" Target="../strings.xml"/>)"
	     R"(<Relationship Id="rY" Type=")" + kRelNs + R"(/styles" Target="styles.xml"/></Relationships>)"},
	    {"strings.xml",
	     R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
	     R"(<si><t>name</t></si><si><r><t>Ri</t></r><r><rPr><b/></rPr><t>ch</t></r><rPh><t>ignored</t></rPh></si>)"
	     R"(<si><t xml:space="preserve"> when</t></si></sst>)"},
	    {"book/styles.xml",
	     R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
	     R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yyyy\ hh:mm"/><numFmt numFmtId="165" formatCode="[h]:mm:ss"/></numFmts>)"
	     R"(<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/></cellXfs></styleSheet>)"},
	    {"book/parts/s1.xml",
	     R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
	         sheet_data + "</sheetData></worksheet>"},
	};
}

// The names are neither sorted nor filtered: Zeta stays ahead of Alpha, and hidden and empty
// sheets are listed as well.
TEST(WorkbookImport, SheetsAreListedInWorkbookOrderWhateverTheirState) {
	TempDir dir;
	const auto path = openpyxl_book(dir, "book.xlsx",
	                                "ws.title = 'Zeta'\n"
	                                "ws.append(['a'])\nws.append([1])\n"
	                                "h = wb.create_sheet('Hidden')\nh.sheet_state = 'hidden'\n"
	                                "wb.create_sheet('Empty')\nwb.create_sheet('Alpha')\n");
	auto sheets = DataStore::list_sheets(path);
	ASSERT_TRUE(sheets) << sheets.error().text();
	EXPECT_EQ(*sheets, (std::vector<std::string>{"Zeta", "Hidden", "Empty", "Alpha"}));

	// The first sheet opens when none is asked for; an empty one is refused.
	auto store = open_ok(path, dir / "s");
	ASSERT_TRUE(store);
	EXPECT_EQ(store->info().sheet, std::optional<std::string>("Zeta"));
	// Listing a sheet does not promise that it opens: Empty was in the list above, yet asking for
	// it gives an error.
	auto empty = DataStore::open(path.string(), std::string("Empty"), dir / "s");
	ASSERT_FALSE(empty);
	EXPECT_EQ(empty.error().text(), "Sheet is empty");
	// A name the workbook lacks is an error that repeats the name; the first sheet is not opened
	// in its place.
	auto missing = DataStore::open(path.string(), std::string("Nope"), dir / "s");
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().kind, ErrorKind::Spreadsheet);
	EXPECT_EQ(missing.error().text(), "Spreadsheet: the workbook has no sheet named Nope");
}

TEST(WorkbookImport, HeadersTypesAndValues) {
	TempDir dir;
	// The headers try the naming rules: the same name in three spellings, a missing one, one of
	// blanks only and one with a leading space. Below them stand columns of one type, columns that
	// mix types and one with no values at all.
	const auto path = openpyxl_book(
	    dir, "types.xlsx",
	    "ws.append(['Name', 'name', None, 'NAME', '  ', ' lead', 'mixed', 'when', 'flag', 'blank', 'datenum', 'err'])\n"
	    "ws.append(['x', 1, 1, 1, 'a', 1.5, 1, datetime.datetime(2024, 1, 2, 3, 4, 5), True, None, datetime.date(2024, 3, 1), 'ok'])\n"
	    "ws.append(['y', 2.5, 2, 2, 'b', -2, 'text', datetime.datetime(2024, 1, 2, 3, 4, 5, 250000), False, None, 7, '=NA()'])\n"
	    "ws.append([None, None, None, None, None, 1e20, None, None, None, None, None, None])\n");
	auto store = open_ok(path, dir / "s");
	ASSERT_TRUE(store);
	const Opened opened = read_all(*store);
	// Names that differ only in case count as the same, so the second and third get _2 and _3 but
	// keep their own spelling. A missing or blank header is named by its position, column_3 and
	// column_5. A column falls back to VARCHAR when its values do not share a type, or when it has
	// none.
	EXPECT_EQ(typed_names(opened.columns),
	          (std::vector<std::string>{"Name:VARCHAR", "name_2:DOUBLE", "column_3:DOUBLE", "NAME_3:DOUBLE",
	                                    "column_5:VARCHAR", " lead:DOUBLE", "mixed:VARCHAR", "when:TIMESTAMP",
	                                    "flag:BOOLEAN", "blank:VARCHAR", "datenum:VARCHAR", "err:VARCHAR"}));
	ASSERT_EQ(opened.rows.size(), 3u);
	using C = std::optional<std::string>;
	// The date in datenum stands beside a plain 7, so the column is text and the date shows as its
	// serial number: 2024-01-01 is 45292, and 60 days later, 2024-03-01, is 45352.
	EXPECT_EQ(opened.rows[0], (std::vector<C>{"x", "1.0", "1.0", "1.0", "a", "1.5", "1", "2024-01-02 03:04:05", "true",
	                                          std::nullopt, "45352", "ok"}));
	// openpyxl writes formulas without a cached value: the cell is empty.
	EXPECT_EQ(opened.rows[1], (std::vector<C>{"y", "2.5", "2.0", "2.0", "b", "-2.0", "text", "2024-01-02 03:04:05.25",
	                                          "false", std::nullopt, "7", std::nullopt}));
	// The last row has a single value, far too large for a 64-bit integer, and its column must
	// keep it as a DOUBLE.
	EXPECT_EQ(opened.rows[2][5], C("1e+20"));
	EXPECT_EQ(opened.rows[2][0], std::nullopt);
}

// With no values to judge by, the columns are text, and a sheet with just a header is a table
// without rows, not an empty sheet that is refused.
TEST(WorkbookImport, OnlyAHeaderRowGivesTextColumnsAndNoRows) {
	TempDir dir;
	const auto path = openpyxl_book(dir, "head.xlsx", "ws.append(['a', 'b'])\n");
	auto store = open_ok(path, dir / "s");
	ASSERT_TRUE(store);
	const Opened opened = read_all(*store);
	EXPECT_EQ(typed_names(opened.columns), (std::vector<std::string>{"a:VARCHAR", "b:VARCHAR"}));
	EXPECT_TRUE(opened.rows.empty());
	// The count must be a known zero, which differs from an optional that holds nothing.
	EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(0));
}

TEST(WorkbookImport, HandWrittenPackage) {
	TempDir dir;
	// Cells without references, sparse rows starting at column B, a gap row,
	// inline rich text, error codes, cached formula values, dates by style.
	const std::string sheet =
	    R"(<row r="2"><c r="B2" t="s"><v>0</v></c><c t="s"><v>1</v></c><c t="s"><v>2</v></c><c r="F2" t="inlineStr"><is><t>dur</t></is></c></row>)"
	    R"(<row r="3"><c r="B3" t="inlineStr"><is><r><t>ab</t></r><r><t>cd</t></r></is></c><c r="C3" t="e"><v>#DIV/0!</v></c><c r="D3" s="1"><v>45292</v></c><c r="F3" s="3"><v>1.5</v></c></row>)"
	    R"(<row r="5"><c r="B5" t="str"><f>A1&amp;"x"</f><v>fx</v></c><c r="C5" t="b"><v>1</v></c><c r="D5" s="2"><v>45292.5</v></c><c r="E5" s="1"/></row>)"
	    R"(<row r="6"><c r="B6"><f>1+1</f><v>2</v></c><c r="C6" t="e"><v>#N/A</v></c><c r="D6"><v>60</v></c></row>)";
	// The second and third header cells have no reference and follow B2, so they are C2 and D2. F2
	// then skips a column, which leaves E without a header.
	const auto path = raw_package(dir, "raw.xlsx", hand_written(sheet));
	auto sheets = DataStore::list_sheets(path);
	ASSERT_TRUE(sheets) << sheets.error().text();
	EXPECT_EQ(*sheets, std::vector<std::string>{"Raw"});
	auto store = open_ok(path, dir / "s");
	ASSERT_TRUE(store);
	const Opened opened = read_all(*store);
	// Positions count from the first used column: B is 1, so the unnamed E is column_4. Its only
	// cell has a style but no value, which leaves it without a type of its own. The elapsed time
	// in F stays a DOUBLE because its format is not a date format.
	EXPECT_EQ(typed_names(opened.columns), (std::vector<std::string>{"name:VARCHAR", "Rich:VARCHAR", " when:VARCHAR",
	                                                                 "column_4:VARCHAR", "dur:DOUBLE"}));
	using C = std::optional<std::string>;
	// The header is row 2 and the data runs from row 3 to row 6. Row 4 is absent from the XML but
	// still counts, as a row of nulls.
	ASSERT_EQ(opened.rows.size(), 4u);
	// Dates beside a number: the column is text and the dates their serials.
	EXPECT_EQ(opened.rows[0], (std::vector<C>{"abcd", "#DIV/0!", "45292", std::nullopt, "1.5"}));
	EXPECT_EQ(opened.rows[1], (std::vector<C>{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
	// In a text column a boolean reads "true", and a formula gives its stored result, not its own
	// text.
	EXPECT_EQ(opened.rows[2], (std::vector<C>{"fx", "true", "45292.5", std::nullopt, std::nullopt}));
	EXPECT_EQ(opened.rows[3], (std::vector<C>{"2", "#N/A", "60", std::nullopt, std::nullopt}));
}

TEST(WorkbookImport, DateColumnsBecomeTimestamps) {
	TempDir dir;
	// Dates come in two forms: a serial number with a date style, and a cell of type d holding ISO
	// text. Each column uses one form, and both have to give timestamps.
	const std::string sheet = R"(<row><c t="s"><v>0</v></c><c t="s"><v>2</v></c></row>)"
	                          R"(<row><c s="1"><v>45292</v></c><c t="d"><v>2024-05-06T07:08:09</v></c></row>)"
	                          R"(<row><c s="2"><v>45292.5</v></c><c t="d"><v>2024-05-06</v></c></row>)";
	auto store = open_ok(raw_package(dir, "dates.xlsx", hand_written(sheet)), dir / "s");
	ASSERT_TRUE(store);
	const Opened opened = read_all(*store);
	EXPECT_EQ(typed_names(opened.columns), (std::vector<std::string>{"name:TIMESTAMP", " when:TIMESTAMP"}));
	using C = std::optional<std::string>;
	// The fraction of a serial number is the part of the day that has passed, so 45292.5 is noon.
	// A date without a time becomes midnight.
	EXPECT_EQ(opened.rows, (Cells{{C("2024-01-01 00:00:00"), C("2024-05-06 07:08:09")},
	                              {C("2024-01-01 12:00:00"), C("2024-05-06 00:00:00")}}));
	// A date the calendar never had (serial 60, the 1900 system's 29
	// February) makes its column text, the dates as a spreadsheet shows them.
	const std::string leap = R"(<row><c t="s"><v>0</v></c></row><row><c s="1"><v>60</v></c></row>)"
	                         R"(<row><c s="1"><v>45292</v></c></row>)";
	// A second store folder keeps this book apart from the one opened above.
	auto leap_store = open_ok(raw_package(dir, "leap.xlsx", hand_written(leap)), dir / "s2");
	ASSERT_TRUE(leap_store);
	const Opened leap_read = read_all(*leap_store);
	EXPECT_EQ(typed_names(leap_read.columns), std::vector<std::string>{"name:VARCHAR"});
	// Every value here has a date style, so the text shows dates and not serials, unlike a column
	// where a date stands beside a plain number.
	EXPECT_EQ(leap_read.rows, (Cells{{C("1900-02-29 00:00:00")}, {C("2024-01-01 00:00:00")}}));
}

// Takes single serial numbers through both date systems below the import, where a serial without a
// date is an empty result and not yet a reason to turn the column into text.
TEST(WorkbookReader, DateSystems) {
	TempDir dir;
	struct Case {
		bool date1904;
		std::string serial;
		std::optional<std::string> text;
	};
	// The 1900 system counts a 29 February that never was: 59 is 28 February, 60 has no date and
	// 61 is 1 March. The 1904 system starts at 0 on 1 January 1904 and so runs 1,462 behind:
	// 2024-01-01 is 45292 in one and 43830 in the other. The .75 is three quarters of a day,
	// 18:00. Negative serials have no date.
	const Case cases[] = {
	    {false, "1", "1900-01-01 00:00:00"},  {false, "59", "1900-02-28 00:00:00"}, {false, "60", std::nullopt},
	    {false, "61", "1900-03-01 00:00:00"}, {false, "45292.75", "2024-01-01 18:00:00"},
	    {true, "0", "1904-01-01 00:00:00"},   {true, "43830", "2024-01-01 00:00:00"}, {false, "-1", std::nullopt},
	};
	// All cases share one directory, so the counter gives each book a file name of its own.
	int n = 0;
	for (const auto& c : cases) {
		// The header takes shared string 0, and the serial takes style 1, without which it would
		// be a plain number.
		const std::string sheet = R"(<row><c t="s"><v>0</v></c></row><row><c s="1"><v>)" + c.serial + "</v></c></row>";
		const auto path = raw_package(dir, "d" + std::to_string(n++) + ".xlsx", hand_written(sheet, c.date1904));
		auto book = xlsx::WorkbookFile::open(path.string());
		ASSERT_TRUE(book) << book.error().text();
		auto range = (*book)->read_sheet("Raw");
		ASSERT_TRUE(range) << range.error().text();
		// Height counts the header too. It is checked before the cell at row 1, column 0 is read,
		// both counted from zero.
		ASSERT_EQ(range->height(), 2u);
		EXPECT_EQ(xlsx::datetime_text(*range, range->at(1, 0)), c.text) << c.serial << " 1904=" << c.date1904;
	}
}

TEST(WorkbookReader, DateFormats) {
	struct Case {
		std::string code;
		bool date;
	};
	// The letters d, m, y and h make a date only where they act as format codes. Those inside
	// quotes, as in "day", and inside a colour such as [Red] do not count, while the locale in
	// [$-409] must not hide the date codes behind it. An elapsed [h] is a duration and is refused
	// as well.
	const Case cases[] = {{"yyyy-mm-dd", true}, {"d/m/yy h:mm", true},  {"[$-409]mmmm d, yyyy;@", true},
	                      {"h:mm AM/PM", true}, {"[h]:mm:ss", false},   {"0.00", false},
	                      {"General", false},   {"\"day\" 0", false},  {"[Red]0.00;[Blue]-0.00", false},
	                      {"#,##0\\ \"m\"", false}};
	for (const auto& c : cases) EXPECT_EQ(xlsx::is_date_format(c.code), c.date) << c.code;
	// Built-in formats are known by number alone, as the file carries no format code for them. The
	// last two, an elapsed time and a plain number, must not pass as dates.
	EXPECT_TRUE(xlsx::is_builtin_date_format(14));
	EXPECT_TRUE(xlsx::is_builtin_date_format(22));
	EXPECT_FALSE(xlsx::is_builtin_date_format(46));
	EXPECT_FALSE(xlsx::is_builtin_date_format(2));
}

// Each file is wrong in a different way, and the message has to tell the user which. Listing the
// sheets and opening one must give the same sentence.
TEST(WorkbookImport, FilesThatAreNotUsableWorkbooksAreRefused) {
	TempDir dir;
	write_file(dir / "text.xlsx", "just some text\n");
	const auto good = openpyxl_book(dir, "good.xlsx", "ws.append(['a'])\nws.append([1])\n");
	const std::string bytes = testing::read_file(good);
	// A zip archive keeps its directory at the end, so half of the file has lost it.
	write_file(dir / "cut.xlsx", bytes.substr(0, bytes.size() / 2));
	std::string flipped = bytes;
	// Damage the deflated bytes of the sheet, leaving the directory intact.
	const auto sheet_at = flipped.find("xl/worksheets/sheet1.xml");
	// The check also guards the loop below, where adding to npos would wrap round to a small
	// position.
	ASSERT_NE(sheet_at, std::string::npos);
	// The name found is 24 characters long, so starting 30 bytes on lands in the data that follows
	// it. XOR with a value other than zero changes each byte it meets. The second bound keeps the
	// loop inside the string.
	for (std::size_t i = sheet_at + 30; i < sheet_at + 90 && i < flipped.size(); ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
	write_file(dir / "flipped.xlsx", flipped);
	raw_package(dir, "nobook.xlsx", {{"[Content_Types].xml", kContentTypes}, {"hello.txt", "hi"}});
	// These eight bytes open a compound file, the container of both the old binary workbooks and
	// the encrypted new ones. The length is given because a char literal holding zeros would
	// otherwise end early; with the 504 zeros it fills the first 512 bytes.
	std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
	compound += std::string(504, '\0');
	// The name EncryptionInfo in UTF-16, 14 letters in 28 bytes. It is what sets a
	// password-protected workbook apart from an old one.
	compound += std::string("E\0n\0c\0r\0y\0p\0t\0i\0o\0n\0I\0n\0f\0o\0", 28);
	compound += std::string(1000, '\0');
	write_file(dir / "locked.xlsx", compound);
	// The same signature without that name has to be reported as an older binary workbook.
	write_file(dir / "old.xlsx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(2000, '\0'));
	struct Case {
		std::string file;
		std::string text;
	};
	const Case cases[] = {
	    {"text.xlsx", "Spreadsheet: the file is not an XLSX workbook or its archive is damaged"},
	    {"cut.xlsx", "Spreadsheet: the file is not an XLSX workbook or its archive is damaged"},
	    {"nobook.xlsx", "Spreadsheet: the file is not an XLSX workbook (no workbook part in the package)"},
	    {"locked.xlsx", "Spreadsheet: the workbook is password-protected; save it without a password and open it again"},
	    {"old.xlsx", "Spreadsheet: the file is an older binary workbook, not an XLSX workbook"},
	};
	for (const auto& c : cases) {
		auto sheets = DataStore::list_sheets(dir / c.file);
		ASSERT_FALSE(sheets) << c.file;
		EXPECT_EQ(sheets.error().kind, ErrorKind::Spreadsheet) << c.file;
		EXPECT_EQ(sheets.error().text(), c.text) << c.file;
		auto store = DataStore::open((dir / c.file).string(), std::string("Sheet"), dir / "s");
		ASSERT_FALSE(store) << c.file;
		EXPECT_EQ(store.error().text(), c.text) << c.file;
	}
	// Damaged member bytes fail somewhere in the reading, always as a sentence.
	auto flipped_store = DataStore::open((dir / "flipped.xlsx").string(), std::nullopt, dir / "s");
	ASSERT_FALSE(flipped_store);
	// Searching backwards from position 0 can match only at the start, so this tests the prefix.
	// The rest of the sentence is left open because it depends on where the damage is noticed.
	EXPECT_EQ(flipped_store.error().text().rfind("Spreadsheet: ", 0), 0u) << flipped_store.error().text();
}

TEST(WorkbookReader, APartInflatingPastTheCapIsRefused) {
	TempDir dir;
	// About 2 MB of sheet XML that deflates to a few kilobytes.
	const fs::path path = dir / "bomb.xlsx";
	// The script writes the large part itself, so the repeated rows never pass through this
	// program. The parts go into raw triple-quoted strings, which keep their quotes and the
	// backslash in the date format as they are.
	std::string script = "import zipfile\nz = zipfile.ZipFile(" + py_path(path) + ", 'w', zipfile.ZIP_DEFLATED)\n";
	for (const auto& [member, text] : hand_written("")) {
		// The sheet is left out here because it is written further down; otherwise the archive
		// would hold two members of that name.
		if (member == "book/parts/s1.xml") continue;
		script += "z.writestr(r'''" + member + "''', r'''" + text + "''')\n";
	}
	// A row is 26 characters, so 80,000 of them are 2,080,000 bytes, about twice the cap of
	// 1,048,576 set below.
	script += "row = '<row><c><v>1</v></c></row>'\n"
	          "z.writestr('book/parts/s1.xml', '<worksheet><sheetData>' + row * 80000 + '</sheetData></worksheet>')\n"
	          "z.close()\n";
	std::string log;
	ASSERT_TRUE(run_python(script, &log)) << log;
	auto book = xlsx::WorkbookFile::open(path.string(), xlsx::Limits{1 << 20});
	// Opening still succeeds, since the parts it needs are small. The cap applies to each part as
	// it is inflated, so the refusal comes when the sheet is read.
	ASSERT_TRUE(book) << book.error().text();
	auto range = (*book)->read_sheet("Raw");
	ASSERT_FALSE(range);
	EXPECT_EQ(range.error().text(), "Spreadsheet: the part book/parts/s1.xml inflates past the size this reader accepts");
	// Under the default cap the same sheet reads.
	auto whole = xlsx::WorkbookFile::open(path.string());
	ASSERT_TRUE(whole);
	auto read = (*whole)->read_sheet("Raw");
	ASSERT_TRUE(read) << read.error().text();
	// Shows that the file itself is sound and that the cap alone caused the refusal.
	EXPECT_EQ(read->height(), 80000u);
}

// The package of `hand_written`, its shared strings and sheet written by
// Python expressions (so that megabytes of XML need no megabytes here).
fs::path generated_package(const TempDir& dir, const std::string& name, const std::string& strings_expression,
                           const std::string& sheet_expression) {
	// The two expressions go into the script unquoted, so each must be valid Python that gives a
	// string, and they are evaluated when the script runs.
	const fs::path path = dir / name;
	std::string script = "import zipfile\nz = zipfile.ZipFile(" + py_path(path) + ", 'w', zipfile.ZIP_DEFLATED)\n";
	for (const auto& [member, text] : hand_written("")) {
		// Both parts are skipped because the script adds its own; the others stay as hand_written
		// has them, so the relationships still lead to the right names.
		if (member == "book/parts/s1.xml" || member == "strings.xml") continue;
		script += "z.writestr(r'''" + member + "''', r'''" + text + "''')\n";
	}
	script += "z.writestr('strings.xml', '<sst>' + " + strings_expression + " + '</sst>')\n"
	          "z.writestr('book/parts/s1.xml', '<worksheet><sheetData>' + " + sheet_expression +
	          " + '</sheetData></worksheet>')\nz.close()\n";
	std::string log;
	EXPECT_TRUE(run_python(script, &log)) << log;
	return path;
}

TEST(WorkbookReader, SharedStringsAndCellsAreHeldWithinOneBudget) {
	// Uses shared strings 0 and 1, so every strings expression below must give at least two
	// entries.
	const std::string header = "'<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c></row>'";
	const std::string over_budget = "Spreadsheet: the sheet and the workbook's shared texts need more than 1 MiB of "
	                                "memory to read; save the sheet as CSV and open that file instead";
	const std::string long_tag = "Spreadsheet: the workbook's XML holds a single tag or comment of more than 4 MiB, "
	                             "more than this reader accepts";
	// The refusal is the full sentence expected under the small budget. The last field says
	// whether the same file reads under the default limits, which tells a sheet that is only too
	// big for 1 MiB from one that is never accepted.
	struct Case {
		const char* label;
		std::string strings; // Python expressions
		std::string sheet;
		std::string refusal; // under a budget of 1 MiB; empty when the sheet reads
		bool reads_by_default;
	};
	// Each case passes the budget by another route. 60,000 texts of 18 characters are 1,080,000
	// bytes, just over the 1,048,576 allowed before anything else is counted. The used range from
	// A1 to Z100000 spans 2,600,000 cells although three are written. The tag of 6,000,000 digits
	// breaks the separate limit of 4 MiB for a single tag, so a larger budget does not help it.
	const Case cases[] = {
	    {"one long shared string", "'<si><t>' + 'x' * 2000000 + '</t></si><si><t>b</t></si>'", header, over_budget, true},
	    {"many short shared strings", "''.join('<si><t>text number %06d</t></si>' % i for i in range(60000))", header,
	     over_budget, true},
	    {"many cells", "'<si><t>a</t></si><si><t>b</t></si>'",
	     header + " + ''.join('<row><c><v>%d</v></c><c><v>1</v></c></row>' % i for i in range(2, 40000))", over_budget,
	     true},
	    {"a used range far larger than its cells", "'<si><t>a</t></si><si><t>b</t></si>'",
	     header + " + '<row r=\"100000\"><c r=\"Z100000\"><v>1</v></c></row>'", over_budget, true},
	    {"one long inline string", "'<si><t>a</t></si><si><t>b</t></si>'",
	     header + " + '<row><c t=\"inlineStr\"><is><t>' + 'y' * 2000000 + '</t></is></c></row>'", over_budget, true},
	    // Expat would hold the whole tag before any handler saw it, whatever the budget.
	    {"one tag of 6 MB", "'<si><t>a</t></si><si><t>b</t></si>'",
	     header + " + '<row><c r=\"A2\" s=\"' + '1' * 6000000 + '\"><v>1</v></c></row>'", long_tag, false},
	    {"a sheet within the budget", "''.join('<si><t>s%d</t></si>' % i for i in range(1000))",
	     header + " + ''.join('<row><c t=\"s\"><v>%d</v></c><c><v>%d</v></c></row>' % (i, i) for i in range(2, 1000))",
	     "", true},
	};
	TempDir dir;
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		const auto path = generated_package(dir, "b" + std::to_string(n++) + ".xlsx", c.strings, c.sheet);
		// Only the memory budget is lowered; the other limits keep their defaults, so the size cap
		// for a part cannot be what refuses the sheet.
		auto book = xlsx::WorkbookFile::open(path.string(), xlsx::Limits{.memory_bytes = 1 << 20});
		// The book opens even when its shared strings alone exceed the budget: they are charged
		// when a sheet is read.
		ASSERT_TRUE(book) << book.error().text();
		auto range = (*book)->read_sheet("Raw");
		if (c.refusal.empty()) {
			ASSERT_TRUE(range) << range.error().text();
			// The header and the numbers 2 to 999 make 1 + 998 rows.
			EXPECT_EQ(range->height(), 999u);
		} else {
			ASSERT_FALSE(range);
			EXPECT_EQ(range.error().kind, ErrorKind::Spreadsheet);
			EXPECT_EQ(range.error().text(), c.refusal);
		}
		// Under the reader's own budget the others read.
		auto whole = xlsx::WorkbookFile::open(path.string());
		ASSERT_TRUE(whole);
		auto read = (*whole)->read_sheet("Raw");
		// The error text may be asked for only when there is no value, hence the choice in the
		// message.
		EXPECT_EQ(read.has_value(), c.reads_by_default) << (read ? "" : read.error().text());
	}
}

TEST(WorkbookImport, PagesFiltersAndDistributionsWorkAsForCsv) {
	TempDir dir;
	// The numbers run from 0 to 29. Every third city, starting at 0, is 'b', which makes 10 of 'b'
	// and 20 of 'a'.
	const auto path = openpyxl_book(dir, "page.xlsx",
	                                "ws.append(['city', 'n'])\n"
	                                "for i in range(30):\n    ws.append(['a' if i % 3 else 'b', i])\n");
	auto store = open_ok(path, dir / "s");
	ASSERT_TRUE(store);
	PageRequest request;
	request.dataset_id = store->info().id;
	request.offset = 0;
	request.limit = 5;
	// The lower bound counts itself and there is no upper one, so the rows 10 to 29 remain.
	request.filters.push_back(Filter{NumericFilter{"n", 10.0, std::nullopt}});
	auto page = store->query_page(request);
	ASSERT_TRUE(page) << page.error().text();
	EXPECT_EQ(page->rows.size(), 5u);
	// The count covers all rows that pass the filter, not just the five on this page.
	EXPECT_EQ(page->filtered_count, 20u);
	auto distributions = store->distributions_with_options({"city"}, {}, DistributionOptions{});
	ASSERT_TRUE(distributions) << distributions.error().text();
	ASSERT_EQ(distributions->variables.size(), 1u);
	EXPECT_EQ(distributions->variables[0].kind, VariableKind::Categorical);
	// No filter is given here, so both cities appear, one bin each.
	EXPECT_EQ(distributions->variables[0].bins.size(), 2u);
}

// A header spelled like the database's own rowid, in either case, must not take the place of the
// row id made by the import.
TEST(WorkbookImport, RowIdsFollowTheSheetOrderWhateverTheHeaders) {
	struct Case {
		const char* name;
		const char* header;
	};
	for (const Case& c : {Case{"plain", "value"}, Case{"rowid", "rowid"}, Case{"upper", "ROWID"}}) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		// The first column runs down while n runs up. 2999 - i never equals i, so ids taken by
		// mistake from that column would differ from n in every row.
		const auto path = openpyxl_book(dir, std::string(c.name) + ".xlsx",
		                                "ws.append(['" + std::string(c.header) + "', 'n'])\n"
		                                "for i in range(3000):\n    ws.append([2999 - i, i])\n");
		auto store = open_ok(path, dir / "s");
		ASSERT_TRUE(store);
		const std::string rid = plots::quote_identifier(store->row_id_column());
		// Ids start at 0 and so should equal n. The query counts the rows where they do not.
		auto result = store->connection().query("SELECT count(*) FROM mv_data WHERE " + rid + " <> CAST(n AS UBIGINT)");
		ASSERT_TRUE(result) << result.error().text();
		EXPECT_EQ(result->scalar().as_text(), std::optional<std::string>("0"));
		// An empty table would also give no mismatches, so the number of rows is checked as well.
		EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(3000));
	}
}

} // namespace
} // namespace murvanto::data
