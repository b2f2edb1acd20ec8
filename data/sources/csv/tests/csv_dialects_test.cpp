// Real-world CSV files that are valid but unusual, and the sentences for
// those that cannot be opened: every case is a file written here and opened
// as a user would open it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "data/reads/page.hpp"
#include "data/sources/csv/csv.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/csv/text_encoding.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct Opened {
	std::vector<std::string> types;
	std::uint64_t rows = 0;
	std::vector<std::vector<Json>> cells;
};

Result<Opened> open_and_read(const fs::path& source, const fs::path& storage) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(source.string(), std::nullopt, storage));
	Opened out;
	PageRequest request;
	request.dataset_id = store->info().id;
	for (const auto& column : store->info().columns) {
		out.types.push_back(column.data_type);
		request.columns.push_back(column.id);
	}
	out.rows = store->info().row_count.value_or(0);
	request.limit = 10;
	MV_ASSIGN_OR_RETURN(Page page, store->query_page(request));
	for (const auto& row : page.rows) {
		std::vector<Json> cells;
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
	std::string late_short = "a,b,c\n";
	for (int i = 0; i < 30000; ++i) late_short += std::to_string(i) + "," + std::to_string(2 * i) + ",x\n";
	late_short += "7,8\n";
	const Case cases[] = {
	    // Each read by its own format.
	    {"two date formats", "a,b\n2024-01-31,2024/02/29\n2024-02-01,2024/03/01\n", {"DATE", "DATE"}, 2,
	     {"2024-01-31", "2024-02-29"}},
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
	    // Blank lines before the header, and a short row that has the short
	    // rows padded: the header is still the header.
	    {"blank lines before the header, one short row", "\n\n\na,b\n1,x\n2\n", {"BIGINT", "VARCHAR"}, 2, {1, "x"}},
	};
	for (const auto& c : cases) {
		TempDir dir;
		write_file(dir / "data.csv", c.text);
		auto opened = open_and_read(dir / "data.csv", dir / "storage");
		ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
		EXPECT_EQ(opened->types, c.types) << c.label;
		EXPECT_EQ(opened->rows, c.rows) << c.label;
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
	EXPECT_EQ(opened->cells[1], (std::vector<Json>{4, 5, nullptr}));
}

// A small Parquet file whose footer is damaged in the way that makes its
// metadata unreadable, or marked as encrypted (its magic bytes PARE).
std::string parquet_bytes() {
	TempDir dir;
	const fs::path path = dir / "good.parquet";
	testing::run_sql("COPY (SELECT range AS a, md5(range::VARCHAR) AS b FROM range(1000)) TO '" + path.string() +
	                 "' (FORMAT parquet)");
	return testing::read_file(path);
}

std::string damaged_footer() {
	std::string bytes = parquet_bytes();
	const std::size_t length = static_cast<unsigned char>(bytes[bytes.size() - 8]) |
	                           static_cast<std::size_t>(static_cast<unsigned char>(bytes[bytes.size() - 7])) << 8;
	const std::size_t at = bytes.size() - 8 - length + length / 6;
	for (std::size_t i = at; i < at + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
	return bytes;
}

std::string encrypted_footer() {
	std::string bytes = parquet_bytes();
	bytes.replace(0, 4, "PARE");
	bytes.replace(bytes.size() - 4, 4, "PARE");
	return bytes;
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
	const Case cases[] = {
	    {"empty", "data.csv", "", kEmptyCsv, true},
	    {"blank lines", "data.csv", "\n\n \r\n\t\n", kEmptyCsv, true},
	    {"byte-order mark and blank lines", "data.csv", "\xEF\xBB\xBF\n\n", kEmptyCsv, true},
	    {"row longer than the header", "data.csv", "a,b\n1,2\n3,4,5\n6,7\n",
	     "La línea 3 de data.csv tiene 3 campos y la cabecera 2; ninguna fila puede tener más campos que la cabecera.", true},
	    // DuckDB stops counting at the first field too many; the sentence counts them all.
	    {"a row of five fields under a header of three", "data.csv", "a;b;c\n1;2;3\n4;5\n6;7;8;9;10\n11;12;13\n",
	     "La línea 4 de data.csv tiene 5 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera.", true},
	    // Longer rows near the end made the sniffer take every row before
	    // them for a preamble: the file is refused instead of read as those
	    // last rows alone.
	    {"longer rows at the end", "data.csv", long_at_end,
	     "La línea 22 de data.csv tiene 4 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera.", true},
	    {"a short and a longer row", "data.csv", "a,b,c\n1,2,3\n4,5\n6,7,8,9\n",
	     "La línea 4 de data.csv tiene 4 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera.", true},
	    // Lines are counted from the file's first byte: blank lines before
	    // the header and lines inside quoted values count.
	    {"three blank lines before the header, a long first row", "data.csv", "\n\n\na,b\n1,x,3\n2,y\n",
	     "La línea 5 de data.csv tiene 3 campos y la cabecera 2; ninguna fila puede tener más campos que la cabecera.", true},
	    {"three blank lines before the header, a long later row", "data.csv", "\n\n\na,b\n1,x\n2,y,3\n4,z\n",
	     "La línea 6 de data.csv tiene 3 campos y la cabecera 2; ninguna fila puede tener más campos que la cabecera.", true},
	    {"a quoted value over three lines, then a long row", "data.csv", "a,b\n1,\"x\ny\nz\"\n2,w,3\n",
	     "La línea 5 de data.csv tiene 3 campos y la cabecera 2; ninguna fila puede tener más campos que la cabecera.", true},
	    {"quoted values over lines in CR LF, then a long row", "data.csv",
	     "a,b\r\n1,\"x\r\ny\"\r\n2,w\r\n3,\"p\nq\"\r\n5,6,7\r\n",
	     "La línea 7 de data.csv tiene 3 campos y la cabecera 2; ninguna fila puede tener más campos que la cabecera.", true},
	    {"a field of megabytes", "data.csv", "a,b\n" + std::string(3 << 20, 'x') + ",1\n",
	     "Line 1 of data.csv is longer than 2000000 bytes, the longest line the reader takes", true},
	    {"not a Parquet file", "data.parquet", "not parquet at all",
	     "The file data.parquet is not a Parquet file, or it is cut short or damaged", true},
	    {"empty Parquet file", "data.parquet", "", "The file data.parquet is not a Parquet file, or it is cut short or damaged",
	     true},
	    {"damaged Parquet metadata", "data.parquet", damaged_footer(),
	     "The file data.parquet cannot be read as Parquet: its metadata is damaged or in a form this program does not "
	     "know",
	     true},
	    {"encrypted Parquet file", "data.parquet", encrypted_footer(),
	     "The file data.parquet is an encrypted Parquet file; save a copy without encryption and open that instead", true},
	};
	for (const auto& c : cases) {
		TempDir dir;
		write_file(dir / c.name, c.bytes);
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
		for (const char* hidden : {"CSV Error", "Original Line", "TProtocolException", "encryption_config"}) {
			EXPECT_EQ(text.find(hidden), std::string::npos) << c.label << " shows " << hidden << ": " << text;
		}
		EXPECT_LT(text.size(), 2000u) << c.label;
	}
}

// Text as UTF-16 code units, little- or big-endian, after an optional mark.
std::string utf16(std::u16string_view text, bool little_endian, bool mark) {
	std::string out;
	if (mark) out += little_endian ? "\xFF\xFE" : "\xFE\xFF";
	for (char16_t unit : text) {
		const char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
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
	const Case cases[] = {
	    {"latin-1", "name,city\nJos\xE9,M\xE1laga\nAna,Le\xF3n\n", {"VARCHAR", "VARCHAR"}, 2, {"José", "Málaga"}},
	    // The euro sign and curly quotes live at 0x80-0x9F in the code page.
	    {"windows code page", "id;precio;nota\r\n1;5 \x80;\x93" "cita\x94\r\n2;7 \x80;\xA1S\xED!\r\n", {"BIGINT", "VARCHAR", "VARCHAR"}, 2,
	     {1, "5 €", "“cita”"}},
	    // Letters only this code page has, three in a row.
	    {"windows code page letters in a row", "id;texto\r\n1;\x8E\x8A\x8C \x9C \xFF\r\n2;Cr\xE8me br\xFBl\xE9" "e\r\n",
	     {"BIGINT", "VARCHAR"}, 2, {1, "ŽŠŒ œ ÿ"}},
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
			EXPECT_EQ(entry.path().filename().string().find("utf8-copy"), std::string::npos) << c.label;
		}
	}
}

// Every row of an opened file, its cells as JSON.
Result<std::vector<std::vector<Json>>> all_rows(const fs::path& source, const fs::path& storage,
                                                 std::vector<std::string>* types) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(source.string(), std::nullopt, storage));
	PageRequest request;
	request.dataset_id = store->info().id;
	for (const auto& column : store->info().columns) {
		types->push_back(column.data_type);
		request.columns.push_back(column.id);
	}
	request.limit = 10000;
	std::vector<std::vector<Json>> rows;
	for (;;) {
		MV_ASSIGN_OR_RETURN(Page page, store->query_page(request));
		for (const auto& row : page.rows) {
			std::vector<Json> cells;
			for (const auto& id : request.columns) cells.push_back(row.values.at(id));
			rows.push_back(std::move(cells));
		}
		if (page.rows.size() < request.limit) break;
		request.offset += request.limit;
	}
	return rows;
}

