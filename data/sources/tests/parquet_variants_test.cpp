// Parquet files of shapes other writers produce, each written here with
// DuckDB's own writer and opened as a user would open it.
#include <gtest/gtest.h>

#include "data/sql/quote.hpp"
#include "data/testing/opened_sample.hpp"
#include "data/testing/parquet_writer.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::run_sql;
using testing::TempDir;

// Each case runs its select through COPY, may rename a column in the bytes on disk, and then hands
// the path and its expectations to expect_opens. A new shape needs only a new row in the table,
// since the loop has no branch tied to a particular case apart from the optional rename.
TEST(ParquetVariants, UnusualButValidFilesOpen) {
	struct Case {
		const char* label;
		std::string select;
		// Appended inside the COPY option list straight after FORMAT parquet, so it must be empty
		// or begin with a comma, as ", ROW_GROUP_SIZE 1000" does.
		std::string options;
		std::vector<std::string> names;
		std::vector<std::string> types;
		// The total the file holds, not the number of rows compared: the dictionary case expects
		// 5000 rows but states the cells of the first alone.
		std::uint64_t rows;
		// One JSON cell for each entry in names, or empty when the select yields no rows.
		std::vector<Json> first_row;
		// Renames a column in the written file's footer (same length), for
		// names DuckDB's writer would never write.
		std::pair<std::string, std::string> rename{};
	};
	// Some expected cells differ from what a plain conversion would give. The largest UBIGINT is
	// text because a double holds every integer exactly only up to 2^53. NaN has no JSON number,
	// so it arrives as null, just like the real NULL beside it. In the dictionary case the list
	// index starts at 1, so row 0 picks 0 % 3 + 1 = 1, which is red.
	const Case cases[] = {
	    {"nested types", "SELECT {'a': 1, 'b': 'x'} AS s, [1, 2, 3] AS l, MAP {'k': 1} AS m, [{'p': [1]}] AS deep", "",
	     {"s", "l", "m", "deep"},
	     {"STRUCT(a INTEGER, b VARCHAR)", "INTEGER[]", "MAP(VARCHAR, INTEGER)", "STRUCT(p INTEGER[])[]"}, 1,
	     // Nested values reach the page as JSON, not as DuckDB's display text.
	     {Json{{"a", 1}, {"b", "x"}}, Json{1, 2, 3}, Json{{"k", 1}}, Json::array({Json{{"p", Json::array({1})}}})}},
	    {"wide decimals", "SELECT 12345678901234567890123456789.123456789::DECIMAL(38,9) AS d, 1.5::DECIMAL(4,1) AS small", "",
	     {"d", "small"}, {"DECIMAL(38,9)", "DECIMAL(4,1)"}, 1, // Decimals travel as text: a double would lose the digits past the 17th.
	     {"12345678901234567890123456789.123456789", "1.5"}},
	    {"timestamp with time zone", "SELECT TIMESTAMPTZ '2024-01-02 03:04:05+00' AS t", "", {"t"},
	     {"TIMESTAMP WITH TIME ZONE"}, 1, {"2024-01-02 03:04:05+00"}},
	    {"dictionary strings", "SELECT ['red', 'green', 'blue'][i % 3 + 1] AS colour FROM range(5000) t(i)", "",
	     {"colour"}, {"VARCHAR"}, 5000, {"red"}},
	    {"no rows", "SELECT 1::INTEGER AS a, 'x' AS b WHERE false", "", {"a", "b"}, {"INTEGER", "VARCHAR"}, 0, {}},
	    {"many row groups", "SELECT i AS n FROM range(50000) t(i)", ", ROW_GROUP_SIZE 1000", {"n"}, {"BIGINT"}, 50000, {0}},
	    {"names that need quoting",
	     R"(SELECT 1 AS "with space", 2 AS "quo""te", 3 AS "dot.ted", 4 AS "ünïcødé", 5 AS "it's")", "",
	     {"with space", "quo\"te", "dot.ted", "ünïcødé", "it's"},
	     {"INTEGER", "INTEGER", "INTEGER", "INTEGER", "INTEGER"}, 1, {1, 2, 3, 4, 5}},
	    {"other scalar types",
	     "SELECT '\\xFF\\x00A'::BLOB AS b, '00000000-0000-0000-0000-000000000001'::UUID AS u, TIME '10:11:12' AS tm, "
	     "TIMESTAMP_NS '2024-01-02 03:04:05.123456789' AS ns, 18446744073709551615::UBIGINT AS big, 'nan'::DOUBLE AS nan, "
	     "NULL::BOOLEAN AS flag",
	     "", {"b", "u", "tm", "ns", "big", "nan", "flag"},
	     {"BLOB", "UUID", "TIME", "TIMESTAMP_NS", "UBIGINT", "DOUBLE", "BOOLEAN"}, 1,
	     {"\\xFF\\x00A", "00000000-0000-0000-0000-000000000001", "10:11:12", "2024-01-02 03:04:05.123456789",
	      "18446744073709551615", nullptr, nullptr}},
	    // DuckDB keeps both, the second under a suffixed name; each keeps its own values.
	    {"names equal but for case", R"(SELECT 1 AS amount_x, 2 AS amount_y)", "", {"amount_x", "AMOUNT_X_1"},
	     {"INTEGER", "INTEGER"}, 1, {1, 2}, {"amount_y", "AMOUNT_X"}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		// A fresh directory per case: each one writes the same file name and the same storage
		// folder, so a shared directory would let one case meet the stored import of another.
		TempDir dir;
		const auto path = dir / "data.parquet";
		// The select is spliced in as a subquery, while the path goes through quote_literal so
		// that a quote in the temporary directory's name cannot end the SQL string.
		run_sql("COPY (" + c.select + ") TO " + plots::quote_literal(path.string()) + " (FORMAT parquet" + c.options + ")");
		if (!c.rename.first.empty()) {
			testing::rewrite_file(path, [&](std::string& bytes) {
				// Replaces each occurrence, because Parquet repeats a column's name in the schema
				// and in the metadata of its chunks. Equal lengths (amount_y and AMOUNT_X are 8
				// bytes each) keep the offsets and the footer length stored in the file true. The
				// search resumes at the replaced spot and still ends, since the new name does not
				// contain the old one.
				for (auto at = bytes.find(c.rename.first); at != std::string::npos; at = bytes.find(c.rename.first, at)) {
					bytes.replace(at, c.rename.first.size(), c.rename.second);
				}
			});
		}
		std::vector<std::vector<Json>> first_rows;
		// With no first row the expected list stays empty; pushing regardless would state one row
		// without cells for a file that has none.
		if (!c.first_row.empty()) first_rows.push_back(c.first_row);
		testing::expect_opens(path, dir / "storage", {c.names, c.types, c.rows, first_rows});
	}
}

// Tests both sides of the column limit: 3072 is the widest file that opens and 3073 the narrowest
// refused. A change of limit has to touch the two cases and both numbers in the expected sentence.
TEST(ParquetVariants, FilesTooWideToOpenAreRefusedAtOnce) {
	struct Case {
		int width;
		bool opens;
	};
	for (const Case c : {Case{3072, true}, Case{3073, false}}) {
		SCOPED_TRACE(c.width);
		TempDir dir;
		const auto path = dir / "wide.parquet";
		std::string select = "SELECT ";
		// The comma is written before every column but the first, giving 'x' AS c0,'x' AS c1 and
		// so on, so the list has no trailing comma to strip.
		for (int k = 0; k < c.width; ++k) select += std::string(k ? "," : "") + "'x' AS c" + std::to_string(k);
		run_sql("COPY (" + select + ") TO " + plots::quote_literal(path.string()) + " (FORMAT parquet)");
		auto opened = testing::open_sample(path, dir / "storage");
		if (c.opens) {
			// Stops the test here when opening failed, as the next line reads through the result.
			ASSERT_TRUE(opened) << opened.error().text();
			EXPECT_EQ(opened->names.size(), static_cast<std::size_t>(c.width));
		} else {
			ASSERT_FALSE(opened);
			EXPECT_EQ(opened.error().kind, ErrorKind::Message);
			EXPECT_EQ(opened.error().text(), "Parquet file has 3073 columns; files of up to 3072 columns can be opened");
		}
	}
}

// A Parquet byte array can be marked as text by the older converted type, by the newer logical
// type, by both or by neither. The four columns cover those combinations, and only the one with
// neither mark may come out as BLOB.
TEST(ParquetVariants, TextMarkedOnlyByItsLogicalTypeReadsAsText) {
	namespace pq = testing::parquet;
	TempDir dir;
	const auto path = dir / "text.parquet";
	// In each column the third value is the converted type, where 0 is UTF8 in the Parquet format,
	// and the fourth says whether the logical type is written. The unmarked column starts with the
	// byte FF, which is never valid UTF-8, so reading it as text could not succeed quietly.
	const std::vector<pq::Column> columns = {
	    {"logical", pq::Physical::ByteArray, std::nullopt, true, {pq::byte_array("h\xC3\xA9llo"), pq::byte_array("b")}},
	    {"converted", pq::Physical::ByteArray, 0, false, {pq::byte_array("x"), pq::byte_array("y")}},
	    {"both", pq::Physical::ByteArray, 0, true, {pq::byte_array("p"), pq::byte_array("q")}},
	    {"bytes", pq::Physical::ByteArray, std::nullopt, false, {pq::byte_array("\xFF"), pq::byte_array("z")}},
	};
	testing::write_file(path, pq::file(columns));
	// The cells are listed by row while the file was described by column. The BLOB cell expects a
	// backslash, an x and FF as four characters of text, not the raw byte.
	const testing::ExpectedSample expected{{"logical", "converted", "both", "bytes"},
	                                       {"VARCHAR", "VARCHAR", "VARCHAR", "BLOB"},
	                                       2,
	                                       {{"h\u00e9llo", "x", "p", "\\xFF"}, {"b", "y", "q", "z"}}};
	testing::expect_opens(path, dir / "storage", expected);
	// Opened again from the stored import, through the same base view.
	testing::expect_opens(path, dir / "storage", expected);
	// The sample gives column types but not how a variable is classed, so a store is opened to see
	// that the text found through the logical type alone also counts as categorical.
	auto store = testing::open_ok(path, dir / "storage");
	ASSERT_TRUE(store);
	EXPECT_EQ(store->info().columns[0].kind, VariableKind::Categorical);

	// A name that repeats another but for case: the engine suffixes it, and
	// the column read as text is the one the schema marks, not its namesake.
	const auto twins = dir / "twins.parquet";
	// The marks are deliberately unequal: the first column has the converted type, the second the
	// logical type alone. Looking the second up without regard to case could land on the first and
	// leave it as BLOB. The storage folder is separate from the one used above.
	testing::write_file(twins, pq::file({{"name", pq::Physical::ByteArray, 0, false, {pq::byte_array("a")}},
	                                     {"NAME", pq::Physical::ByteArray, std::nullopt, true, {pq::byte_array("b")}}}));
	testing::expect_opens(twins, dir / "twins", {{"name", "NAME_1"}, {"VARCHAR", "VARCHAR"}, 1, {{"a", "b"}}});
}

// An INT96 timestamp is a Julian day number plus the nanoseconds within that day, and so can name
// dates far outside a 64-bit count of microseconds since 1970. Such cells must become null and be
// counted in the notice, while the remaining rows keep their values.
TEST(ParquetVariants, Int96DatesPastTheEnginesRangeAreLeftEmptyNotWrapped) {
	namespace pq = testing::parquet;
	TempDir dir;
	const auto path = dir / "stamps.parquet";
	// In nanoseconds: 3600 * 1000000000 = 3600000000000, which needs the 64-bit LL literal. Added
	// to midnight, it makes the first expected cell 01:00:00.
	const std::int64_t hour = 3600LL * 1000000000;
	// The id column shows which rows were emptied. The 64-bit count runs out partway through 10
	// January 294247, so the boundary is tested with the whole days on either side of it, the 9th
	// and the 11th.
	const std::vector<pq::Column> columns = {
	    {"id", pq::Physical::Int32, std::nullopt, false,
	     {pq::int32(1), pq::int32(2), pq::int32(3), pq::int32(4), pq::int32(5), pq::int32(6)}},
	    {"t", pq::Physical::Int96, std::nullopt, false,
	     {pq::int96(pq::julian_day(2024, 1, 2), hour),
	      // Past the 64-bit microsecond count: the engine would show 226418-12-14 (BC).
	      pq::int96(pq::julian_day(358138, 1, 1), 0),
	      // Far, but within it.
	      pq::int96(pq::julian_day(290000, 1, 1), 0),
	      // A day before the Julian epoch, which the engine reads as unsigned.
	      pq::int96(-1, 0),
	      // The last day that fits, and the next.
	      pq::int96(pq::julian_day(294247, 1, 9), 0), pq::int96(pq::julian_day(294247, 1, 11), 0)}},
	};
	testing::write_file(path, pq::file(columns));
	const std::vector<std::vector<Json>> cells = {{1, "2024-01-02 01:00:00"}, {2, nullptr},
	                                              {3, "290000-01-01 00:00:00"}, {4, nullptr},
	                                              {5, "294247-01-09 00:00:00"}, {6, nullptr}};
	// The 3 is the number of nulls expected above, in rows 2, 4 and 6; changing the stamps means
	// changing this count and the missing count at the end.
	const std::string notice = "3 valores de la columna t son fechas demasiado lejanas en el pasado o en el futuro para leerlas y "
	                           "se dejaron vacíos.";
	// The second pass uses the same storage folder, so the nulls and the notice must survive a
	// reopening and not appear only on the first import.
	for (int opening = 0; opening < 2; ++opening) {
		SCOPED_TRACE(opening == 0 ? "first opening" : "reopened");
		auto opened = testing::open_sample(path, dir / "storage", std::nullopt, 10);
		ASSERT_TRUE(opened) << opened.error().text();
		EXPECT_EQ(opened->types, (std::vector<std::string>{"INTEGER", "TIMESTAMP"}));
		EXPECT_EQ(opened->cells, cells);
		EXPECT_EQ(opened->notice, notice);
	}
	// Every read goes through the same view: filters and counts as well.
	auto store = testing::open_ok(path, dir / "storage");
	ASSERT_TRUE(store);
	// FullSampling asks for statistics over the whole column, so missing can be compared with an
	// exact 3.
	auto distributions = store->distributions_with_options({"t"}, {}, DistributionOptions{FullSampling{}, std::nullopt});
	ASSERT_TRUE(distributions) << distributions.error().text();
	ASSERT_TRUE(distributions->variables.front().statistics);
	EXPECT_EQ(distributions->variables.front().statistics->missing, 3u);
}

TEST(ParquetVariants, ACodecTheEngineCannotReadRefusesTheFileInOneSentence) {
	namespace pq = testing::parquet;
	const std::vector<pq::Column> columns = {
	    {"n", pq::Physical::Int32, std::nullopt, false, {pq::int32(1), pq::int32(2)}},
	    {"s", pq::Physical::ByteArray, 0, false, {pq::byte_array("x"), pq::byte_array("y")}},
	};
	// Contains the file name, so the path written in the loop must stay data.parquet.
	const std::string refusal = "The file data.parquet is compressed with LZ4 in Hadoop's framing, which this program "
	                            "cannot read; save it again with another compression (ZSTD or Snappy, for example) "
	                            "and open that file";
	struct Case {
		const char* label;
		pq::Compression compression;
		// For the refused cases this borrows the characters of the refusal string above, which
		// therefore has to outlive the table.
		const char* refused; // none: it opens
	};
	// The first two cases hold differently framed data under one codec number and expect the same
	// sentence: the number alone settles the refusal, even for plain blocks. LZ4_RAW has its own
	// number and must still open, which shows that LZ4 as such is not turned away.
	const Case cases[] = {
	    {"LZ4 blocks framed as Hadoop writes them", pq::Compression::Lz4Hadoop, refusal.c_str()},
	    {"plain LZ4 blocks under the same codec number", pq::Compression::Lz4BlockAsCodec5, refusal.c_str()},
	    {"LZ4_RAW", pq::Compression::Lz4Raw, nullptr},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		const auto path = dir / "data.parquet";
		testing::write_file(path, pq::file(columns, c.compression));
		auto opened = testing::open_sample(path, dir / "storage");
		if (!c.refused) {
			ASSERT_TRUE(opened) << opened.error().text();
			EXPECT_EQ(opened->cells, (std::vector<std::vector<Json>>{{1, "x"}, {2, "y"}}));
			// The checks after this read the error, which an opened file does not have.
			continue;
		}
		ASSERT_FALSE(opened);
		EXPECT_EQ(opened.error().kind, ErrorKind::Message);
		EXPECT_EQ(opened.error().text(), c.refused);
	}
}

TEST(ParquetVariants, FootersTheEngineCannotTakeAreRefusedInOneSentence) {
	// The fixture is given the same name the files are written under below, so that a sentence
	// quoting the file name matches.
	for (const auto& c : testing::parquet::refused_files("data.parquet")) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		const auto path = dir / "data.parquet";
		testing::write_file(path, c.bytes);
		auto opened = testing::open_sample(path, dir / "storage");
		ASSERT_FALSE(opened);
		EXPECT_EQ(opened.error().text(), c.sentence);
	}
}

