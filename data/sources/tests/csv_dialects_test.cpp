// Real-world CSV files that are valid but unusual, and the sentences for
// those that cannot be opened: every case is a file written here and opened
// as a user would open it.
#include <gtest/gtest.h>

#include "data/reads/page.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Writes small files into a temporary folder, opens them through DataStore and compares either
// what comes back or the message of the refusal. Files that should open go through open_and_read,
// which condenses the store and its first page into an Opened: column types, row count and cells
// in column order. Files that must be refused at once are handed to DataStore::open directly, so
// the failure has to come from the opening itself. The damaged Parquet file opens and fails only
// when a page reaches its bad bytes. source_message, which shapes engine errors, is also called on
// fixed texts with no file behind them.
struct Opened {
	std::vector<std::string> types;
	std::uint64_t rows = 0;
	std::vector<std::vector<Json>> cells;
};

// Opens the file, asks for a page with every column and copies the results out, because the store
// is closed when this returns. A failure of the opening or of the page goes back to the caller as
// the error.
Result<Opened> open_and_read(const fs::path& source, const fs::path& storage) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(source.string(), std::nullopt, storage));
	Opened out;
	PageRequest request;
	request.dataset_id = store->info().id;
	for (const auto& column : store->info().columns) {
		out.types.push_back(column.data_type);
		request.columns.push_back(column.id);
	}
	// An unknown count also becomes 0, the same as for a file with a header and no rows.
	out.rows = store->info().row_count.value_or(0);
	// At most ten rows are fetched: for the file of 30001 rows, `rows` comes from the store's info
	// while `cells` holds 10.
	request.limit = 10;
	MV_ASSIGN_OR_RETURN(Page page, store->query_page(request));
	for (const auto& row : page.rows) {
		std::vector<Json> cells;
		// A row keeps its values by column id. Looking them up in request order lines the cells up
		// with `types`, and at() throws if a column is absent.
		for (const auto& id : request.columns) cells.push_back(row.values.at(id));
		out.cells.push_back(std::move(cells));
	}
	return out;
}

