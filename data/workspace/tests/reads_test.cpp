// Which chosen tables a query reads, found before any is copied: the
// engine's binder names them, a query that does not bind is refused with the
// error its run would give, and a query run over the tables it reads gives
// what it gives over all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/testing/store_test_util.hpp"
#include "data/workspace/query.hpp"

namespace murvanto::data::workspace {
namespace {

namespace fs = std::filesystem;
using data::testing::TempDir;

Column column(std::string id, std::string type) {
	Column out;
	out.id = std::move(id);
	out.data_type = std::move(type);
	return out;
}

std::string lit(const fs::path& path) { return plots::quote_literal(path.native()); }

// What these tests check holds however slow the machine is: their queries
// get more time than any load makes them need.
constexpr std::chrono::hours kBeyondAnyLoad{24};

// A table declared by its schema, and its rows written as the dataset
// export writes them (a COPY of a table of those types to Parquet).
struct Fixture {
	Table table;
	fs::path file;
};

Fixture make_source(db::Connection& conn, const fs::path& folder, std::string alias, std::vector<Column> columns,
                    const std::string& rows) {
	std::string definitions;
	for (const auto& c : columns) definitions += (definitions.empty() ? "" : ", ") + plots::quote_identifier(c.id) + " " + c.data_type;
	const fs::path file = folder / (alias + ".parquet");
	EXPECT_TRUE(conn.execute("CREATE OR REPLACE TABLE fixture (" + definitions + ")"));
	EXPECT_TRUE(conn.execute("INSERT INTO fixture " + rows)) << rows;
	EXPECT_TRUE(conn.execute("COPY fixture TO " + lit(file) + " (FORMAT PARQUET)"));
	return {{std::move(alias), std::move(columns)}, file};
}

std::vector<Table> tables_of(const std::vector<Fixture>& fixtures) {
	std::vector<Table> out;
	for (const auto& f : fixtures) out.push_back(f.table);
	return out;
}

class Reads : public ::testing::Test {
public:
	void SetUp() override {
		fs::create_directories(dir / "sources");
		conn = data::testing::memory_connection();
		fixtures.push_back(make_source(*conn, dir / "sources", "people", {column("id", "BIGINT"), column("name", "VARCHAR")},
		                               "SELECT i, 'name ' || i FROM range(5) t(i)"));
		fixtures.push_back(make_source(*conn, dir / "sources", "orders",
		                               {column("id", "BIGINT"), column("amount", "BIGINT")},
		                               "SELECT i % 3, i * 10 FROM range(6) t(i)"));
		fixtures.push_back(make_source(*conn, dir / "sources", "wide",
		                               {column("id", "BIGINT"), column("big", "HUGEINT"), column("note", "VARCHAR")},
		                               "SELECT i, i * 1000003, 'note' FROM range(4) t(i)"));
	}

	// A fresh work folder for each call, as each query gets.
	fs::path work(const std::string& name) {
		const fs::path out = dir / name;
		fs::remove_all(out);
		fs::create_directories(out);
		return out;
	}