// Writes the DECIMAL fixture as `decimals.parquet` in `dir` and checks that
// it opens with its names, types and rows, and again from the stored import
// through the same base view. Returns its path.
template <typename Fixture>
std::filesystem::path expect_decimals_open(const Fixture& decimals, const TempDir& dir) {
	const auto path = dir / "decimals.parquet";
	testing::write_file(path, decimals.bytes);
	std::vector<std::vector<Json>> rows;
	// Turns the fixture's cells into JSON row by row. As the row count below is taken from this
	// list too, every row of the fixture is compared, not just a first sample.
	for (const auto& row : decimals.rows) rows.emplace_back(row.begin(), row.end());
	const testing::ExpectedSample expected{decimals.names, decimals.types, rows.size(), rows};
	testing::expect_opens(path, dir / "storage", expected);
	testing::expect_opens(path, dir / "storage", expected);
	return path;
}

// The Parquet format takes a DECIMAL without a scale as having scale 0, so the file is valid and
// must open with whole numbers. The helper checks the cells, and the page request then checks that
// filtering and sorting see the same values.
TEST(ParquetVariants, ADecimalThatStatesItsPrecisionAloneReadsWithTheFormatsScaleOfZero) {
	const auto decimals = testing::parquet::decimals_without_scale();
	TempDir dir;
	const auto path = expect_decimals_open(decimals, dir);
	// Every read goes through that view: sorting and filters as well.
	auto store = testing::open_ok(path, dir / "storage");
	ASSERT_TRUE(store);
	PageRequest request;
	request.dataset_id = store->info().id;
	// Only huge is returned, while the filter reads wide: a column that the page leaves out must
	// go through the corrected view as well.
	request.columns = {"huge"};
	request.filters = {NumericFilter{"wide", -10.0, 1e30}};
	request.sorting = {SortRule{"huge", true}};
	request.limit = 10;
	auto page = store->query_page(request);
	ASSERT_TRUE(page) << page.error().text();
	ASSERT_EQ(page->rows.size(), 2u);
	// Index 2 is the place of huge in the fixture's rows. The cells are compared as JSON strings,
	// so no digits are lost to a double.
	EXPECT_EQ(page->rows[0].values.at("huge"), Json(decimals.rows[0][2]));
	EXPECT_EQ(page->rows[1].values.at("huge"), Json(decimals.rows[1][2]));
}