TEST(CsvDialects, UnusualButValidFilesOpen) {
	struct Case {
		const char* label;
		std::string text;
		std::vector<std::string> types;
		std::uint64_t rows;
		std::vector<Json> first_row;
	};
	// 30000 full rows and then one of two fields, 30001 in all. The short row comes so late that
	// the first rows give no hint of it, yet it must neither be dropped nor change the column
	// types.
	std::string late_short = "a,b,c\n";
	for (int i = 0; i < 30000; ++i) late_short += std::to_string(i) + "," + std::to_string(2 * i) + ",x\n";
	late_short += "7,8\n";
	// The first two entries show the difference between dates and timestamps: 2024/02/29 stays
	// text as written, while 2024/02/29 10:00:00 becomes a TIMESTAMP and comes back with dashes.
	// In "short rows" the line "9" still counts, which makes 4 rows.
	const Case cases[] = {
	    {"two date formats", "a,b\n2024-01-31,2024/02/29\n2024-02-01,2024/03/01\n", {"DATE", "VARCHAR"}, 2,
	     {"2024-01-31", "2024/02/29"}},
	    // Both read by DuckDB's own timestamp parsing, each value as written.
	    {"two timestamp spellings", "a,b\n2024-01-31 10:00:00,2024/02/29 10:00:00\n2024-02-01 11:30:00,2024/03/01 08:00:00\n",
	     {"TIMESTAMP", "TIMESTAMP"}, 2, {"2024-01-31 10:00:00", "2024-02-29 10:00:00"}},
	    {"short rows", "a,b,c\n1,2,3\n4,5\n6,7,8\n9\n", {"BIGINT", "BIGINT", "BIGINT"}, 4, {1, 2, 3}},
	    {"short row at the end", late_short, {"BIGINT", "BIGINT", "VARCHAR"}, 30001, {0, 0, "x"}},
	    {"semicolons, one short row", "a;b\n1;x\n2\n", {"BIGINT", "VARCHAR"}, 2, {1, "x"}},
	    {"header only", "a,b\n", {"VARCHAR", "VARCHAR"}, 0, {}},
	    // One column, two spellings of a date: kept as written.
	    {"one column of two date spellings", "d,x\n2024-01-02,1\n02/03/2024,2\n2024-01-04,3\n", {"VARCHAR", "BIGINT"}, 3,
	     {"2024-01-02", 1}},
	    // A spreadsheet's "sep=" line names the delimiter and is not the header.
	    {"sep= line naming semicolons", "sep=;\r\na;b\r\n1;2\r\n3;4\r\n", {"BIGINT", "BIGINT"}, 2, {1, 2}},
	    {"sep= line naming commas", "\xEF\xBB\xBFsep=,\na,b\n1,x\n", {"BIGINT", "VARCHAR"}, 1, {1, "x"}},
	    // A preamble before the header is still skipped.
	    {"key-value preamble", "Generado:,2024-01-01\nUsuario:,ana\n\nid,nombre,importe\n1,Ana,3\n2,Luis,4\n",
	     {"BIGINT", "VARCHAR", "BIGINT"}, 2, {1, "Ana", 3}},
	    {"title preamble", "Informe de ventas\n\nid,nombre,importe\n1,Ana,3\n2,Luis,4\n", {"BIGINT", "VARCHAR", "BIGINT"}, 2,
	     {1, "Ana", 3}},
	};
	for (const auto& c : cases) {
		// A folder for each case, since the cases share the names data.csv and storage and one
		// must not find what another stored.
		TempDir dir;
		write_file(dir / "data.csv", c.text);
		auto opened = open_and_read(dir / "data.csv", dir / "storage");
		// ASSERT leaves the whole test, so a refused file ends the table here; going on would
		// dereference a result that holds an error.
		ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
		EXPECT_EQ(opened->types, c.types) << c.label;
		EXPECT_EQ(opened->rows, c.rows) << c.label;
		// An empty `first_row` means there is no row to compare, as for the file with only a
		// header.
		if (!c.first_row.empty()) {
			ASSERT_FALSE(opened->cells.empty()) << c.label;
			EXPECT_EQ(opened->cells.front(), c.first_row) << c.label;
		}
	}
}

TEST(CsvDialects, ShortRowsArePaddedWithEmptyCells) {
	TempDir dir;
	write_file(dir / "data.csv", "a,b,c\n1,2,3\n4,5\n");
	auto opened = open_and_read(dir / "data.csv", dir / "storage");
	ASSERT_TRUE(opened) << opened.error().text();
	ASSERT_EQ(opened->cells.size(), 2u);
	// The missing third cell is a JSON null, not an empty string. The outer parentheses keep the
	// macro from splitting its argument at the commas inside the braces.
	EXPECT_EQ(opened->cells[1], (std::vector<Json>{4, 5, nullptr}));
}