	TempDir dir;
	std::unique_ptr<db::Connection> conn;
	std::vector<Fixture> fixtures;
};

TEST_F(Reads, TheBinderNamesTheTablesAQueryReads) {
	struct Case {
		std::string sql;
		std::vector<std::size_t> read;
	};
	const std::vector<Case> cases = {
	    {"SELECT * FROM people", {0}},
	    {"select p.name, sum(o.amount) AS total FROM people p JOIN orders o USING (id) GROUP BY p.name;", {0, 1}},
	    // A common table expression named like a table stands for itself.
	    {"WITH orders AS (SELECT * FROM people) SELECT * FROM orders", {0}},
	    {"SELECT (SELECT max(amount) FROM orders) AS most, name FROM people", {0, 1}},
	    {"SELECT * FROM people WHERE id IN (SELECT id FROM wide)", {0, 2}},
	    {"SELECT * FROM people, LATERAL (SELECT amount FROM orders WHERE orders.id = people.id)", {0, 1}},
	    {"SELECT * FROM query_table('orders')", {1}},
	    {"SELECT * FROM query('SELECT * FROM wi' || 'de')", {2}},
	    {"SELECT * FROM \"PEOPLE\"", {0}},
	    {"SELECT * FROM query.main.orders", {1}},
	    {"SELECT 1 AS one", {}},
	    // What lists the database's own tables sees every one of them.
	    {"SELECT count(*) AS n FROM duckdb_tables()", {0, 1, 2}},
	    {"SELECT table_name FROM information_schema.tables", {0, 1, 2}},
	};
	for (const auto& c : cases) {
		auto read = tables_read(tables_of(fixtures), c.sql, work("work"), kBeyondAnyLoad);
		ASSERT_TRUE(read) << c.sql << ": " << read.error().message;
		EXPECT_EQ(*read, c.read) << c.sql;
	}
}

// The refusals come before any copy, and are those of the run over every
// table: the same words, the same place in the query as written.
TEST_F(Reads, AQueryThatDoesNotBindIsRefusedAsItsRunWouldBe) {
	std::vector<Source> all;
	for (const auto& f : fixtures) all.push_back({f.table.alias, f.file});
	const std::vector<std::string> refused = {
	    "SELEC * FROM people",
	    "SELECT\n  nme\nFROM people",
	    "SELECT * FROM peple",
	    "SELECT * FROM people JOIN missing USING (id)",
	    "SELECT * FROM other.people",
	    "SELECT * FROM people WHERE name LIKE 5",
	    // The wide table's HUGEINT comes back from its copy as a DOUBLE, on
	    // which a bitwise AND does not bind.
	    "SELECT big & 1 AS bit FROM wide",
	    "SELECT * FROM people UNION ALL SELECT * FROM wide",
	    "SELECT * FROM read_csv(" + lit(fixtures[0].file) + ")",
	    "SELECT 1; SELECT 2",
	    "PRAGMA version",
	};
	for (const auto& sql : refused) {
		auto read = tables_read(tables_of(fixtures), sql, work("work"), kBeyondAnyLoad);
		ASSERT_FALSE(read) << sql;
		auto ran = materialize_query(all, sql, dir / "out.parquet", work("run"), kBeyondAnyLoad);
		ASSERT_FALSE(ran) << sql;
		EXPECT_EQ(read.error().message, ran.error().message) << sql;
		EXPECT_EQ(read.error().kind, ran.error().kind) << sql;
	}
	EXPECT_FALSE(fs::exists(dir / "out.parquet"));
	auto lines = tables_read(tables_of(fixtures), "SELECT\n  nme\nFROM people", work("work"), kBeyondAnyLoad);
	ASSERT_FALSE(lines);
	EXPECT_NE(lines.error().message.find("LINE 2:"), std::string::npos) << lines.error().message;
	EXPECT_EQ(tables_read({}, "SELECT 1", work("work")).error().message, kSourceCount);
	EXPECT_EQ(tables_read({{"a", {}}, {"A", {}}}, "SELECT 1", work("work")).error().message, kBadAliases);
}

// A value the binder folds (a table function's argument) is built in the
// query's own process, within its bound. (A table name that query_table()
// would compute is refused before: no check could tell which table it reads.)
TEST_F(Reads, ABindingThatNeedsGigabytesStopsForMemory) {
	auto read = tables_read(tables_of(fixtures), "SELECT * FROM range(length(repeat('x', 2000000000)))", work("work"),
	                        kBeyondAnyLoad);
	ASSERT_FALSE(read);
	EXPECT_EQ(read.error().message, kQueryOutOfMemory);
}

// Rows of a Parquet file as sorted texts, its column names first.
std::vector<std::string> parquet_text(db::Connection& conn, const fs::path& file) {
	auto result = conn.query("SELECT * FROM read_parquet(" + lit(file) + ")");
	EXPECT_TRUE(result) << result.error().message;
	if (!result) return {};
	std::string names;
	for (const auto& c : result->columns) names += c.name + ":" + c.type + "|";
	std::vector<std::string> rows;
	for (const auto& row : result->rows) {
		std::string line;
		for (const auto& value : row) line += value.as_text().value_or("<null>") + "|";
		rows.push_back(line);
	}
	std::sort(rows.begin(), rows.end());
	rows.insert(rows.begin(), names);
	return rows;
}

// Generated tables and queries: each query run over the tables it reads (or
// the first, when it reads none) gives the rows, or the refusal, that it
// gives run over every table.
TEST_F(Reads, AQueryOverTheTablesItReadsGivesWhatItGivesOverAll) {
	const std::vector<std::pair<std::string, std::string>> kinds = {
	    {"BIGINT", "i * 7 % 5"},   {"VARCHAR", "'v' || (i % 4)"},
	    {"DOUBLE", "i / 4.0"},      {"HUGEINT", "(i * 1000003)::HUGEINT"},
	    {"TIMESTAMP_S", "TIMESTAMP_S '2020-01-01 00:00:00' + INTERVAL (i) DAY"},
	};
	const std::vector<std::string> shapes = {
	    "SELECT * FROM {a}",
	    "SELECT x.k, count(*) AS n FROM {a} x JOIN {b} y USING (k) GROUP BY x.k",
	    "SELECT * FROM {a} WHERE k IN (SELECT k FROM {b})",
	    "WITH {b} AS (SELECT * FROM {a}) SELECT * FROM {b}",
	    "SELECT * FROM query_table('{a}')",
	    "SELECT (SELECT count(*) FROM {b}) AS n, * FROM {a}",
	    "SELECT * FROM {a} UNION ALL SELECT * FROM {b}",
	    "SELECT v1 + 1 AS w FROM {a}",
	    "SELECT max(v1) AS m, min(v2) AS n FROM {a} LEFT JOIN {b} USING (k)",
	    "SELECT count(*) AS tables FROM duckdb_tables()",
	    "SELECT table_name FROM duckdb_tables() UNION ALL SELECT table_name FROM information_schema.tables",
	    "SELECT 1 AS one",
	    "SELECT * FROM {a}x",
	};
	for (unsigned seed = 0; seed < 24; ++seed) {
		std::mt19937 random(seed);
		const fs::path folder = work("generated");
		std::vector<Fixture> generated;
		const int count = 2 + static_cast<int>(random() % 3);
		for (int t = 0; t < count; ++t) {
			std::vector<Column> columns = {column("k", "BIGINT")};
			std::string select = "SELECT i % 3";
			const int width = 1 + static_cast<int>(random() % 2);
			for (int v = 1; v <= width; ++v) {
				const auto& [type, value] = kinds[random() % kinds.size()];
				columns.push_back(column("v" + std::to_string(v), type));
				select += ", " + value;
			}
			const int rows = 1 + static_cast<int>(random() % 6);
			generated.push_back(make_source(*conn, folder, "t" + std::to_string(t), columns,
			                                select + " FROM range(" + std::to_string(rows) + ") t(i)"));
		}
		std::string sql = shapes[random() % shapes.size()];
		const std::string a = "t" + std::to_string(random() % count);
		const std::string b = "t" + std::to_string(random() % count);
		for (const auto& [mark, name] : {std::pair{"{a}", a}, std::pair{"{b}", b}}) {
			for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark)) sql.replace(at, 3, name);
		}
		SCOPED_TRACE("seed " + std::to_string(seed) + ": " + sql);

