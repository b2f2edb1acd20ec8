// Shapes of real CSV files that the engine's sniffer reads wrongly without a
// word: dates with a two-digit year, a title line marked as a comment, rows
// and values that begin with or hold that mark, a quoted value that never
// closes. Every case is a file written here and
// opened as a user would open it.
#include <gtest/gtest.h>

#include "data/sources/csv/csv.hpp"
#include "data/sources/csv/tests/opened_text.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using testing::expect_opens_as;
using testing::open_as_text;
using testing::OpenCase;

TEST(CsvTwoDigitYears, DatesReadYearFirstOnlyWhenNoOtherOrderReadsThemAll) {
	const OpenCase cases[] = {
	    // Every order reads these: day first, as for a four-digit year.
	    {"ambiguous, slashes", "d\n03/01/09\n04/01/09\n", {"d:DATE"}, {"2009-01-03", "2009-01-04"}},
	    {"ambiguous, dashes beside the year", "d,y\n01-12-16,2016\n", {"d:DATE", "y:BIGINT"}, {"2016-12-01|2016"}},
	    {"ambiguous, beside a timestamp of the same day", "d,t\n03/01/09,2009-01-03 10:00:00\n",
	     {"d:DATE", "t:TIMESTAMP"}, {"2009-01-03|2009-01-03 10:00:00"}},
	    // Day and month first read them, the year first does not (no 45th day).
	    {"day or month first", "d\n03/01/45\n04/02/45\n", {"d:DATE"}, {"2045-01-03", "2045-02-04"}},
	    // Each order alone.
	    {"only day first", "d\n13/01/45\n04/01/09\n", {"d:DATE"}, {"2045-01-13", "2009-01-04"}},
	    {"only month first", "d\n01/13/45\n04/01/09\n", {"d:DATE"}, {"2045-01-13", "2009-04-01"}},
	    {"only year first", "d\n99/12/31\n04/01/09\n", {"d:DATE"}, {"1999-12-31", "2004-01-09"}},
	    // One column the year first alone reads keeps that order for the file.
	    {"a second column only year first reads", "a,b\n03/01/09,99/12/31\n", {"a:DATE", "b:DATE"},
	     {"2003-01-09|1999-12-31"}},
	    // A column read as text whatever the order leaves the others free.
	    {"beside a column of text", "a,b\n03/01/09,01/02/03\n04/01/09,not a date\n", {"a:DATE", "b:VARCHAR"},
	     {"2009-01-03|01/02/03", "2009-01-04|not a date"}},
	    // Four-digit years as before.
	    {"four-digit year", "d\n03/01/2009\n04/01/2009\n", {"d:DATE"}, {"2009-01-03", "2009-01-04"}},
	    {"ISO dates", "d\n2009-01-03\n2009-01-04\n", {"d:DATE"}, {"2009-01-03", "2009-01-04"}},
	    // The same for timestamps.
	    {"timestamps, ambiguous", "t\n03/01/09 10:00:00\n04/01/09 11:30:00\n", {"t:TIMESTAMP"},
	     {"2009-01-03 10:00:00", "2009-01-04 11:30:00"}},
	    // The sniffer tries no month first for a time of day; read as its dates are.
	    {"timestamps, only month first", "t\n01/13/45 10:00:00\n04/01/09 11:30:00\n", {"t:TIMESTAMP"},
	     {"2045-01-13 10:00:00", "2009-04-01 11:30:00"}},
	    {"timestamps, only year first", "t\n99/12/31 10:00:00\n04/01/09 11:30:00\n", {"t:TIMESTAMP"},
	     {"1999-12-31 10:00:00", "2004-01-09 11:30:00"}},
	};
	for (const OpenCase& c : cases) expect_opens_as(c);
}