TEST(CsvLineEnds, MixedLineEndsOpenOnBothPlansWithoutAStrayCr) {
	struct Case {
		const char* label;
		std::string text;
		std::size_t rows;
		std::vector<std::string> types;
		// How the file's own dialect reads its quotes.
		QuoteRule rule = {};
	};
	std::string crlf_long = "id,name,score\r\n";
	for (int i = 0; i < 24000; ++i) crlf_long += std::to_string(i) + ",n" + std::to_string(i % 9) + "," + std::to_string(i) + ".5\r\n";
	std::string late_quote = crlf_long + "24000,\"late, quoted\",1.5\n";
	crlf_long += "24000,edited,1.5\n";
	const std::vector<std::string> three = {"BIGINT", "VARCHAR", "DOUBLE"};
	const Case cases[] = {
	    {"one LF line appended to a CRLF file", "id,name,score\r\n1,ana,2.5\r\n2,luis,3.5\r\n3,eva,4.5\n", 3, three},
	    {"one CRLF line in an LF file", "id,name,score\n1,ana,2.5\n2,luis,3.5\r\n3,eva,4.5\n", 3, three},
	    {"a lone CR between rows", "id,name,score\r\n1,ana,2.5\r2,luis,3.5\r\n3,eva,4.5\r\n", 3, three},
	    {"a lone CR at the end", "id,name,score\n1,ana,2.5\n2,luis,3.5\r", 2, three},
	    {"CRLF rows, LF inside a quoted value, one LF row",
	     "id,name,score\r\n1,\"two\nlines\",2.5\r\n2,luis,3.5\n", 2, three},
	    {"past the sample", crlf_long, 24001, three},
	    {"past the sample, with a quote only late", late_quote, 24001, three},
	    // A quote inside a value that is not quoted is a letter (an inch
	    // mark), not the start of a quoted value running to the next one.
	    {"an inch mark inside a value", "item,size\r\npipe,12\" long\r\nruler,30\r\nbolt,5\n", 3,
	     {"VARCHAR", "VARCHAR"}},
	    {"inch marks on two lines", "item,size\r\npipe,12\" long\r\nbar,3\" wide\nbolt,5\r\n", 3,
	     {"VARCHAR", "VARCHAR"}},
	    // The first line holds more semicolons than commas: the guess of the
	    // delimiter is wrong, and read by it a quote after a semicolon would
	    // hide line ends.
	    {"a first line of more semicolons than commas", "p;q;r,n\r\na;\"b,1\r\nc,2\nd;\"e,3\r\nf,4\r\n", 4,
	     {"VARCHAR", "BIGINT"}, QuoteRule{","}},
	    {"the same, each line with a quote after a semicolon", "p;q;r,n\r\na;\"b,1\r\nc;\"x,2\nd;\"e,3\r\nf;\"y,4\r\n",
	     4, {"VARCHAR", "BIGINT"}, QuoteRule{","}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		const fs::path path = dir / "data.csv";
		write_file(path, c.text);
		EXPECT_TRUE(mixes_line_ends(path.string(), c.rule));
		std::vector<std::string> types;
		auto rows = all_rows(path, dir / "storage", &types);
		ASSERT_TRUE(rows) << rows.error().text();
		EXPECT_EQ(rows->size(), c.rows);
		EXPECT_EQ(types, c.types);
		for (const auto& row : *rows) {
			for (const auto& cell : row) {
				if (cell.is_string()) {
					EXPECT_EQ(cell.get<std::string>().find('\r'), std::string::npos) << cell;
				}
			}
		}
		// Both plans read the copy with one kind of line end alike.
		auto copy = rewrite_line_ends(path.string(), dir / "scratch", c.rule);
		ASSERT_TRUE(copy) << copy.error().text();
		EXPECT_FALSE(mixes_line_ends(copy->engine_path(), c.rule));
		auto conn = testing::memory_connection();
		bool sampled = false;
		auto fast = csv::plan_read(*conn, copy->engine_path(), &sampled);
		auto whole = csv::plan_read_whole(*conn, copy->engine_path());
		ASSERT_TRUE(fast) << fast.error().text();
		ASSERT_TRUE(whole) << whole.error().text();
		for (const auto* plan : {&*fast, &*whole}) {
			auto counted = conn->query("SELECT count(*), count(*) FILTER (WHERE contains(CAST(t AS VARCHAR), chr(13))) FROM " +
			                           plan->source_expression + " t");
			ASSERT_TRUE(counted) << counted.error().text();
			EXPECT_EQ(counted->rows.front()[0].as_uint64(), c.rows);
			EXPECT_EQ(counted->rows.front()[1].as_uint64(), 0u);
		}
	}
	// One kind of line end, or CR LF rows with LF inside quoted values as
	// spreadsheet programs write them: the file is read as it is.
	TempDir dir;
	// The file is read in chunks of 1 MiB: here a CR LF spans two.
	std::string straddling = "abc\r\n";
	for (int i = 0; i < 700000; ++i) straddling += "x\r\n";
	ASSERT_EQ(straddling.substr((1u << 20) - 1, 2), "\r\n");
	for (const std::string& text :
	     {std::string("a,b\r\n1,2\r\n"), std::string("a,b\n1,2\n"), std::string("a,b\r1,2\r"),
	      std::string("a,b\r\n1,\"x\ny\"\r\n"), std::string("a,b\n1,2"), straddling}) {
		write_file(dir / "one.csv", text);
		EXPECT_FALSE(mixes_line_ends((dir / "one.csv").string())) << text.substr(0, 40);
	}
}

// Files whose plan reads quotes and comments otherwise than the first
// line suggests: each opens with mixed line ends exactly as the same bytes
// with LF line ends do (a line end inside quotes kept as it is).
TEST(CsvLineEnds, MixedLineEndsOpenAsTheLfFileWhateverTheQuotesAndComments) {
	struct Case {
		const char* label;
		std::string mixed;
		std::string lf;
		std::size_t rows;
	};
	const Case cases[] = {
	    {"a quoted LF in a CRLF file of the Windows code page", "a;\"b\xe0\nc\";d\r\n1;2;3\r\n4;5;6\r\n",
	     "a;\"b\xe0\nc\";d\n1;2;3\n4;5;6\n", 2},
	    {"a plan with no quote", "a,b\r\n\"x,1\ny,2\r\nz,3\nw,4\r\n", "a,b\n\"x,1\ny,2\nz,3\nw,4\n", 4},
	    {"a title line holding a lone quote", "\"Quarterly report\r\na,b,c\n1,2,3\r\n4,5,6\n7,8,9\r\n",
	     "\"Quarterly report\na,b,c\n1,2,3\n4,5,6\n7,8,9\n", 3},
	    {"comment lines", "#a,\"b\r\n#c\r\nx,y\n1,\"p\r\nq\"\r\n2,z\n3,w\r\n", "#a,\"b\n#c\nx,y\n1,\"p\r\nq\"\n2,z\n3,w\n", 3},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "mixed.csv", c.mixed);
		write_file(dir / "lf.csv", c.lf);
		std::vector<std::string> mixed_types, lf_types;
		auto lf_rows = all_rows(dir / "lf.csv", dir / "storage", &lf_types);
		ASSERT_TRUE(lf_rows) << lf_rows.error().text();
		auto mixed_rows = all_rows(dir / "mixed.csv", dir / "storage", &mixed_types);
		EXPECT_EQ(lf_rows->size(), c.rows);
		if (!mixed_rows) {
			ADD_FAILURE() << mixed_rows.error().text();
			continue;
		}
		EXPECT_EQ(mixed_types, lf_types);
		EXPECT_EQ(*mixed_rows, *lf_rows);
	}
}