		std::vector<Source> all;
		for (const auto& f : generated) all.push_back({f.table.alias, f.file});
		const fs::path over_all = dir / "all.parquet", over_read = dir / "read.parquet";
		fs::remove(over_all);
		fs::remove(over_read);
		const Status expected = materialize_query(all, sql, over_all, work("run-all"), kBeyondAnyLoad);

		auto read = tables_read(tables_of(generated), sql, work("run-read"), kBeyondAnyLoad);
		Status got;
		if (!read) {
			got = fail(read.error());
		} else {
			std::vector<Source> chosen;
			for (const std::size_t i : *read) chosen.push_back(all[i]);
			if (chosen.empty()) chosen.push_back(all[0]);
			got = materialize_query(chosen, sql, over_read, dir / "run-read", kBeyondAnyLoad);
		}
		ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected))
		    << (got ? expected.error().message : got.error().message);
		if (!expected) {
			EXPECT_EQ(got.error().message, expected.error().message);
			continue;
		}
		EXPECT_EQ(parquet_text(*conn, over_read), parquet_text(*conn, over_all));
	}
}

// A query over the engine's own catalog lists the chosen tables and nothing
// of the result being written, in every run (the engine readies a
// statement's steps in parallel: the run is repeated, nothing is timed).
TEST_F(Reads, AQueryOverTheCatalogNeverListsTheTableItsResultIsWrittenTo) {
	std::vector<Source> all;
	for (const auto& f : fixtures) all.push_back({f.table.alias, f.file});
	const std::string sql = "SELECT table_name, (SELECT count(*) FROM duckdb_tables()) AS n FROM duckdb_tables() "
	                        "UNION ALL SELECT table_name, 0 FROM information_schema.tables";
	const std::vector<std::string> expected = {
	    "table_name:VARCHAR|n:BIGINT|", "orders|0|", "orders|3|", "people|0|", "people|3|", "wide|0|", "wide|3|"};
	for (int run = 0; run < 50; ++run) {
		SCOPED_TRACE("run " + std::to_string(run));
		const fs::path out = dir / ("catalog-" + std::to_string(run) + ".parquet");
		const Status made = materialize_query(all, sql, out, work("catalog-" + std::to_string(run)), kBeyondAnyLoad);
		ASSERT_TRUE(made) << made.error().message;
		ASSERT_EQ(parquet_text(*conn, out), expected);
	}
}