// A time of day after a two-digit year changes nothing in how the date is
// read: the engine reads such a year as written (7/10/14 18:37 is the year
// 7 to it) whenever no format of its own reads the values.
TEST(CsvTwoDigitYears, TimestampsReadByTheOrderOfTheirDates) {
	struct TimeForm {
		const char* label;
		const char* written; // after the date
		const char* read;    // after the date as opened
	};
	const TimeForm forms[] = {
	    {"hours and minutes", " 18:37", " 18:37:00"},
	    {"seconds", " 18:37:05", " 18:37:05"},
	    {"a fraction", " 18:37:05.5", " 18:37:05.5"},
	    {"T and seconds", "T18:37:05", " 18:37:05"},
	    {"T, hours and minutes", "T18:37", " 18:37:00"},
	};
	struct Order {
		const char* label;
		const char* first;
		const char* second;
		const char* first_read;
		const char* second_read;
	};
	const Order orders[] = {
	    {"every order reads them: day first", "03/01/09", "04/01/09", "2009-01-03", "2009-01-04"},
	    {"day or month first", "03/01/45", "04/02/45", "2045-01-03", "2045-02-04"},
	    {"only day first", "13/01/45", "04/01/09", "2045-01-13", "2009-01-04"},
	    {"only month first", "01/13/45", "04/01/09", "2045-01-13", "2009-04-01"},
	    {"only year first", "99/12/31", "04/01/09", "1999-12-31", "2004-01-09"},
	    {"one-digit fields", "7/10/14", "7/9/14", "2014-10-07", "2014-09-07"},
	    {"dashes", "13-01-09", "04-01-09", "2009-01-13", "2009-01-04"},
	};
	for (const TimeForm& form : forms) {
		for (const Order& order : orders) {
			const std::string label = std::string(form.label) + ", " + order.label;
			expect_opens_as({label.c_str(),
			                 std::string("t\n") + order.first + form.written + "\n" + order.second + form.written + "\n",
			                 {"t:TIMESTAMP"},
			                 {std::string(order.first_read) + form.read, std::string(order.second_read) + form.read}});
		}
	}
}

TEST(CsvTwoDigitYears, ADateAndATimestampOfTheSameDayReadAlike) {
	const OpenCase cases[] = {
	    {"hours and minutes", "d,t\n03/01/09,03/01/09 10:00\n", {"d:DATE", "t:TIMESTAMP"},
	     {"2009-01-03|2009-01-03 10:00:00"}},
	    {"seconds", "d,t\n03/01/09,03/01/09 10:00:00\n", {"d:DATE", "t:TIMESTAMP"},
	     {"2009-01-03|2009-01-03 10:00:00"}},
	    {"a fraction", "d,t\n03/01/09,03/01/09 10:00:00.5\n", {"d:DATE", "t:TIMESTAMP"},
	     {"2009-01-03|2009-01-03 10:00:00.5"}},
	    {"T", "d,t\n03-01-09,03-01-09T10:00:00\n", {"d:DATE", "t:TIMESTAMP"}, {"2009-01-03|2009-01-03 10:00:00"}},
	    {"a survey's start and end", "start,end\n7/10/14 18:37,7/10/14 18:52\n7/9/14 15:54,7/9/14 16:10\n",
	     {"start:TIMESTAMP", "end:TIMESTAMP"},
	     {"2014-10-07 18:37:00|2014-10-07 18:52:00", "2014-09-07 15:54:00|2014-09-07 16:10:00"}},
	};
	for (const OpenCase& c : cases) expect_opens_as(c);
}

// Where no order reads every value, or the engine's %Y would read a short
// year as written, the column is kept as written.
TEST(CsvTwoDigitYears, AShortYearIsNeverReadAsTheYearsUpTo99) {
	const OpenCase cases[] = {
	    {"ISO beside a short year", "t\n2009-01-03 10:00\n03/01/09 10:00\n", {"t:VARCHAR"},
	     {"2009-01-03 10:00", "03/01/09 10:00"}},
	    {"a fraction beside a four-digit year", "t\n03/01/09 10:00:00.5\n03/01/2009 10:00:00.5\n", {"t:VARCHAR"},
	     {"03/01/09 10:00:00.5", "03/01/2009 10:00:00.5"}},
	    {"a date alone of one-digit fields", "d\n7/10/4\n8/10/4\n", {"d:DATE"}, {"2004-10-07", "2004-10-08"}},
	    // Numbers parted only by spaces are no date.
	    {"spaces between the parts", "d\n7 10 4\n", {"d:VARCHAR"}, {"7 10 4"}},
	    // Short years beside an ISO column of their own type: each column
	    // is read by its own format.
	    {"an ISO timestamp column beside", "a,b\n2009-01-03 10:00:00,03/01/09 10:00\n", {"a:TIMESTAMP", "b:TIMESTAMP"},
	     {"2009-01-03 10:00:00|2009-01-03 10:00:00"}},
	    {"short years only day first reads beside ISO timestamps", "a,b\n2009-01-03 10:00:00,13/01/45 10:00\n",
	     {"a:TIMESTAMP", "b:TIMESTAMP"}, {"2009-01-03 10:00:00|2045-01-13 10:00:00"}},
	};
	for (const OpenCase& c : cases) expect_opens_as(c);
}