// The counterpart of the previous test: the scale is again absent from its usual field, but here
// the logical type supplies one, and it must win over the default of zero.
TEST(ParquetVariants, ADecimalWithoutAScaleTakesTheOneItsLogicalTypeStates) {
	const auto decimals = testing::parquet::decimals_scaled_by_logical_type();
	TempDir dir;
	const auto path = expect_decimals_open(decimals, dir);
	// Filters read the scaled values: 123.45 lies between 100 and 200, 12345 does not.
	auto store = testing::open_ok(path, dir / "storage");
	ASSERT_TRUE(store);
	PageRequest request;
	request.dataset_id = store->info().id;
	request.columns = {"price"};
	request.filters = {NumericFilter{"price", 100.0, 200.0}};
	request.limit = 10;
	auto page = store->query_page(request);
	ASSERT_TRUE(page) << page.error().text();
	ASSERT_EQ(page->rows.size(), 1u);
	EXPECT_EQ(page->rows[0].values.at("price"), Json("123.45"));
}

TEST(ParquetVariants, ADecimalTooWideInsideAGroupIsRefusedNamingItsPath) {
	TempDir dir;
	const auto path = dir / "nested.parquet";
	run_sql("COPY (SELECT 1 AS id, {'amount': 1.5::DECIMAL(38,2)} AS sale) TO " + plots::quote_literal(path.string()) +
	        " (FORMAT parquet)");
	// The element of sale.amount: DECIMAL (5), scale 2, precision 38 made 40.
	testing::rewrite_file(path, [](std::string& bytes) {
		// Thrift's compact encoding stores a small non-negative integer as its double: 0A is 10
		// for 5, 04 is 4 for scale 2, and 4C is 76 for precision 38. Writing 50, which is 80,
		// therefore states 40. Both fit in one byte, so nothing after it moves and the footer
		// length still holds.
		const std::string stated("\x25\x0a\x15\x04\x15\x4c", 6);
		const auto at = bytes.find(stated);
		ASSERT_NE(at, std::string::npos);
		bytes[at + 5] = '\x50';
	});
	auto opened = testing::open_sample(path, dir / "storage");
	ASSERT_FALSE(opened);
	EXPECT_EQ(opened.error().text(), "The file nested.parquet cannot be read as Parquet: its metadata is damaged or in a "
	                                 "form this program does not know (the column \"sale.amount\" is a DECIMAL of 40 "
	                                 "digits; up to 38 can be read)");
}