// The copy ends the lines the CSV reader finds, read by the plan's own
// delimiter, quote, escape and comment: a byte-order mark is passed over, a
// quote after one space at the start of a field opens a quoted value (after
// two it is a letter), and a comment character outside quotes hides the
// rest of its line.
TEST(CsvLineEnds, TheCopyEndsTheLinesTheReaderFinds) {
	struct Case {
		const char* label;
		std::string text;
		QuoteRule rule;
		std::string copy;
	};
	const QuoteRule quoted{",", '"', '"'};
	const Case cases[] = {
	    {"a quote after a byte-order mark", "\xEF\xBB\xBF\"a\r\nb\",c\r\n1,2\n", quoted,
	     "\xEF\xBB\xBF\"a\r\nb\",c\n1,2\n"},
	    {"a quote after one space", "a,b\r\n1, \"x\r\ny\"\n2,z\r\n", quoted, "a,b\n1, \"x\r\ny\"\n2,z\n"},
	    {"a quote after two spaces", "a,b\r\n1,  \"x\r\ny\"\n", quoted, "a,b\n1,  \"x\ny\"\n"},
	    {"a quote in a comment line", "#a,\"b\r\nx,y\n1,\"p\r\nq\"\r\n", QuoteRule{",", '"', '"', '#'},
	     "#a,\"b\nx,y\n1,\"p\r\nq\"\n"},
	    {"a comment after a value", "x,y\r\n1,2 # a \"note\n3,\"#4\r\n\"\r\n", QuoteRule{",", '"', '"', '#'},
	     "x,y\n1,2 # a \"note\n3,\"#4\r\n\"\n"},
	    {"no quote", "a,b\r\n\"x,1\ny,2\r\n", QuoteRule{",", '\0', '\0'}, "a,b\n\"x,1\ny,2\n"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.text);
		EXPECT_TRUE(mixes_line_ends((dir / "data.csv").string(), c.rule));
		auto copy = rewrite_line_ends((dir / "data.csv").string(), dir / "scratch", c.rule);
		ASSERT_TRUE(copy) << copy.error().text();
		EXPECT_EQ(testing::read_file(copy->engine_path()), c.copy);
		// The digest of a reading is the copy's own.
		auto read = read_line_ends((dir / "data.csv").string(), {c.rule, QuoteRule{",", '\0', '\0'}});
		ASSERT_TRUE(read) << read.error().text();
		EXPECT_EQ(read->front().digest, copy->line_end_digest());
		EXPECT_TRUE(read->front().mixed);
	}
	// Readings that differ only by bytes the file does not hold are one.
	TempDir dir;
	write_file(dir / "data.csv", "a;b\r\n\"x\";2\n");
	const std::vector<QuoteRule> rules = plan_quote_rules((dir / "data.csv").string());
	EXPECT_EQ(std::count_if(rules.begin(), rules.end(), [](const QuoteRule& rule) { return rule.quote == '\0'; }), 1);
	EXPECT_TRUE(std::none_of(rules.begin(), rules.end(), [](const QuoteRule& rule) {
		return rule.quote == '\'' || rule.escape == '\\' || rule.escape == '\'' || rule.comment != '\0';
	}));
	EXPECT_EQ(rules.front(), (QuoteRule{",", '"', '"'}));
	EXPECT_EQ(rules.size(), 9u);
}

