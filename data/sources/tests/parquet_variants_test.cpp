// Parquet files of shapes other writers produce, each written here with
// DuckDB's own writer and opened as a user would open it.
#include <gtest/gtest.h>

#include "data/sql/quote.hpp"
#include "data/testing/opened_sample.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::run_sql;
using testing::TempDir;

TEST(ParquetVariants, UnusualButValidFilesOpen) {
	struct Case {
		const char* label;
		std::string select;
		std::string options;
		std::vector<std::string> names;
		std::vector<std::string> types;
		std::uint64_t rows;
		std::vector<Json> first_row;
		// Renames a column in the written file's footer (same length), for
		// names DuckDB's writer would never write.
		std::pair<std::string, std::string> rename{};
	};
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
		TempDir dir;
		const auto path = dir / "data.parquet";
		run_sql("COPY (" + c.select + ") TO " + plots::quote_literal(path.string()) + " (FORMAT parquet" + c.options + ")");
		if (!c.rename.first.empty()) {
			testing::rewrite_file(path, [&](std::string& bytes) {
				for (auto at = bytes.find(c.rename.first); at != std::string::npos; at = bytes.find(c.rename.first, at)) {
					bytes.replace(at, c.rename.first.size(), c.rename.second);
				}
			});
		}
		std::vector<std::vector<Json>> first_rows;
		if (!c.first_row.empty()) first_rows.push_back(c.first_row);
		testing::expect_opens(path, dir / "storage", {c.names, c.types, c.rows, first_rows});
	}
}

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
		for (int k = 0; k < c.width; ++k) select += std::string(k ? "," : "") + "'x' AS c" + std::to_string(k);
		run_sql("COPY (" + select + ") TO " + plots::quote_literal(path.string()) + " (FORMAT parquet)");
		auto opened = testing::open_sample(path, dir / "storage");
		if (c.opens) {
			ASSERT_TRUE(opened) << opened.error().text();
			EXPECT_EQ(opened->names.size(), static_cast<std::size_t>(c.width));
		} else {
			ASSERT_FALSE(opened);
			EXPECT_EQ(opened.error().kind, ErrorKind::Message);
			EXPECT_EQ(opened.error().text(), "Parquet file has 3073 columns; files of up to 3072 columns can be opened");
		}
	}
}

} // namespace
} // namespace murvanto::data