// Only part of one column is damaged, so the file opens and the fault shows when a page reaches
// it. The error has to name that column, so the user knows which one to hide.
TEST(ParquetVariants, APageOfOnlyAColumnThatCannotBeReadNamesIt) {
	TempDir dir;
	const auto path = dir / "damaged.parquet";
	run_sql("COPY (SELECT range AS a, md5(range::VARCHAR) AS b FROM range(200000)) TO " +
	        plots::quote_literal(path.string()) + " (FORMAT parquet, COMPRESSION zstd, ROW_GROUP_SIZE 100000)");
	// The text column of the second row group damaged, past the rows the
	// opening looks at; the footer stays readable.
	testing::rewrite_file(path, [](std::string& bytes) {
		// Flips bits in 4000 bytes starting at eight tenths of the file. XOR with a nonzero
		// constant changes every byte it touches and keeps the size, so the offsets in the footer
		// stay right. The md5 text compresses far worse than the running integers, so b takes up
		// most of the file at that point.
		for (std::size_t i = bytes.size() * 8 / 10; i < bytes.size() * 8 / 10 + 4000; ++i) bytes[i] ^= 0x5a;
	});
	auto store = testing::open_ok(path, dir / "storage");
	ASSERT_TRUE(store);
	const std::string sentence = "The column \"b\" cannot be read: its data in the file is damaged or stored in a "
	                             "form this program cannot decode; hide it in \"Columnas\" to see the other columns";
	for (bool sorted : {false, true}) {
		SCOPED_TRACE(sorted ? "sorted" : "in file order");
		PageRequest request;
		request.dataset_id = store->info().id;
		request.columns = {"b"};
		// Three quarters of the way through the 200000 rows, inside the second group of 100000; a
		// page from the first group would not meet the damage.
		request.offset = 150000;
		request.limit = 100;
		// Sorting by a, which the page does not return, brings a second column into the query; the
		// sentence must still blame b.
		if (sorted) request.sorting = {SortRule{"a", false}};
		auto page = store->query_page(request);
		ASSERT_FALSE(page);
		EXPECT_EQ(page.error().text(), sentence);
	}
}

} // namespace
} // namespace murvanto::data
