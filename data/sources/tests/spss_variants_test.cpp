// SPSS system files in the variants real writers produce (compression,
// encodings, long strings, dates, labels and missing values), written here
// with PSPP and opened as a user would open them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "data/testing/fixture_tools.hpp"
#include "data/testing/opened_sample.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::open_sample;
using testing::TempDir;

// The four fields from names to first_rows are what expect_opens compares against. The patch comes
// last with a null default, so a case that needs no byte changes just leaves it out.
struct Case {
	const char* label;
	std::string syntax;       // everything before SAVE
	std::string save_options; // appended to SAVE OUTFILE='...'
	std::vector<std::string> names;
	std::vector<std::string> types;
	std::uint64_t rows;
	std::vector<std::vector<Json>> first_rows;
	// Changes the written bytes the way another writer would have written them.
	std::function<void(std::string&)> patch = nullptr;
};

// Overwrites four bytes in place, lowest byte first: -5 becomes FB FF FF FF and 0x7F becomes 7F 00
// 00 00. The string is not grown, so the position and the three bytes after it must already exist.
// Both case count patches pass offset 80, where the header of a system file keeps that count.
void put_i32(std::string& bytes, std::size_t at, std::int32_t value) {
	for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Older writers declare no encoding by name, only the code page in the
// machine-integer record: the encoding record's subtype becomes one no
// reader knows.
void drop_encoding_record(std::string& bytes) {
	// Three little-endian integers: record type 7, subtype 20, element size 1. The explicit length
	// of 12 matters because the text holds zero bytes; without it the string would end after the
	// first byte and match the first 7 found anywhere in the file.
	const std::string head("\x07\0\0\0\x14\0\0\0\x01\0\0\0", 12);
	const auto at = bytes.find(head);
	// A failed ASSERT returns from this helper only, not from the test, which goes on to open the
	// unpatched file with the failure already recorded. It also requires the helper to return
	// void.
	ASSERT_NE(at, std::string::npos);
	// Four bytes into the match is the subtype, so 20 turns into 127. The record keeps its length,
	// and everything behind it stays where it was.
	put_i32(bytes, at + 4, 0x7F);
}

// Writers that stream their cases leave the case count unknown (-1).
void unknown_case_count(std::string& bytes) { put_i32(bytes, 80, -1); }
// A damaged header claims a count below zero; the cases are still there.
void negative_case_count(std::string& bytes) { put_i32(bytes, 80, -5); }

// The lone dot is the system-missing value, which must come back as null and not as zero. The ü
// takes two bytes in UTF-8, so a reader that mixes up bytes and characters shows itself here.
const std::string kMixed = "DATA LIST LIST /id (F4) city (A12) score (F8.2).\nBEGIN DATA\n1 \"Oslo\" 3.5\n2 \"Zürich\" .\nEND DATA.\n";
// A case more than kMixed, for the headers that claim a negative count: all three rows have to
// arrive although the header gives no usable number.
const std::string kThree =
    "DATA LIST LIST /id (F4) city (A12) score (F8.2).\nBEGIN DATA\n1 \"Oslo\" 3.5\n2 \"Zürich\" .\n3 \"Bern\" 1\nEND DATA.\n";

// Built on each call because two of the texts are assembled at run time. Each entry is PSPP syntax
// up to the SAVE command, the options of that command, and what the opened file has to show.
std::vector<Case> cases() {
	// 300 bytes is past the 255 that one string segment of a system file can describe, so the
	// value is stored in pieces and has to be joined again.
	const std::string long_value(300, 'x');
	// The tail shows that the last piece arrived: a value cut short or joined in the wrong order
	// would not end in END. At 5,003 bytes in a variable of 6,000 it also leaves padding that must
	// not come back as trailing spaces.
	const std::string very_long_value = std::string(5000, 'y') + "END";
	// Some expectations are rules of the import. A labelled number becomes text holding its code,
	// so sex is "1" and not 'male'. User-missing values such as 99 and -1 stay as data, and only
	// system-missing becomes null. Formats that name a period give its first day: the first
	// quarter, the first week and January of 2024 are all 2024-01-01. Text codes keep their own
	// value beside their labels.
	std::vector<Case> out = {
	    {"uncompressed", kMixed, " /UNCOMPRESSED", {"id", "city", "score"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 2,
	     {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}}},
	    {"bytecode compressed", kMixed, " /COMPRESSED", {"id", "city", "score"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 2,
	     {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}}},
	    {"zlib compressed", kMixed, " /ZCOMPRESSED", {"id", "city", "score"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 2,
	     {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}}},
	    {"long and very long strings",
	     "DATA LIST LIST /short (A8) long (A300) huge (A6000).\nBEGIN DATA\n\"s\" \"" + long_value + "\" \"" +
	         very_long_value + "\"\n\"t\" \"\" \"\"\nEND DATA.\n",
	     "", {"short", "long", "huge"}, {"VARCHAR", "VARCHAR", "VARCHAR"}, 2,
	     {{"s", long_value, very_long_value}, {"t", "", ""}}},
	    {"value labels on numbers and texts",
	     "DATA LIST LIST /sex (F1) city (A8).\nBEGIN DATA\n1 \"OSL\"\n2 \"ZRH\"\nEND DATA.\n"
	     "VALUE LABELS sex 1 'male' 2 'female' /city 'OSL' 'Oslo' 'ZRH' 'Zürich'.\n",
	     "", {"sex", "city"}, {"VARCHAR", "VARCHAR"}, 2, {{"1", "OSL"}, {"2", "ZRH"}}},
	    {"system- and user-missing values",
	     "DATA LIST LIST /n (F4) code (A4).\nBEGIN DATA\n. \"ok\"\n99 \"n/a\"\n-1 \"\"\nEND DATA.\n"
	     "MISSING VALUES n (99, -1) /code ('n/a').\n",
	     "", {"n", "code"}, {"DOUBLE", "VARCHAR"}, 3, {{nullptr, "ok"}, {99.0, "n/a"}, {-1.0, ""}}},
	    {"date formats",
	     "DATA LIST LIST /d (DATE11) a (ADATE10) e (EDATE10) s (SDATE10) m (MOYR8) q (QYR8) w (WKYR10) t (DATETIME20).\n"
	     "BEGIN DATA\n02-JAN-2024 01/02/2024 02.01.2024 2024/01/02 \"JAN 2024\" \"1 Q 2024\" \"1 WK 2024\" \"02-JAN-2024 03:04:05\"\n"
	     ". . . . . . . .\nEND DATA.\n",
	     "", {"d", "a", "e", "s", "m", "q", "w", "t"},
	     {"DATE", "DATE", "DATE", "DATE", "DATE", "DATE", "DATE", "TIMESTAMP"}, 2,
	     {{"2024-01-02", "2024-01-02", "2024-01-02", "2024-01-02", "2024-01-01", "2024-01-01", "2024-01-01",
	       "2024-01-02 03:04:05"},
	      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}},
	    {"UTF-8 with non-ASCII names",
	     "SET LOCALE='UTF-8'.\nDATA LIST LIST /größe (F4) città (A12) naïve_long_variable_name (F2).\nBEGIN DATA\n"
	     "1 \"Zürich €\" 3\nEND DATA.\n",
	     "", {"größe", "città", "naïve_long_variable_name"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 1, {{1.0, "Zürich €", 3.0}}},
	    {"Windows-1252 with non-ASCII names",
	     "SET LOCALE='windows-1252'.\nDATA LIST LIST /größe (F4) città (A12).\nBEGIN DATA\n1 \"Zürich €\"\nEND DATA.\n"
	     "VARIABLE LABELS größe 'Größe in €'.\n",
	     "", {"größe", "città"}, {"DOUBLE", "VARCHAR"}, 1, {{1.0, "Zürich €"}}},
	    {"no encoding record, Windows-1252 code page",
	     "SET LOCALE='windows-1252'.\nDATA LIST LIST /city (A12).\nBEGIN DATA\n\"Zürich €\"\nEND DATA.\n", "", {"city"},
	     {"VARCHAR"}, 1, {{"Zürich €"}}, drop_encoding_record},
	    {"unknown case count", kMixed, " /COMPRESSED", {"id", "city", "score"}, {"DOUBLE", "VARCHAR", "DOUBLE"}, 2,
	     {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}}, unknown_case_count},
	    {"unknown case count, uncompressed", kMixed, " /UNCOMPRESSED", {"id", "city", "score"},
	     {"DOUBLE", "VARCHAR", "DOUBLE"}, 2, {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}}, unknown_case_count},
	    {"negative case count, compressed", kThree, " /COMPRESSED", {"id", "city", "score"},
	     {"DOUBLE", "VARCHAR", "DOUBLE"}, 3, {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}, {3.0, "Bern", 1.0}},
	     negative_case_count},
	    {"negative case count, uncompressed", kThree, " /UNCOMPRESSED", {"id", "city", "score"},
	     {"DOUBLE", "VARCHAR", "DOUBLE"}, 3, {{1.0, "Oslo", 3.5}, {2.0, "Zürich", nullptr}, {3.0, "Bern", 1.0}},
	     negative_case_count},
	    {"value labels on long strings",
	     "DATA LIST LIST /code (A20).\nBEGIN DATA\n\"north-east-region\"\nEND DATA.\n"
	     "VALUE LABELS code 'north-east-region' 'North-east'.\n",
	     "", {"code"}, {"VARCHAR"}, 1, {{"north-east-region"}}},
	};
	return out;
}