// Past the sniffer's sample the file is read in the order the whole file
// settles, not the one its first rows allow.
TEST(CsvTwoDigitYears, AValuePastTheSampleSettlesTheOrder) {
	std::string text = "d,n\n";
	for (int i = 0; i < 30000; ++i) text += "03/01/09," + std::to_string(i) + "\n";
	text += "99/12/31,30000\n";
	TempDir dir;
	auto opened = open_as_text(dir, text);
	ASSERT_TRUE(opened) << opened.error().text();
	EXPECT_EQ(opened->columns, (std::vector<std::string>{"d:DATE", "n:BIGINT"}));
	ASSERT_EQ(opened->rows.size(), 30001u);
	EXPECT_EQ(opened->rows.front(), "2003-01-09|0");
	EXPECT_EQ(opened->rows.back(), "1999-12-31|30000");
	text.resize(text.rfind("99/12/31"));
	text += "04/01/09,30000\n";
	TempDir other;
	opened = open_as_text(other, text);
	ASSERT_TRUE(opened) << opened.error().text();
	EXPECT_EQ(opened->rows.front(), "2009-01-03|0");
	EXPECT_EQ(opened->rows.back(), "2009-01-04|30000");
}

// The same for a time of day: one value past the sample that no order but
// one reads settles the order of the whole column.
TEST(CsvTwoDigitYears, ATimePastTheSampleSettlesTheOrder) {
	struct Case {
		const char* last;
		const char* first_read;
		const char* last_read;
	};
	const Case cases[] = {
	    {"13/01/45 10:00", "2009-01-03 10:00:00", "2045-01-13 10:00:00"},
	    {"01/13/45 10:00", "2009-03-01 10:00:00", "2045-01-13 10:00:00"},
	    {"99/12/31 10:00", "2003-01-09 10:00:00", "1999-12-31 10:00:00"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.last);
		std::string text = "t,n\n";
		for (int i = 0; i < 30000; ++i) text += "03/01/09 10:00," + std::to_string(i) + "\n";
		text += std::string(c.last) + ",30000\n";
		TempDir dir;
		auto opened = open_as_text(dir, text);
		ASSERT_TRUE(opened) << opened.error().text();
		EXPECT_EQ(opened->columns, (std::vector<std::string>{"t:TIMESTAMP", "n:BIGINT"}));
		ASSERT_EQ(opened->rows.size(), 30001u);
		EXPECT_EQ(opened->rows.front(), std::string(c.first_read) + "|0");
		EXPECT_EQ(opened->rows.back(), std::string(c.last_read) + "|30000");
	}
}