// What a generated file is made of: quoted values as spreadsheet programs
// write them (in UTF-8 or in the Windows code page), values with one quote
// that never closes (read with no quote), a title line above the header
// holding a lone quote, or comment lines, the first holding a lone quote.
// In the last three no other quote closes the lone one, so that whichever
// reading the plan settles on, the lines of the two files are the same.
enum class Shape { Quoted, Windows1252, NoQuote, TitleWithLoneQuote, CommentLines };

// One value of a generated file: words, numbers, and the shapes that tell a
// quote apart from a letter: inch marks, quotes after another delimiter the
// sniffer might have chosen, quoted values holding delimiters, doubled
// quotes and line ends of every kind; none of those beside a lone quote.
std::string line_end_value(std::mt19937& rng, int row, Shape shape) {
	if (shape != Shape::Quoted && shape != Shape::Windows1252) {
		switch (rng() % 4) {
		case 0: return std::to_string(row);
		case 1: return "w" + std::to_string(rng() % 50);
		case 2: return "x y";
		default: return "";
		}
	}
	if (shape == Shape::Windows1252 && rng() % 3 == 0) return rng() % 2 ? "caf\xe9" : "\"\xe0 la\nligne\"";
	switch (rng() % 10) {
	case 0: return std::to_string(row);
	case 1: return std::to_string(rng() % 100) + "\" long";
	case 2: return "bar " + std::to_string(rng() % 9) + "\"";
	case 3: return "a;\"b";
	case 4: return "\"x, y\"";
	case 5: return "\"say \"\"hi\"\"\"";
	case 6: return std::string("\"two") + (rng() % 2 ? "\r\n" : "\n") + "lines\"";
	case 7: return "w" + std::to_string(rng() % 50);
	case 8: return "x\"y\"z";
	default: return "";
	}
}