// Every case goes through the same steps: PSPP writes the file, the patch changes its bytes if
// there is one, and the file is opened. The patch must come after the writing, since PSPP itself
// would not produce those bytes.
TEST(SpssVariants, UnusualButValidFilesOpen) {
	for (const auto& c : cases()) {
		SCOPED_TRACE(c.label);
		// Each case gets a new directory, so the same file name can be used every time and no
		// storage is carried over from the case before.
		TempDir dir;
		const auto path = dir / "data.sav";
		std::string log;
		// The syntax of each case ends in a line break, so SAVE starts a command of its own. The
		// options bring their own leading space, and the full stop added here ends the command. An
		// ASSERT failure stops the whole loop, with the PSPP log as the message.
		ASSERT_TRUE(testing::run_pspp(c.syntax + "SAVE OUTFILE='" + path.string() + "'" + c.save_options + ".\n", &log))
		    << log;
		if (c.patch) testing::rewrite_file(path, c.patch);
		// The braces fill the expected sample by position, so names, types, row count and first
		// rows must stay in this order.
		testing::expect_opens(path, dir / "storage", {c.names, c.types, c.rows, c.first_rows});
	}
}

// A file cut among its cases must give an error and not the rows that survived. The three storage
// forms are tried apart because they do not all fail with the same message.
TEST(SpssVariants, CutFilesAreRefusedNotReadInPart) {
	struct Cut {
		std::string options;
		std::string text;
	};
	// Plain and bytecode files run out of cases before the count in the header is reached. The
	// zlib form keeps the index of its blocks at the end of the file, which the cut removes, and
	// it is reported with another text.
	const Cut cuts[] = {
	    {"/UNCOMPRESSED", "SPSS: File did not contain the expected number of rows"},
	    {"/COMPRESSED", "SPSS: File did not contain the expected number of rows"},
	    {"/ZCOMPRESSED", "SPSS: Unable to read from file"},
	};
	for (const auto& [options, text] : cuts) {
		SCOPED_TRACE(options);
		TempDir dir;
		const auto path = dir / "cut.sav";
		std::string log;
		// The name #i marks a scratch variable, which is not saved, so the file holds n and s
		// only. Uncompressed, a case takes 32 bytes, 8 for n and 24 for s padded to whole units of
		// eight; 2,000 cases make 64,000 bytes, far more than the dictionary before them.
		ASSERT_TRUE(testing::run_pspp("INPUT PROGRAM.\nLOOP #i = 1 TO 2000.\nCOMPUTE n = #i.\nSTRING s (A20).\n"
		                              "COMPUTE s = 'row'.\nEND CASE.\nEND LOOP.\nEND FILE.\nEND INPUT PROGRAM.\n"
		                              "SAVE OUTFILE='" + path.string() + "' " + options + ".\n",
		                              &log))
		    << log;
		// Keeps the first three fifths, which leaves the dictionary whole and lands the cut among
		// the cases. Multiplying before dividing keeps the integer arithmetic from rounding the
		// fraction to zero.
		testing::rewrite_file(path, [](std::string& bytes) { bytes.resize(bytes.size() * 3 / 5); });
		auto opened = open_sample(path, dir / "storage");
		// The row count in the message is read only when the assertion fails, which is exactly
		// when there is a sample to read it from.
		ASSERT_FALSE(opened) << opened->rows << " rows";
		EXPECT_EQ(opened.error().kind, ErrorKind::Spss);
		EXPECT_EQ(opened.error().text(), text);
	}
}