TEST(CsvTitleLine, ATitleMarkedAsACommentIsSkippedOnceAndTheHeaderKept) {
	const std::string title = "# clean this data!\r\nid,neighbor_id,name,population\r\n";
	const std::vector<std::string> header = {"id:BIGINT", "neighbor_id:VARCHAR", "name:VARCHAR", "population:BIGINT"};
	const std::string rows = "1,Ireland,Britain,67\n3,22,Germany,83\n4,,Italy,60\n";
	const std::vector<std::string> read = {"1|Ireland|Britain|67", "3|22|Germany|83", "4|<null>|Italy|60"};
	const OpenCase cases[] = {
	    {"title, CR LF", title + "1,Ireland,Britain,67\r\n3,22,Germany,83\r\n4,,Italy,60\r\n", header, read},
	    {"title, LF", "# clean this data!\nid,neighbor_id,name,population\n" + rows, header, read},
	    // The lines to skip counted comments and all: each skipped once.
	    {"two comment lines", "# a\n# b\nid,neighbor_id,name,population\n" + rows, header, read},
	    {"a comment, then a title", "#a\nTitle\nid,neighbor_id,name,population\n" + rows, header, read},
	    // (A "#" line right below a short line makes that line the header,
	    // so the comment stands below the header here.)
	    {"a title, then a comment", "Title\nid,neighbor_id,name,population\n# clean\n" + rows, header, read},
	    {"a shorter row padded", title + "1,Ireland,Britain,67\r\n3,22,Germany\r\n4,,Italy,60\r\n", header,
	     {"1|Ireland|Britain|67", "3|22|Germany|<null>", "4|<null>|Italy|60"}},
	    // A header that starts with the mark is a header.
	    {"one column headed by the mark", "#id\n1\n2\n", {"#id:BIGINT"}, {"1", "2"}},
	};
	for (const OpenCase& c : cases) expect_opens_as(c);
}

// A line that begins with "#" is a comment only when it does not split into
// the header's number of fields; a "#" anywhere else is a letter of a value.
TEST(CsvCommentLines, OnlyLinesThatAreNotRowsAreSkippedAndNoValueIsCut) {
	const std::vector<std::string> two = {"id:BIGINT", "name:VARCHAR"};
	const std::vector<std::string> two_text = {"id:VARCHAR", "name:VARCHAR"};
	const std::vector<std::string> three = {"id:BIGINT", "name:VARCHAR", "n:BIGINT"};
	const OpenCase cases[] = {
	    {"a row that begins with the mark", "id,name\n1,a\n#5,b\n3,c\n", two_text, {"1|a", "#5|b", "3|c"}},
	    {"every value begins with the mark", "id,tag,note\n#1,#red,first\n#2,#blue,second\n3,plain,third\n",
	     {"id:VARCHAR", "tag:VARCHAR", "note:VARCHAR"}, {"#1|#red|first", "#2|#blue|second", "3|plain|third"}},
	    {"a title above values holding the mark", "# title\nid,name,n\n1,a #x,1\n2, #y,2\n3,c\n", three,
	     {"1|a #x|1", "2| #y|2", "3|c|<null>"}},
	    {"a title above a row that begins with the mark", "# title\nid,name,n\n1,a,1\n#5,b,2\n3,c\n",
	     {"id:VARCHAR", "name:VARCHAR", "n:BIGINT"}, {"1|a|1", "#5|b|2", "3|c|<null>"}},
	    {"remarks above and among the rows", "# a comment!\nid,name\n1,english\n# a comment!\n2,x\n", two,
	     {"1|english", "2|x"}},
	    {"a remark among rows whose values hold the mark", "id,name\n1,a #x\n# remark\n2,b\n", two,
	     {"1|a #x", "2|b"}},
	    {"a remark after a row that begins with the mark", "id,name\n#1,a\n  # remark, with, commas\n2,b #c\n",
	     two_text, {"#1|a", "2|b #c"}},
	    {"the mark in the header", "id,n#\n1,a\n# remark\n2,b\n", {"id:BIGINT", "n#:VARCHAR"}, {"1|a", "2|b"}},
	    {"a quoted value holding the mark over two lines", "id,name\n1,\"a\n#b\"\n# remark\n2,c #d\n", two,
	     {"1|a\n#b", "2|c #d"}},
	    {"a title without the mark above rows that begin with it", "Informe;2024\nid;name;note\n#1;a;b\n2;c;d\n",
	     {"id:VARCHAR", "name:VARCHAR", "note:VARCHAR"}, {"#1|a|b", "2|c|d"}},
	    {"a remark and a value that holds the mark, CR LF", "# t\r\nid,name\r\n1,a #x\r\n#r\r\n2,b\r\n", two,
	     {"1|a #x", "2|b"}},
	};
	for (const OpenCase& c : cases) expect_opens_as(c);
}