TEST(CsvDialects, FilesThatCannotBeOpenedSayWhyInOneParagraph) {
	std::string long_at_end = "a,b,c\n";
	for (int i = 0; i < 20; ++i) long_at_end += std::to_string(i) + "," + std::to_string(i) + "," + std::to_string(i) + "\n";
	long_at_end += "1,2,3,4\n5,6,7,8\n";
	struct Case {
		const char* label;
		std::string name;
		std::string bytes;
		std::string expected_start; // the whole message when `whole`
		bool whole;
	};
	// Where `whole` is false only the start is compared, because the rest holds the temporary path
	// or a quotation of the huge row.
	const Case cases[] = {
	    {"empty", "data.csv", "", kEmptyCsv, true},
	    {"blank lines", "data.csv", "\n\n \r\n\t\n", kEmptyCsv, true},
	    {"byte-order mark and blank lines", "data.csv", "\xEF\xBB\xBF\n\n", kEmptyCsv, true},
	    {"row longer than the header", "data.csv", "a,b\n1,2\n3,4,5\n6,7\n",
	     "CSV Error on Line: 3\nOriginal Line: 3,4,5\nExpected Number of Columns: 2 Found: 3", true},
	    // Longer rows near the end made the sniffer take every row before
	    // them for a preamble: the file is refused instead of read as those
	    // last rows alone.
	    {"longer rows at the end", "data.csv", long_at_end,
	     "Line 22 of the file has 4 fields where the header has 3; every row must have at most as many", true},
	    {"a short and a longer row", "data.csv", "a,b,c\n1,2,3\n4,5\n6,7,8,9\n",
	     "Line 4 of the file has 4 fields where the header has 3; every row must have at most as many", true},
	    {"a field of megabytes", "data.csv", "a,b\n" + std::string(3 << 20, 'x') + ",1\n", "CSV Error on Line: 1", false},
	    {"not a Parquet file", "data.parquet", "not parquet at all", "No magic bytes found at end of file '", false},
	    {"empty Parquet file", "data.parquet", "", "File '", false},
	};
	for (const auto& c : cases) {
		TempDir dir;
		write_file(dir / c.name, c.bytes);
		// Opened without reading a page: the refusal must come from the opening, before the user
		// is shown a dataset.
		auto opened = DataStore::open((dir / c.name).string(), std::nullopt, dir / "storage");
		ASSERT_FALSE(opened) << c.label;
		const std::string& text = opened.error().text();
		if (c.whole) {
			EXPECT_EQ(text, c.expected_start) << c.label;
		} else {
			EXPECT_TRUE(text.starts_with(c.expected_start)) << c.label << ": " << text;
		}
		// Never the descriptor's name, the statement, or advice about options.
		for (const char* hidden : {"/proc/self/fd", "LINE 1", "DESCRIBE", "Possible", "sample_size", "ignore_errors"}) {
			EXPECT_EQ(text.find(hidden), std::string::npos) << c.label << " shows " << hidden << ": " << text;
		}
		// In practice the two Parquet cases: their messages must name the file the user chose. CSV
		// messages may leave the path out, and whole messages have been compared exactly above.
		if (!c.whole && c.name != "data.csv") {
			EXPECT_NE(text.find((dir / c.name).string()), std::string::npos) << c.label << ": " << text;
		}
		// Matters for the row of 3 << 20 bytes, which the engine's message quotes: it has to be
		// cut before it is shown.
		EXPECT_LT(text.size(), 2000u) << c.label;
	}
}

// Text as UTF-16 code units, little- or big-endian, after an optional mark.
std::string utf16(std::u16string_view text, bool little_endian, bool mark) {
	std::string out;
	// The mark is U+FEFF in the byte order of the text: FF FE for little-endian, FE FF for
	// big-endian.
	if (mark) out += little_endian ? "\xFF\xFE" : "\xFE\xFF";
	for (char16_t unit : text) {
		// The letter é is the unit 0x00E9, so low is E9 and high is 00: written E9 00
		// little-endian and 00 E9 big-endian. A letter outside the basic plane already arrives as
		// two units, and each is split by itself.
		const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
		// The braces build a string of exactly two bytes, so a zero byte is kept; going through a
		// C string would end the text at the first ASCII letter.
		out += little_endian ? std::string{low, high} : std::string{high, low};
	}
	return out;
}