// The same lines written twice: every line ending in LF, and each line
// ending in CR LF, LF or a lone CR at random. The second is read from its
// copy with even line ends, and must open with the first one's types and
// values.
TEST(CsvLineEnds, GeneratedMixedLineEndsReadAsTheOneKindFileDoes) {
	std::mt19937 rng(20261217);
	constexpr std::array kShapes = {Shape::Quoted, Shape::Windows1252, Shape::NoQuote, Shape::TitleWithLoneQuote,
	                                Shape::CommentLines};
	std::array<int, kShapes.size()> compared{};
	for (int file = 0; file < 50; ++file) {
		SCOPED_TRACE("file " + std::to_string(file));
		const Shape shape = kShapes[file % kShapes.size()];
		const int columns = 2 + static_cast<int>(rng() % 3);
		const int rows = 3 + static_cast<int>(rng() % 30);
		// Half of the headers hold more semicolons than commas, so that the
		// delimiter guessed from the first line is wrong.
		const bool semicolons = rng() % 2;
		std::vector<std::string> lines;
		if (shape == Shape::TitleWithLoneQuote) lines.push_back("\"Quarterly report");
		if (shape == Shape::CommentLines) lines.push_back("#exported,\"by ledger");
		std::string header;
		for (int c = 0; c < columns; ++c) header += (c ? "," : "") + ("c" + std::to_string(c)) + (semicolons ? ";a;b" : "");
		lines.push_back(header);
		const std::size_t first_row = lines.size();
		for (int row = 0; row < rows; ++row) {
			std::string line;
			for (int c = 0; c < columns; ++c) line += (c ? "," : "") + line_end_value(rng, row, shape);
			lines.push_back(std::move(line));
		}
		if (shape == Shape::NoQuote) {
			std::string& line = lines[first_row + rng() % rows];
			line.insert(line.find(',') + 1, "\"open");
		}
		if (shape == Shape::CommentLines) {
			lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first_row + rng() % rows), "# total, 12");
		}
		std::string one_kind, mixed;
		bool other_kind = false;
		for (std::size_t at = 0; at < lines.size(); ++at) {
			const char* end = at == 0 ? "\r\n" : at == 1 ? "\n" : std::array{"\r\n", "\n", "\r", "\r\n"}[rng() % 4];
			other_kind = other_kind || std::string_view(end) != "\r\n";
			one_kind += lines[at] + "\n";
			mixed += lines[at] + end;
		}
		if (!other_kind) continue;
		TempDir dir;
		write_file(dir / "one.csv", one_kind);
		write_file(dir / "mixed.csv", mixed);
		// Read by the file's own dialect, the copy is the one-kind file.
		const bool no_quote = shape == Shape::NoQuote || shape == Shape::TitleWithLoneQuote;
		const QuoteRule own{",", no_quote ? '\0' : '"', no_quote ? '\0' : '"', shape == Shape::CommentLines ? '#' : '\0'};
		ASSERT_FALSE(mixes_line_ends((dir / "one.csv").string(), own));
		auto copy = rewrite_line_ends((dir / "mixed.csv").string(), dir / "scratch", own);
		ASSERT_TRUE(copy) << copy.error().text();
		EXPECT_EQ(testing::read_file(copy->engine_path()), one_kind);
		std::vector<std::string> one_types, mixed_types;
		auto one_rows = all_rows(dir / "one.csv", dir / "storage", &one_types);
		auto mixed_rows = all_rows(dir / "mixed.csv", dir / "storage", &mixed_types);
		ASSERT_EQ(one_rows.has_value(), mixed_rows.has_value())
		    << (one_rows ? mixed_rows.error().text() : one_rows.error().text()) << "\n" << mixed;
		if (!one_rows) continue;
		++compared[file % kShapes.size()];
		EXPECT_EQ(mixed_types, one_types) << mixed;
		// A CR of a value's own (inside quotes) is kept in both.
		EXPECT_EQ(*mixed_rows, *one_rows) << mixed;
	}
	for (std::size_t shape = 0; shape < kShapes.size(); ++shape) EXPECT_GE(compared[shape], 8) << "shape " << shape;
}