// A date outside the years 1 to 9999 has to become null with a notice, never a wrapped date, and
// the rest of its row and the other rows must stay.
TEST(SpssVariants, DatesPastTheCalendarAreLeftEmptyNotWrapped) {
	// Seconds since 1582-10-14: about year 201416, the last second of 9999
	// beside the first of 10000, and one value past what 64 bits of
	// microseconds hold.
	struct Span {
		const char* format;
		const char* seconds;
		Json value;
		const char* notice; // none when every value fits
	};
	// The values sit on both sides of each limit. 6306000000000 seconds are 6.3e18 microseconds,
	// which 64 bits still hold, so only the calendar rules it out; 1e16 seconds are 1e22 and do
	// not fit at all. 265621680000 is midnight opening the year 10000, one second less is still
	// accepted, and one day less, 265621593600, is the last date accepted as DATE11.
	const Span spans[] = {
	    {"DATETIME20", "6306000000000", nullptr,
	     "1 valor de la variable SPSS t está fuera de los años 1 a 9999 y se dejó vacío."},
	    {"DATE11", "6306000000000", nullptr,
	     "1 valor de la variable SPSS t está fuera de los años 1 a 9999 y se dejó vacío."},
	    {"DATETIME20", "265621680000", nullptr,
	     "1 valor de la variable SPSS t está fuera de los años 1 a 9999 y se dejó vacío."},
	    {"DATETIME20", "1e16", nullptr,
	     "1 valor de la variable SPSS t está fuera de los años 1 a 9999 y se dejó vacío."},
	    {"DATETIME20", "265621679999", "9999-12-31 23:59:59", nullptr},
	    {"DATE11", "265621593600", "9999-12-31", nullptr},
	};
	for (const auto& span : spans) {
		SCOPED_TRACE(std::string(span.format) + " " + span.seconds);
		TempDir dir;
		const auto path = dir / "far.sav";
		std::string log;
		// The variable is read as a plain number and given its date format afterwards. Read as
		// DATE11 from the start, the raw count of seconds would be parsed as a written date.
		ASSERT_TRUE(testing::run_pspp(std::string("DATA LIST LIST /id (F4) t (F20).\nBEGIN DATA\n1 ") + span.seconds +
		                                  "\n2 13000000000\nEND DATA.\nFORMATS t (" + span.format + ").\nSAVE OUTFILE='" +
		                                  path.string() + "'.\n",
		                              &log))
		    << log;
		auto opened = open_sample(path, dir / "storage");
		ASSERT_TRUE(opened) << opened.error().text();
		// Both rows are still there: emptying a value does not drop its case.
		ASSERT_EQ(opened->cells.size(), 2u);
		EXPECT_EQ(opened->cells[0][1], span.value);
		// The other case keeps its value: 13,000,000,000 seconds is 1994-09-26.
		EXPECT_TRUE(opened->cells[1][1].is_string() && opened->cells[1][1].get<std::string>().starts_with("1994-09-26"))
		    << opened->cells[1][1];
		// The null check comes first because a std::string must not be built from a null pointer.
		// Where all values fit, the notice has to be absent, not an empty text.
		EXPECT_EQ(opened->notice, span.notice ? std::optional<std::string>(span.notice) : std::nullopt);
		// Every later opening of the dataset says it again.
		auto again = open_sample(path, dir / "storage");
		ASSERT_TRUE(again) << again.error().text();
		EXPECT_EQ(again->notice, opened->notice);
	}
}