TEST(CsvCommentLines, TheNoticeNamesTheLinesSkippedAsComments) {
	const struct {
		const char* label;
		std::string text;
		std::optional<std::string> notice;
	} cases[] = {
	    {"none skipped", "id,name\n1,a\n#5,b\n3,c\n", std::nullopt},
	    {"a title", "# title\nid,name,n\n1,a #x,1\n2, #y,2\n3,c\n",
	     "Se omitió la línea 1, un comentario que empieza por #. Una fila tenía menos campos que la tabla; se completó "
	     "con celdas vacías."},
	    {"a title and a remark", "# a comment!\nid,name\n1,english\n# a comment!\n2,x\n",
	     "Se omitieron las líneas 1 y 4, comentarios que empiezan por #."},
	    {"remarks beside values holding the mark", "id,name\n1,a #x\n# one\n#two\n2,b\n# three\n",
	     "Se omitieron las líneas 3, 4 y 6, comentarios que empiezan por #."},
	};
	for (const auto& c : cases) {
		TempDir dir;
		auto opened = open_as_text(dir, c.text);
		ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
		EXPECT_EQ(opened->notice, c.notice) << c.label;
	}
}

TEST(CsvTitleLine, ALongerRowBelowTheTitleIsRefusedWithItsLine) {
	TempDir dir;
	auto opened = open_as_text(dir, "# clean this data!\r\nid,neighbor_id,name,population\r\n1,Ireland,Britain,67\r\n"
	                                "3,22,Germany,83,9\r\n4,,Italy,60\r\n");
	ASSERT_FALSE(opened);
	EXPECT_EQ(opened.error().text(),
	          "La línea 4 de data.csv tiene 5 campos y la cabecera 4; ninguna fila puede tener más campos que la cabecera.");
}

TEST(CsvUnclosedQuote, TheLineWhereTheQuoteOpensIsFound) {
	struct Case {
		const char* label;
		std::string text;
		std::optional<std::uint64_t> line;
	};
	const Case cases[] = {
	    {"every quote closes", "a;b\n1;\"x;y\"\n2;\"p\nq\"\n", std::nullopt},
	    {"doubled quotes inside", "a;b\n1;\"say \"\"hi\"\"\"\n", std::nullopt},
	    {"a quote inside a value is a letter", "a;b\n1;5\" pipe\n2;x\n", std::nullopt},
	    {"never closed", "a;b\n1;x\n2;\"y\n3;z\n", 3},
	    {"closed, then one never closed", "a;b\n1;\"x\ny\"\n2;z\n3;\"w\n", 5},
	    {"a doubled quote does not close", "a;b\n1;\"x\"\"\n2;z\n", 2},
	    {"closed by the quote of a later value", "a;b\n1;\"x\n2;\"y\"\n3;z\n", 2},
	    {"text after a closing quote on the same line", "a;b\n1;\"x\"y\n2;z\n", std::nullopt},
	    {"CR LF and a lone CR count once each", "a;b\r\n1;x\r2;y\r\n3;\"z\r\n", 4},
	};
	TempDir dir;
	for (const auto& c : cases) {
		write_file(dir / "data.csv", c.text);
		EXPECT_EQ(csv::unclosed_quote_line((dir / "data.csv").string(), ";", '"'), c.line) << c.label;
	}
}

TEST(CsvUnclosedQuote, TheRefusalNamesTheLineTheQuoteOpensOn) {
	// Semicolons inside quoted values make quotes part of the dialect; the
	// value opened on line 35 takes the rest of the file.
	std::string quoted = "id;name;note\n";
	for (int line = 2; line <= 40; ++line) {
		quoted += std::to_string(line) + (line == 35 ? ";\"broken;never closed\n" : ";name;\"n; " + std::to_string(line) + "\"\n");
	}
	// Short rows above it: the sniffer reads the lines one field each.
	std::string short_rows = "Informe;2024\nid;name;note\n";
	for (int line = 3; line <= 40; ++line) {
		short_rows += std::to_string(line) + (line == 35 ? ";\"open, never closed\n" : line % 7 == 0 ? ";x\n" : ";a, b;c\n");
	}
	for (const auto& text : {quoted, short_rows}) {
		TempDir dir;
		auto opened = open_as_text(dir, text);
		ASSERT_FALSE(opened);
		EXPECT_EQ(opened.error().text(), "Line 35 of data.csv opens a quoted value that is never closed");
	}
}

} // namespace
} // namespace murvanto::data