TEST(CsvEncodings, BytesOfAnotherCodePageOrBrokenUtf8AreRefused) {
	std::string broken_utf8 = "name,city\n";
	for (int i = 0; i < 20; ++i) broken_utf8 += "Jos\xC3\xA9,M\xC3\xA1laga\n";
	broken_utf8 += "Ana,Le\xF3n\n";
	struct Case {
		const char* label;
		std::string bytes;
	};
	const Case cases[] = {
	    // Words of a Cyrillic code page: runs of high bytes, not lone accents.
	    {"cyrillic code page", "id,ciudad\n1,\xCC\xEE\xF1\xEA\xE2\xE0\n2,\xCA\xE8\xE5\xE2\n"},
	    // Serbian in the Cyrillic code page: Љ and љ sit where this code page has Š and š.
	    {"cyrillic code page with serbian letters", "id,ciudad\n1,\x8A\xF3\xE1\x9A\xE0\xED\xE0\n"},
	    // Chinese (GBK) and Japanese (Shift-JIS): pairs of high bytes.
	    {"chinese code page", "id,ciudad\n1,\xB1\xB1\xBE\xA9\n2,\xD6\xD0\xCE\xC4\n"},
	    {"japanese code page", "id,texto\n1,\x93\xFA\x96\x7B\x8C\xEA\n"},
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
	testing::run_sql("COPY (SELECT range AS a, md5(range::VARCHAR) AS b FROM range(200000)) TO '" + source.string() +
	                 "' (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 100000)");
	// Damage the text column of the second row group, past the rows the
	// opening looks at; the footer stays readable.
	std::string bytes = testing::read_file(source);
	for (std::size_t i = bytes.size() * 8 / 10; i < bytes.size() * 8 / 10 + 4000; ++i) bytes[i] ^= 0x5a;
	write_file(source, bytes);

	auto store = testing::open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	PageRequest request;
	request.dataset_id = store->info().id;
	request.columns = {"a", "b"};
	request.offset = 150000;
	request.limit = 100;
	auto page = store->query_page(request);
	ASSERT_FALSE(page);
	EXPECT_EQ(page.error().text(), "The column \"b\" cannot be read: its data in the file is damaged or stored in a "
	                               "form this program cannot decode; hide it in \"Columnas\" to see the other columns");
	// The distributions name the column as well, whichever statement failed.
	auto distributions =
	    store->distributions_with_options({"a", "b"}, {}, DistributionOptions{FullSampling{}, std::nullopt});
	ASSERT_FALSE(distributions);
	EXPECT_EQ(distributions.error().text(), "The column \"b\" cannot be read: its data in the file is damaged or "
	                                        "stored in a form this program cannot decode");
	auto alone = store->distributions_with_options({"a"}, {}, DistributionOptions{FullSampling{}, std::nullopt});
	EXPECT_TRUE(alone) << alone.error().text();
	// The other column still reads.
	request.columns = {"a"};
	auto readable = store->query_page(request);
	ASSERT_TRUE(readable) << readable.error().text();
	EXPECT_EQ(readable->rows.size(), 100u);
}

TEST(SourceMessages, RecordsNumberedByTheLineTheyStartOn) {
	struct Case {
		const char* label;
		std::string text;
		std::string quote;
		std::string escape;
		std::uint64_t record;
		std::optional<std::uint64_t> line;
	};
	const Case cases[] = {
	    {"plain lines", "a,b\n1,2\n3,4\n", "\"", "\"", 3, 3},
	    {"the header", "a,b\n1,2\n", "\"", "\"", 1, 1},
	    {"blank lines count", "\n\na,b\n\n1,2\n", "\"", "\"", 5, 5},
	    {"a value over three lines", "a,b\n1,\"x\ny\nz\"\n2,3\n", "\"", "\"", 3, 5},
	    {"doubled quotes inside", "a,b\n1,\"say \"\"hi\"\"\nnow\"\n2,3\n", "\"", "\"", 3, 4},
	    {"an escaped quote does not close", "a,b\n1,\"say \\\"\nnow\"\n2,3\n", "\"", "\\", 3, 4},
	    {"CR LF and a lone CR", "a,b\r\n1,\"x\r\ny\"\r\n2,3\r4,5\n", "\"", "\"", 4, 5},
	    {"no quote character", "a,b\n1,\"x\ny\n2,3\n", "", "", 3, 3},
	    {"past the end", "a,b\n1,2\n", "\"", "\"", 9, std::nullopt},
	};
	TempDir dir;
	for (const auto& c : cases) {
		write_file(dir / "data.csv", c.text);
		EXPECT_EQ(csv::line_of_record((dir / "data.csv").string(), c.quote, c.escape, c.record), c.line) << c.label;
	}
	// DuckDB's record number in its message becomes the line.
	const auto line_of = [](std::uint64_t record) -> std::optional<std::uint64_t> { return record + 10; };
	EXPECT_EQ(csv_line_message("CSV Error on Line: 3\nOriginal Line: 1,2,3\nExpected Number of Columns: 2 Found: 3", "f.csv",
	                           ",", '"', line_of),
	          "La línea 13 de f.csv tiene 3 campos y la cabecera 2; ninguna fila puede tener más campos que la cabecera.");
}

TEST(SourceMessages, RefusedCsvLinesInOneSentence) {
	struct Case {
		std::string message;
		std::string delimiter;
		std::string expected;
	};
	const Case cases[] = {
	    // A key-value preamble above the table, the first line read as a header of one field.
	    {"CSV Error on Line: 7\nOriginal Line: Region:;Deutschland\nExpected Number of Columns: 1 Found: 2", ";",
	     "La línea 7 de data.csv tiene 2 campos y la primera línea, leída como cabecera, solo 1; si las líneas sobre la "
	     "tabla son notas o un título, quítalas y vuelve a abrir el archivo."},
	    {"CSV Error on Line: 4\nOriginal Line: 6;7;8;9;10\nExpected Number of Columns: 3 Found: 4", ";",
	     "La línea 4 de data.csv tiene 5 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera."},
	    // Without the dialect (or with the line cut short) DuckDB's count is the least there is.
	    {"CSV Error on Line: 4\nOriginal Line: 6;7;8;9;10\nExpected Number of Columns: 3 Found: 4", "",
	     "La línea 4 de data.csv tiene al menos 4 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera."},
	    {"CSV Error on Line: 4\nOriginal Line: 6;7;8;9;1…\nExpected Number of Columns: 3 Found: 4", ";",
	     "La línea 4 de data.csv tiene al menos 4 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera."},
	    {"CSV Error on Line: 3\nOriginal Line: 1;\"a;b\"\nExpected Number of Columns: 3 Found: 2", ";",
	     "La línea 3 de data.csv tiene 2 campos y la cabecera 3; cada fila debe tener tantos campos como la cabecera."},
	    // Of a file with CR LF line ends the engine quotes the line on a line of its own.
	    {"CSV Error on Line: 4\nOriginal Line: \n6;7;8;9;10\nExpected Number of Columns: 3 Found: 4", ";",
	     "La línea 4 de data.csv tiene 5 campos y la cabecera 3; ninguna fila puede tener más campos que la cabecera."},
	    {"CSV Error on Line: 9\nOriginal Line: 9,x\nError when converting column \"n\". Could not convert string \"x\" to "
	     "'BIGINT'",
	     ",", "Line 9 of data.csv holds \"x\" in the column \"n\", which does not read as a whole number"},
	    {"CSV Error on Line: 2\nOriginal Line: 1,\"ab\nValue with unterminated quote found.", ",",
	     "Line 2 of data.csv opens a quoted value that is never closed"},
	    {"CSV Error on Line: 5\nOriginal Line: x\nSomething new", ",", "Line 5 of data.csv cannot be read as a row of the table"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(csv_line_message(c.message, "data.csv", c.delimiter, '"'), std::optional<std::string>(c.expected))
		    << c.message;
	}
	EXPECT_EQ(csv_line_message("No magic bytes found at end of file", "data.csv", ",", '"'), std::nullopt);
}

TEST(SourceMessages, WholeFileRefusalsInOneSentence) {
	struct Case {
		std::string message;
		std::optional<std::string> expected;
	};
	const Case cases[] = {
	    {"TProtocolException: Invalid data", "The file f.parquet cannot be read as Parquet: its metadata is damaged or in a "
	                                         "form this program does not know"},
	    {"File '/d/f.parquet' is encrypted with AES_GCM_V1, but 'encryption_config' was not set",
	     "The file f.parquet is an encrypted Parquet file; save a copy without encryption and open that instead"},
	    {"Error when sniffing file \"/d/f.parquet\".\nIt was not possible to automatically detect the CSV parsing dialect",
	     "The file f.parquet cannot be split into columns: no delimiter gives its lines the same number of fields"},
	    {"Binder Error: Referenced column \"x\" not found", std::nullopt},
	};
	for (const auto& c : cases) EXPECT_EQ(file_message(c.message, "f.parquet"), c.expected) << c.message;
	// The engine's ways of saying that it ran out of memory, with its advice.
	EXPECT_TRUE(says_out_of_memory("Failed to append: could not allocate block of size 256.0 KiB (512.0 MiB/512.0 MiB "
	                               "used)\nPossible solutions: * Reducing the number of threads"));
	EXPECT_TRUE(says_out_of_memory("Out of Memory Error: failed to allocate data of size 2.0 GiB"));
	EXPECT_FALSE(says_out_of_memory("Conversion Error: Could not convert string 'x' to INT32"));
}

TEST(SourceMessages, FirstParagraphWithTheFileNamed) {
	struct Case {
		std::string message;
		std::string expected;
	};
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