TEST(CsvEncodings, Utf16AndTheWindowsCodePageOpenWithTheirLetters) {
	struct Case {
		const char* label;
		std::string bytes;
		std::vector<std::string> types;
		std::uint64_t rows;
		std::vector<Json> first_row;
	};
	// One literal is split after \x93 because a hex escape takes in every hex digit that follows,
	// and the c of "cita" is one. Expected cells are UTF-8, whatever the encoding of the file.
	const Case cases[] = {
	    {"latin-1", "name,city\nJos\xE9,M\xE1laga\nAna,Le\xF3n\n", {"VARCHAR", "VARCHAR"}, 2, {"José", "Málaga"}},
	    // The euro sign and curly quotes live at 0x80-0x9F in the code page.
	    {"windows code page", "id;precio;nota\r\n1;5 \x80;\x93" "cita\x94\r\n2;7 \x80;\xA1S\xED!\r\n", {"BIGINT", "VARCHAR", "VARCHAR"}, 2,
	     {1, "5 €", "“cita”"}},
	    {"utf-16, little-endian, with its mark", utf16(u"a,b\r\n1,Jos\u00e9\r\n2,\u5317\u4eac\r\n", true, true), {"BIGINT", "VARCHAR"}, 2,
	     {1, "José"}},
	    {"utf-16, big-endian, with its mark", utf16(u"a,b\n1,Le\u00f3n\n", false, true), {"BIGINT", "VARCHAR"}, 1, {1, "León"}},
	    {"utf-16, little-endian, no mark", utf16(u"ciudad,habitantes\n\u00c1vila,57000\nC\u00e1diz,110000\n", true, false),
	     {"VARCHAR", "BIGINT"}, 2, {"Ávila", 57000}},
	    // A letter outside the basic plane is a surrogate pair.
	    {"utf-16 surrogate pair", utf16(u"a,b\n1,\U0001F600\n", true, true), {"BIGINT", "VARCHAR"}, 1, {1, "\U0001F600"}},
	};
	for (const auto& c : cases) {
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		auto opened = open_and_read(dir / "data.csv", dir / "storage");
		ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
		EXPECT_EQ(opened->types, c.types) << c.label;
		EXPECT_EQ(opened->rows, c.rows) << c.label;
		ASSERT_FALSE(opened->cells.empty()) << c.label;
		EXPECT_EQ(opened->cells.front(), c.first_row) << c.label;
		// The UTF-8 copy leaves nothing in the storage folder.
		for (const auto& entry : fs::directory_iterator(dir / "storage")) {
			// open_and_read has dropped its store by now, so this looks at what remains after
			// closing.
			EXPECT_EQ(entry.path().filename().string().find("utf8-copy"), std::string::npos) << c.label;
		}
	}
}

TEST(CsvEncodings, BytesOfAnotherCodePageOrBrokenUtf8AreRefused) {
	// Twenty valid rows and then a lone F3, which in UTF-8 must be followed by continuation bytes
	// but is followed by n. Falling back to the code page would accept the file and turn each é,
	// stored as C3 A9, into two characters.
	std::string broken_utf8 = "name,city\n";
	for (int i = 0; i < 20; ++i) broken_utf8 += "Jos\xC3\xA9,M\xC3\xA1laga\n";
	broken_utf8 += "Ana,Le\xF3n\n";
	struct Case {
		const char* label;
		std::string bytes;
	};
	// The lone surrogate is written with an explicit length because its first byte is zero. It is
	// the unit D800 and a comma follows it where its second half should be. The next piece has no
	// mark, as it continues the same text. The last case ends with an odd byte.
	const Case cases[] = {
	    // Words of a Cyrillic code page: runs of high bytes, not lone accents.
	    {"cyrillic code page", "id,ciudad\n1,\xCC\xEE\xF1\xEA\xE2\xE0\n2,\xCA\xE8\xE5\xE2\n"},
	    // Read as the Windows code page, its good letters would turn into pairs.
	    {"utf-8 with one broken byte", broken_utf8},
	    {"a byte the code page leaves undefined", "a,b\n1,x\x81y\n"},
	    {"utf-16 with a lone surrogate", utf16(u"a,b\n1,x\n", true, true) + std::string("\x00\xD8", 2) + utf16(u",\n", true, false)},
	    {"utf-16 cut inside a code unit", utf16(u"a,b\n1,x\n", true, true) + "\x31"},
	};
	for (const auto& c : cases) {
		TempDir dir;
		write_file(dir / "data.csv", c.bytes);
		auto opened = DataStore::open((dir / "data.csv").string(), std::nullopt, dir / "storage");
		ASSERT_FALSE(opened) << c.label;
		EXPECT_EQ(opened.error().text(), kNotUtf8) << c.label;
	}
}