// Rows hold one far date in born and three in seen. The dot in the third row is missing in the
// file itself, so it reads as null too but must not raise the count for born to 2.
TEST(SpssVariants, TheNoticeCountsTheValuesLeftEmptyOfEachVariable) {
	TempDir dir;
	const auto path = dir / "far.sav";
	std::string log;
	ASSERT_TRUE(testing::run_pspp("DATA LIST LIST /id (F4) born (F20) seen (F20).\nBEGIN DATA\n"
	                              "1 6306000000000 6306000000000\n2 13000000000 6306000000000\n3 . 6306000000000\n"
	                              "END DATA.\nFORMATS born (DATE11) seen (DATETIME20).\nSAVE OUTFILE='" +
	                                  path.string() + "'.\n",
	                              &log))
	    << log;
	auto opened = open_sample(path, dir / "storage");
	ASSERT_TRUE(opened) << opened.error().text();
	ASSERT_EQ(opened->cells.size(), 3u);
	EXPECT_EQ(opened->cells[0], (std::vector<Json>{1.0, nullptr, nullptr}));
	EXPECT_EQ(opened->cells[1], (std::vector<Json>{2.0, "1994-09-26", nullptr}));
	EXPECT_EQ(opened->cells[2], (std::vector<Json>{3.0, nullptr, nullptr}));
	// One sentence for each variable, in the order of the variables and with a single space
	// between them. A count of one takes the singular wording, a higher count the plural.
	EXPECT_EQ(opened->notice, "1 valor de la variable SPSS born está fuera de los años 1 a 9999 y se dejó vacío. "
	                          "3 valores de la variable SPSS seen están fuera de los años 1 a 9999 y se dejaron vacíos.");
}

