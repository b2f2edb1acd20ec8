/*
 * Checks the clause builders and cell decoding in two ways: as exact SQL text or JSON for given
 * inputs, and by running the WHERE text against small DuckDB tables and comparing the row numbers
 * that come back. The text tests pin spelling, quoting and error messages; the database tests show
 * that the clauses pick the expected rows when values hold quotes, SQL fragments or NUL bytes.
 * kColumns serves both kinds, and its ids match the columns of the table in the row test.
 */
#include <gtest/gtest.h>

#include <limits>

#include "data/db/database.hpp"
#include "data/sql/cells.hpp"
#include "data/sql/clauses.hpp"

namespace murvanto::data {
namespace {

// Tests reach entries 0, 3 and 4 by index, so new columns belong at the end. m is a real list
// while ml holds a list as text, and the quote in we"ird makes identifier quoting visible.
const std::vector<Column> kColumns = {
    {"n", "n", "DOUBLE", VariableKind::Numeric, std::nullopt},
    {"d", "d", "TIMESTAMP", VariableKind::Date, std::nullopt},
    {"c", "c", "VARCHAR", VariableKind::Categorical, std::nullopt},
    {"m", "m", "VARCHAR[]", VariableKind::Multivalued, std::nullopt},
    {"ml", "ml", "VARCHAR", VariableKind::Multivalued, std::nullopt},
    {"t", "t", "VARCHAR", VariableKind::Text, std::nullopt},
    {"we\"ird", "weird", "VARCHAR", VariableKind::Text, std::nullopt},
};

TEST(PageQuery, FilterClauses) {
	struct Case {
		Filter filter;
		std::optional<std::string> sql;
	};
	// filter_clause sees no column list, so the list_encoded flag alone decides how m is read
	// here. The bound 0.0000001 must come out in plain digits, not with an exponent, and the last
	// case has a space and a no-break space as terms, which both trim to nothing.
	const Case cases[] = {
	    {NumericFilter{"n", 1.0, 2.5}, "TRY_CAST(\"n\" AS DOUBLE) BETWEEN 1 AND 2.5"},
	    {NumericFilter{"n", std::nullopt, 5.0}, "TRY_CAST(\"n\" AS DOUBLE) <= 5"},
	    {NumericFilter{"n", 0.0000001, std::nullopt}, "TRY_CAST(\"n\" AS DOUBLE) >= 0.0000001"},
	    {NumericFilter{"n", std::nullopt, std::nullopt}, std::nullopt},
	    {DateFilter{"d", "2024-03-01T10:00", std::nullopt},
	     "TRY_CAST(\"d\" AS TIMESTAMP) >= CAST('2024-03-01 10:00' AS TIMESTAMP)"},
	    {DateFilter{"d", "2024-01-01", "2024-12-31"},
	     "TRY_CAST(\"d\" AS TIMESTAMP) >= CAST('2024-01-01' AS TIMESTAMP) AND TRY_CAST(\"d\" AS TIMESTAMP) <= "
	     "CAST('2024-12-31' AS TIMESTAMP)"},
	    {CategoricalFilter{"c", {}}, std::nullopt},
	    {CategoricalFilter{"c", {"O'Brien", "x"}}, "CAST(\"c\" AS VARCHAR) IN ('O''Brien','x')"},
	    {MultivaluedFilter{"m", {"a"}, false}, "list_has_any(CAST(\"m\" AS VARCHAR[]), ['a'])"},
	    {MultivaluedFilter{"m", {"a", "b"}, true},
	     "list_has_any(list_transform(TRY_CAST(CAST(\"m\" AS VARCHAR) AS VARCHAR[]), x -> TRIM(x)), ['a','b'])"},
	    {TextFilter{"t", {"  Madrid ", ""}, TextMode::Any, false}, "(contains(lower(CAST(\"t\" AS VARCHAR)), 'madrid'))"},
	    {TextFilter{"t", {"Ab", "ÉSTE"}, TextMode::All, false},
	     "(contains(lower(CAST(\"t\" AS VARCHAR)), 'ab') AND contains(lower(CAST(\"t\" AS VARCHAR)), 'éste'))"},
	    {TextFilter{"t", {"Ab", "Cd"}, TextMode::Any, true},
	     "(contains(CAST(\"t\" AS VARCHAR), 'Ab') OR contains(CAST(\"t\" AS VARCHAR), 'Cd'))"},
	    {TextFilter{"t", {" ", "\u00a0"}, TextMode::Any, false}, std::nullopt},
	};
	for (const auto& c : cases) {
		auto got = filter_clause(c.filter);
		ASSERT_TRUE(got) << got.error().message;
		EXPECT_EQ(*got, c.sql) << to_json(c.filter);
	}
	auto inf = filter_clause(NumericFilter{"n", std::numeric_limits<double>::infinity(), std::nullopt});
	ASSERT_FALSE(inf);
	EXPECT_EQ(inf.error().message, "Non-finite filter bound");
}

TEST(PageQuery, WhereAndOrderBy) {
	// TRUE keeps the text usable after WHERE, both with no filters and with a filter whose
	// selection is empty.
	EXPECT_EQ(*where_clause(kColumns, {}), "TRUE");
	EXPECT_EQ(*where_clause(kColumns, {CategoricalFilter{"c", {}}}), "TRUE");
	EXPECT_EQ(*where_clause(kColumns, {NumericFilter{"n", 1.0, std::nullopt}, CategoricalFilter{"c", {"a"}}}),
	          "(TRY_CAST(\"n\" AS DOUBLE) >= 1) AND (CAST(\"c\" AS VARCHAR) IN ('a'))");
	// A VARCHAR list column is parsed whatever listEncoded says.
	EXPECT_EQ(*where_clause(kColumns, {MultivaluedFilter{"ml", {"a"}, false}}),
	          "(list_has_any(list_transform(TRY_CAST(CAST(\"ml\" AS VARCHAR) AS VARCHAR[]), x -> TRIM(x)), ['a']))");
	EXPECT_EQ(where_clause(kColumns, {CategoricalFilter{"zz", {"a"}}}).error().message, "Unknown column: zz");

	EXPECT_EQ(*order_by_clause(kColumns, {}, "__mv_abc_row"), "\"__mv_abc_row\" ASC");
	EXPECT_EQ(*order_by_clause(kColumns, {{"n", true}, {"we\"ird", false}}, "__mv_abc_row"),
	          "\"n\" DESC NULLS LAST,\"we\"\"ird\" ASC NULLS LAST,\"__mv_abc_row\" ASC");
	EXPECT_EQ(order_by_clause(kColumns, {{"nope", true}}, "r").error().message, "Unknown column: nope");
}

TEST(PageQuery, ColumnExpressionsAndResolution) {
	EXPECT_EQ(column_expression(kColumns[0]), "CAST(\"n\" AS VARCHAR)");
	EXPECT_EQ(column_expression(kColumns[3]), "CAST(to_json(\"m\") AS VARCHAR)");
	EXPECT_EQ(column_expression(kColumns[4]), "CAST(to_json(TRY_CAST(\"ml\" AS VARCHAR[])) AS VARCHAR)");
	EXPECT_EQ(column_expression({"s", "s", "STRUCT(a INTEGER)", VariableKind::Text, std::nullopt}),
	          "CAST(to_json(\"s\") AS VARCHAR)");
	// The second n fails even though the column exists, and N fails because ids match by exact
	// case.
	EXPECT_EQ(resolve_columns(kColumns, {"n", "c", "n"}).error().message, "Duplicate column: n");
	EXPECT_EQ(resolve_columns(kColumns, {"N"}).error().message, "Unknown column: N");
	auto picked = resolve_columns(kColumns, {"c", "n"});
	ASSERT_TRUE(picked);
	EXPECT_EQ(picked->at(0).id, "c");
	EXPECT_TRUE(resolve_columns(kColumns, {})->empty());
}

TEST(PageQuery, DecodesCellsByKind) {
	const Column bigint{"x", "x", "BIGINT", VariableKind::Numeric, std::nullopt};
	const Column decimal{"x", "x", "DECIMAL(38,0)", VariableKind::Numeric, std::nullopt};
	const Column boolean{"x", "x", "BOOLEAN", VariableKind::Boolean, std::nullopt};
	const Column list{"x", "x", "BIGINT[]", VariableKind::Multivalued, std::nullopt};
	const Column text{"x", "x", "VARCHAR", VariableKind::Text, std::nullopt};
	const Column json{"x", "x", "JSON", VariableKind::Text, std::nullopt};
	struct Case {
		const Column* column;
		std::optional<std::string> text;
		Json want;
	};
	// 9007199254740991 is 2^53 - 1 and stays a number; from 9007199254740992 on, the digits travel
	// as a string. The largest signed 128-bit integer has 39 digits and still passes the range
	// check. A DECIMAL stays text even when small, an unreadable number becomes null, and only
	// lower-case true is read as true.
	const Case cases[] = {
	    {&bigint, std::nullopt, nullptr},
	    {&bigint, "42", 42},
	    {&bigint, "-9007199254740991", -9007199254740991LL},
	    {&bigint, "9007199254740992", "9007199254740992"},
	    {&bigint, "9007199254740993", "9007199254740993"},
	    {&bigint, "170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
	    {&bigint, "2.5", 2.5},
	    {&bigint, "nan", nullptr},
	    {&bigint, "inf", nullptr},
	    {&bigint, "", nullptr},
	    {&decimal, "12", "12"},
	    {&boolean, "true", true},
	    {&boolean, "false", false},
	    {&boolean, "TRUE", false},
	    {&list, "[1,9007199254740993]", Json::parse("[1,\"9007199254740993\"]")},
	    {&text, "2024-01-01", "2024-01-01"},
	    {&json, "{\"b\":1,\"a\":[true]}", Json::parse("{\"a\":[true],\"b\":1}")},
	};
	for (const auto& c : cases) {
		auto got = decode_value(c.text, *c.column);
		ASSERT_TRUE(got) << c.text.value_or("NULL");
		EXPECT_EQ(to_compact_json(*got), to_compact_json(c.want)) << c.column->data_type << " " << c.text.value_or("NULL");
	}
	// Broken JSON in a list cell is an error, unlike an unreadable number, which decodes to null.
	auto bad = decode_value(std::string("[1,"), list);
	ASSERT_FALSE(bad);
	EXPECT_EQ(bad.error().kind, ErrorKind::Json);
}

// The clauses must select what they say on a real table, and hostile values
// must stay values.
TEST(PageQuery, ClausesSelectTheRightRowsInDuckDB) {
	auto db = db::Database::open("");
	auto conn = std::move(*(*db)->connect());
	// Row 2 is NULL in each column but r, so no filter below may return it. Row 3 holds a text
	// that would close the literal and the list if its quote were not doubled. The blanks in '[ z
	// ]' make row 1 depend on the trimming.
	ASSERT_TRUE(conn->execute(
	    "CREATE TABLE mv_data AS SELECT * FROM (VALUES "
	    "(0, 1.0, TIMESTAMP '2024-01-01 00:00', 'a', ['x','y'], '[x, y]', 'Madrid centro', 'q'),"
	    "(1, 2.0, TIMESTAMP '2024-06-01 12:00', 'O''Brien', ['z'], '[ z ]', 'BARCELONA', 'q'),"
	    "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL),"
	    "(3, 3.0, TIMESTAMP '2025-01-01 00:00', ''');DROP TABLE mv_data;--', [], '[]', 'ÉSTE madrid', 'q')"
	    ") v(r, n, d, c, m, ml, t, \"we\"\"ird\")"));
	// EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
	// returns a vector. ORDER BY r lets the results be compared as ordered lists.
	auto ids = [&](const std::vector<Filter>& filters) {
		auto where = where_clause(kColumns, filters);
		EXPECT_TRUE(where) << where.error().message;
		auto result = conn->query("SELECT r FROM mv_data WHERE " + *where + " ORDER BY r");
		EXPECT_TRUE(result) << result.error().message;
		std::vector<std::int64_t> out;
		for (const auto& row : result->rows) out.push_back(*row[0].as_int64());
		return out;
	};
	using V = std::vector<std::int64_t>;
	EXPECT_EQ(ids({NumericFilter{"n", 1.0, 2.0}}), (V{0, 1}));
	EXPECT_EQ(ids({NumericFilter{"n", std::nullopt, 2.0}}), (V{0, 1}));
	EXPECT_EQ(ids({DateFilter{"d", "2024-06-01T12:00", std::nullopt}}), (V{1, 3}));
	EXPECT_EQ(ids({CategoricalFilter{"c", {"O'Brien"}}}), (V{1}));
	// This value equals the cell in row 3; the next one lacks its closing parenthesis and so
	// matches no row.
	EXPECT_EQ(ids({CategoricalFilter{"c", {"');DROP TABLE mv_data;--"}}}), (V{3}));
	EXPECT_EQ(ids({CategoricalFilter{"c", {"';DROP TABLE mv_data;--"}}}), (V{}));
	EXPECT_EQ(ids({MultivaluedFilter{"m", {"y", "q"}, false}}), (V{0}));
	// The flag is false, yet where_clause sets it because ml is VARCHAR; the padded item is then
	// trimmed to z.
	EXPECT_EQ(ids({MultivaluedFilter{"ml", {"z"}, false}}), (V{1}));
	EXPECT_EQ(ids({TextFilter{"t", {"MADRID"}, TextMode::Any, false}}), (V{0, 3}));
	EXPECT_EQ(ids({TextFilter{"t", {"éste", "madrid"}, TextMode::All, false}}), (V{3}));
	EXPECT_EQ(ids({TextFilter{"t", {"madrid"}, TextMode::Any, true}}), (V{3}));
	// As LIKE wildcards, % and _ would match; contains() takes them as plain characters, and no
	// cell of t holds one.
	EXPECT_EQ(ids({TextFilter{"t", {"\\", "'", "%", "_", std::string(3000, 'x')}, TextMode::Any, false}}), (V{}));
	EXPECT_EQ(ids({TextFilter{"we\"ird", {"q"}, TextMode::Any, false}}), (V{0, 1, 3}));
	EXPECT_EQ(conn->query("SELECT count(*) FROM mv_data")->scalar().as_int64(), 4);
}

// The statement text ends at a NUL byte: a value holding one must still be
// one whole value, matching only the cells that hold it.
TEST(PageQuery, ValuesWithNulBytesStayWhole) {
	// The length is passed because a plain C string would end at the NUL and leave just a.
	const std::string nul_value("a\0'b", 4);
	auto clause = filter_clause(CategoricalFilter{"c", {nul_value, std::string(1, '\0')}});
	ASSERT_TRUE(clause && *clause);
	EXPECT_EQ(**clause, R"SQL(CAST("c" AS VARCHAR) IN (('a'||chr(0)||'''b'),(''||chr(0)||'')))SQL");

	auto db = db::Database::open("");
	auto conn = std::move(*(*db)->connect());
	// Row 1 is what a value cut at the NUL would match, and row 2 is the value without its NUL;
	// the clauses must return row 0 alone.
	ASSERT_TRUE(conn->execute("CREATE TABLE mv_data AS SELECT * FROM (VALUES (0, 'a' || chr(0) || '''b'), (1, 'a'), "
	                          "(2, 'a''b')) v(r, c)"));
	const std::vector<Column> columns = {{"c", "c", "VARCHAR", VariableKind::Categorical, std::nullopt}};
	// The third case lowers A and keeps the NUL after trimming; were the NUL lost, the needle a
	// would match all three rows.
	const std::vector<std::vector<Filter>> cases = {
	    {CategoricalFilter{"c", {nul_value}}},
	    {TextFilter{"c", {std::string("\0'", 2)}, TextMode::Any, true}},
	    {TextFilter{"c", {std::string("A\0", 2)}, TextMode::All, false}},
	};
	for (const auto& filters : cases) {
		auto where = where_clause(columns, filters);
		ASSERT_TRUE(where);
		auto result = conn->query("SELECT list(r ORDER BY r) FROM mv_data WHERE " + *where);
		ASSERT_TRUE(result) << result.error().message;
		EXPECT_EQ(result->scalar().as_text(), "[0]") << to_json(filters);
	}
}

} // namespace
} // namespace murvanto::data