TEST(DamagedParquet, APageNamesTheColumnThatCannotBeRead) {
	TempDir dir;
	const fs::path source = dir / "damaged.parquet";
	// 200000 rows in groups of 100000 make two row groups. The md5 texts compress poorly, so
	// column b takes up most of the file's bytes.
	testing::run_sql("COPY (SELECT range AS a, md5(range::VARCHAR) AS b FROM range(200000)) TO '" + source.string() +
	                 "' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 100000)");
	// Damage the text column of the second row group, past the rows the
	// opening looks at; the footer stays readable.
	std::string bytes = testing::read_file(source);
	// Eight tenths of the way in falls in the second group, as the two groups are of similar size.
	// XOR with a nonzero value changes every byte it touches and leaves the file's length, and so
	// the footer's offsets, as they were.
	for (std::size_t i = bytes.size() * 8 / 10; i < bytes.size() * 8 / 10 + 4000; ++i) bytes[i] ^= 0x5a;
	write_file(source, bytes);

	auto store = testing::open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	PageRequest request;
	request.dataset_id = store->info().id;
	request.columns = {"a", "b"};
	// Row 150000 lies in the second row group, the damaged one.
	request.offset = 150000;
	request.limit = 100;
	auto page = store->query_page(request);
	ASSERT_FALSE(page);
	EXPECT_TRUE(page.error().text().starts_with("The column \"b\" cannot be read: ")) << page.error().text();
	EXPECT_EQ(page.error().text().find("/proc/self/fd"), std::string::npos) << page.error().text();
	// The other column still reads.
	request.columns = {"a"};
	auto readable = store->query_page(request);
	ASSERT_TRUE(readable) << readable.error().text();
	// A full page shows that the failed query has not left the store unusable.
	EXPECT_EQ(readable->rows.size(), 100u);
}

TEST(SourceMessages, FirstParagraphWithTheFileNamed) {
	struct Case {
		std::string message;
		std::string expected;
	};
	// The path is replaced only as a whole number: /proc/self/fd/71 must survive although it
	// begins with /proc/self/fd/7. For the cut, "Original Line: " is 15 bytes, so 485 x's reach
	// 500. With 484 x's the total is 499 and the two bytes of é would end at 501, so the letter is
	// dropped whole. The limit is on the quoted line; the sentence after it stays.
	const Case cases[] = {
	    {"No magic bytes found at end of file '/proc/self/fd/7'\n\nLINE 1: DESCRIBE SELECT * FROM read_parquet('/proc/self/fd/7')",
	     "No magic bytes found at end of file '/d/a.parquet'"},
	    {"Error on '/proc/self/fd/7' and '/proc/self/fd/71'", "Error on '/d/a.parquet' and '/proc/self/fd/71'"},
	    {"CSV Error on Line: 2\nOriginal Line: x\nBad\nPossible fixes:\n* Set delim", "CSV Error on Line: 2\nOriginal Line: x\nBad"},
	    {"Error when sniffing file \"/proc/self/fd/7\".\nIt was not possible to automatically detect the CSV parsing "
	     "dialect\nThe search space used was:\nDelimiter Candidates: ','",
	     "Error when sniffing file \"/d/a.parquet\".\nIt was not possible to automatically detect the CSV parsing dialect"},
	    {"Invalid unicode (byte sequence mismatch) detected. This file is not utf-8 encoded.\n\nPossible Solution", kNotUtf8},
	    {"plain", "plain"},
	    // A quoted row of megabytes is cut at 500 bytes, never inside a letter.
	    {"CSV Error on Line: 1\nOriginal Line: " + std::string(600, 'x') + "\nMaximum line size exceeded",
	     "CSV Error on Line: 1\nOriginal Line: " + std::string(485, 'x') + "…\nMaximum line size exceeded"},
	    {"Original Line: " + std::string(484, 'x') + "éé", "Original Line: " + std::string(484, 'x') + "…"},
	};
	for (const auto& c : cases) EXPECT_EQ(source_message(c.message, "/proc/self/fd/7", "/d/a.parquet"), c.expected);
}

} // namespace
} // namespace murvanto::data