// The eight bytes of `from` as the file stores it, replaced by those of `to`.
void replace_double(std::string& bytes, double from, double to) {
	// Copying the memory of the double gives the bytes in the order of this machine, which must
	// match the order in the file for the search to succeed.
	std::string before(sizeof from, '\0'), after(sizeof to, '\0');
	std::memcpy(before.data(), &from, sizeof from);
	std::memcpy(after.data(), &to, sizeof to);
	// Only the first match is replaced, so the value must occur once in the file or first where it
	// is meant. Old and new are both eight bytes, so nothing behind them moves.
	const auto at = bytes.find(before);
	ASSERT_NE(at, std::string::npos) << from;
	bytes.replace(at, after.size(), after);
}

TEST(SpssVariants, InfiniteAndNaNDatesAreLeftEmptyAndCounted) {
	// Seconds of 1994-09-26 and just after, written by PSPP and then replaced
	// by infinities and NaN, which no writer of ours can type.
	TempDir dir;
	const auto path = dir / "odd.sav";
	std::string log;
	// Every number to be replaced is distinct, so each search can hit one cell only, and the
	// fourth row stays as a control. UNCOMPRESSED is needed because bytecode compression stores
	// small whole numbers in one byte: 101 would never appear as the eight bytes that are searched
	// for.
	ASSERT_TRUE(testing::run_pspp("DATA LIST LIST /id (F4) d (F20) t (F20) span (F20).\nBEGIN DATA\n"
	                              "1 13000000001 13000000011 101\n2 13000000002 13000000012 102\n"
	                              "3 13000000003 13000000013 103\n4 13000000000 13000000000 100\nEND DATA.\n"
	                              "FORMATS d (DATE11) t (DATETIME20) span (TIME12).\nSAVE OUTFILE='" +
	                                  path.string() + "' /UNCOMPRESSED.\n",
	                              &log))
	    << log;
	const double inf = std::numeric_limits<double>::infinity();
	const double nan = std::numeric_limits<double>::quiet_NaN();
	// By row, d receives infinity, NaN and minus infinity; t receives NaN, NaN and infinity; span
	// receives infinity and NaN and keeps 103 in its third row.
	testing::rewrite_file(path, [&](std::string& bytes) {
		replace_double(bytes, 13000000001, inf);
		replace_double(bytes, 13000000002, nan);
		replace_double(bytes, 13000000003, -inf);
		replace_double(bytes, 13000000011, nan);
		replace_double(bytes, 13000000012, nan);
		replace_double(bytes, 13000000013, inf);
		replace_double(bytes, 101, inf);
		replace_double(bytes, 102, nan);
	});
	auto opened = open_sample(path, dir / "storage");
	ASSERT_TRUE(opened) << opened.error().text();
	ASSERT_EQ(opened->cells.size(), 4u);
	for (std::size_t row = 0; row < 3; ++row) {
		EXPECT_EQ(opened->cells[row][1], nullptr) << row;
		EXPECT_EQ(opened->cells[row][2], nullptr) << row;
	}
	EXPECT_EQ(opened->cells[0][3], nullptr);
	EXPECT_EQ(opened->cells[1][3], nullptr);
	EXPECT_EQ(opened->cells[3][1], "1994-09-26");
	// Infinities and NaN are counted apart, the infinities first. For d that is 2 and 1, for t 1
	// and 2, for span 1 and 1. The span is a duration, so its infinity is reported against the
	// longest duration and not against the calendar.
	EXPECT_EQ(opened->notice,
	          "2 valores de la variable SPSS d están fuera de los años 1 a 9999 y se dejaron vacíos. "
	          "1 valor de la variable SPSS d está guardado como NaN (no es un número) y se dejó vacío. "
	          "1 valor de la variable SPSS t está fuera de los años 1 a 9999 y se dejó vacío. "
	          "2 valores de la variable SPSS t están guardados como NaN (no son números) y se dejaron vacíos. "
	          "1 valor de la variable SPSS span supera la duración más larga que se puede guardar y se dejó vacío. "
	          "1 valor de la variable SPSS span está guardado como NaN (no es un número) y se dejó vacío.");
}