// The result's columns are those a CREATE TABLE AS of the query gives,
// columns of NULLs among them.
TEST_F(Reads, AResultHasTheColumnsATableMadeFromTheQueryHas) {
	const std::vector<std::string> queries = {
	    "SELECT NULL AS n, [NULL] AS l, {'a': NULL, 'b': 1} AS s, 1.5 AS d, 'x' AS t",
	    "SELECT id, name, NULL AS nothing FROM people",
	    "SELECT map([1], [NULL]) AS m, [[NULL]] AS ll, 12345678901234567890 AS h",
	};
	std::vector<Source> all;
	for (const auto& f : fixtures) all.push_back({f.table.alias, f.file});
	for (std::size_t at = 0; at < queries.size(); ++at) {
		SCOPED_TRACE(queries[at]);
		const fs::path out = dir / ("typed-" + std::to_string(at) + ".parquet");
		const Status made = materialize_query(all, queries[at], out, work("typed-" + std::to_string(at)), kBeyondAnyLoad);
		ASSERT_TRUE(made) << made.error().message;
		const fs::path expected = dir / ("typed-expected-" + std::to_string(at) + ".parquet");
		for (const auto& f : fixtures) {
			ASSERT_TRUE(conn->execute("CREATE OR REPLACE TABLE " + f.table.alias + " AS SELECT * FROM read_parquet(" +
			                          lit(f.file) + ")"));
		}
		ASSERT_TRUE(conn->execute("CREATE OR REPLACE TABLE typed AS " + queries[at]));
		ASSERT_TRUE(conn->execute("COPY typed TO " + lit(expected) + " (FORMAT PARQUET)"));
		EXPECT_EQ(parquet_text(*conn, out), parquet_text(*conn, expected));
	}
}

} // namespace
} // namespace murvanto::data::workspace