// `width` numeric variables, each with a value label (so stored as text), three cases.
std::string wide_file_syntax(int width, const std::string& path) {
	// VECTOR creates v1 up to the given width, and only v1 is ever computed, so the other
	// variables are missing in all three cases. That keeps the file small while its dictionary is
	// as wide as asked.
	const std::string n = std::to_string(width);
	return "INPUT PROGRAM.\nVECTOR v(" + n + ", F8.0).\nLOOP #i = 1 TO 3.\nCOMPUTE v(1) = #i.\nEND CASE.\nEND LOOP.\n"
	       "END FILE.\nEND INPUT PROGRAM.\nVALUE LABELS v1 TO v" + n + " 1 'one'.\nSAVE OUTFILE='" + path + "'.\n";
}

// Checks both sides of the limit: 3,072 variables open with all their names and rows, 3,073 are
// refused with a message that gives the count found and the limit.
TEST(SpssVariants, FilesTooWideToStageAreRefusedAtOnce) {
	TempDir dir;
	std::string log;
	ASSERT_TRUE(testing::run_pspp(wide_file_syntax(3072, (dir / "widest.sav").string()), &log)) << log;
	auto widest = open_sample(dir / "widest.sav", dir / "s1");
	ASSERT_TRUE(widest) << widest.error().text();
	EXPECT_EQ(widest->names.size(), 3072u);
	EXPECT_EQ(widest->rows, 3u);

	ASSERT_TRUE(testing::run_pspp(wide_file_syntax(3073, (dir / "wider.sav").string()), &log)) << log;
	auto wider = open_sample(dir / "wider.sav", dir / "s2");
	ASSERT_FALSE(wider);
	EXPECT_EQ(wider.error().kind, ErrorKind::Spss);
	EXPECT_EQ(wider.error().text(), "SPSS: the file has 3073 variables; files of up to 3072 variables can be opened");
}

} // namespace
} // namespace murvanto::data
