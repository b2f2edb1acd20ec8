// Queries that would read the names of files and folders from the engine's
// catalog are refused, by validation and by a run alike, before anything
// runs; the catalog's lists of tables and columns stay open to queries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/sql/quote.hpp"
#include "data/testing/store_test_util.hpp"
#include "data/workspace/query.hpp"

namespace murvanto::data::workspace {
namespace {

namespace fs = std::filesystem;
using data::testing::run_sql;
using data::testing::TempDir;

constexpr std::chrono::hours kBeyondAnyLoad{24};

std::string lit(const fs::path& path) { return plots::quote_literal(path.native()); }

Column column(std::string id, std::string type) {
	Column out;
	out.id = std::move(id);
	out.data_type = std::move(type);
	return out;
}

std::string refusal(std::string_view name) {
	return std::string(kPathReadStart) + std::string(name) + std::string(kPathReadEnd);
}

class PathReads : public ::testing::Test {
protected:
	void SetUp() override {
		fs::create_directories(dir / "sources");
		fs::create_directories(dir / "out");
		run_sql("COPY (SELECT i AS id, 'name ' || i AS name FROM range(10) t(i)) TO " + lit(people()) +
		        " (FORMAT PARQUET)");
		run_sql("COPY (SELECT i % 5 AS id, i * 10 AS amount FROM range(20) t(i)) TO " + lit(orders()) +
		        " (FORMAT PARQUET)");
	}
	fs::path people() const { return dir / "sources" / "people.parquet"; }
	fs::path orders() const { return dir / "sources" / "orders.parquet"; }
	// A run in a work folder of its own, as each materialisation gets.
	Status run(const std::vector<Source>& sources, const std::string& sql, const std::string& name) {
		fs::create_directories(dir / ("work-" + name));
		return materialize_query(sources, sql, dir / "out" / (name + ".parquet"), dir / ("work-" + name),
		                         kBeyondAnyLoad);
	}
	std::vector<Source> sources() const { return {{"people", people()}, {"orders", orders()}}; }
	std::vector<Table> tables() const {
		return {{"people", {column("id", "BIGINT"), column("name", "VARCHAR")}},
		        {"orders", {column("id", "BIGINT"), column("amount", "BIGINT")}}};
	}
	TempDir dir;
};

TEST_F(PathReads, CatalogReadsThatShowPathsAreRefused) {
	struct Case {
		std::string sql;
		std::string name; // the one the refusal names
	};
	const std::vector<Case> cases = {
	    {"SELECT * FROM duckdb_extensions()", "duckdb_extensions"},
	    {"SELECT path FROM duckdb_databases()", "duckdb_databases"},
	    {"SELECT * FROM duckdb_databases", "duckdb_databases"},
	    {"SELECT * FROM \"DUCKDB_DATABASES\" ()", "duckdb_databases"},
	    {"SELECT * FROM system.main.duckdb_databases", "duckdb_databases"},
	    {"SELECT * FROM pragma_database_list", "pragma_database_list"},
	    {"SELECT value FROM duckdb_settings() WHERE name = 'temp_directory'", "duckdb_settings"},
	    {"SELECT * FROM system.main.duckdb_settings()", "duckdb_settings"},
	    {"SELECT setting FROM pg_catalog.pg_settings", "pg_settings"},
	    {"SELECT * FROM pg_settings", "pg_settings"},
	    {"SELECT current_setting('home_directory') AS home", "current_setting"},
	    {"SELECT name FROM people WHERE current_setting('temp' || '_directory') <> ''", "current_setting"},
	    {"SELECT * FROM duckdb_external_file_cache()", "duckdb_external_file_cache"},
	    {"SELECT * FROM duckdb_temporary_files()", "duckdb_temporary_files"},
	    {"SELECT * FROM duckdb_secrets()", "duckdb_secrets"},
	    {"SELECT * FROM duckdb_logs", "duckdb_logs"},
	    {"SELECT * FROM duckdb_logs_parsed('FileSystem')", "duckdb_logs_parsed"},
	    {"SELECT * FROM enable_logging(level = 'trace')", "enable_logging"},
	    {"SELECT * FROM json_execute_serialized_sql(json_serialize_sql('SELECT 1'))", "json_execute_serialized_sql"},
	    // Hidden inside the query: a common table, a subquery, another query's text.
	    {"WITH d AS (SELECT * FROM duckdb_databases()) SELECT * FROM d", "duckdb_databases"},
	    {"SELECT (SELECT max(path) FROM duckdb_databases()) AS p, name FROM people", "duckdb_databases"},
	    {"SELECT * FROM query('SELECT * FROM duckdb_' || 'databases()')", "duckdb_databases"},
	    {"SELECT * FROM query('SELECT * FROM query(''SELECT * FROM pg_settings'')')", "pg_settings"},
	    {"SELECT * FROM query_table('duckdb_databases')", "duckdb_databases"},
	    {"SELECT * FROM query_table(['people', 'pg_catalog.pg_settings'])", "pg_settings"},
	    // A text only the run would know.
	    {"SELECT * FROM query(lower('SELECT 1'))", "query"},
	    {"SELECT * FROM query_table(lower('PG_SETTINGS'))", "query_table"},
	    {"SELECT * FROM query_table(repeat('x', 2000000000))", "query_table"},
	    // A PIVOT whose columns the engine must first look up is not laid out
	    // beforehand: its words are read.
	    {"SELECT * FROM (PIVOT people ON name USING count(*)), duckdb_databases()", "duckdb_databases"},
	};
	int n = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.sql);
		auto validated = validate_query_schema(tables(), c.sql);
		ASSERT_FALSE(validated);
		EXPECT_EQ(validated.error().message, refusal(c.name));
		const std::string name = "refused-" + std::to_string(n++);
		auto ran = run(sources(), c.sql, name);
		ASSERT_FALSE(ran);
		EXPECT_EQ(ran.error().message, refusal(c.name));
		EXPECT_FALSE(fs::exists(dir / "out" / (name + ".parquet")));
		fs::create_directories(dir / ("reads-" + name));
		auto read = tables_read(tables(), c.sql, dir / ("reads-" + name), kBeyondAnyLoad);
		ASSERT_FALSE(read);
		EXPECT_EQ(read.error().message, refusal(c.name));
	}
}

// The catalog's tables and columns, the engine's version and a word that
// only sounds like a refused one are read as before; so is a chosen table
// whose alias is a refused view's name.
TEST_F(PathReads, OrdinaryCatalogReadsStillRun) {
	const std::vector<std::string> allowed = {
	    "SELECT table_name FROM information_schema.tables ORDER BY 1",
	    "SELECT table_name, column_name FROM information_schema.columns",
	    "SELECT count(*) AS n FROM duckdb_tables()",
	    "SELECT column_name FROM duckdb_columns() WHERE table_name = 'people'",
	    "SELECT tablename FROM pg_catalog.pg_tables",
	    "SELECT * FROM pragma_version()",
	    "SELECT * FROM query('SELECT name FROM pe' || 'ople')",
	    "SELECT * FROM query_table('orders')",
	    "SELECT name AS query, 'duckdb_settings' AS current_setting FROM people",
	};
	int n = 0;
	for (const auto& sql : allowed) {
		SCOPED_TRACE(sql);
		auto validated = validate_query_schema(tables(), sql);
		EXPECT_TRUE(validated) << validated.error().message;
		auto ran = run(sources(), sql, "allowed-" + std::to_string(n++));
		EXPECT_TRUE(ran) << ran.error().message;
	}
	// Read by its words, and runs (its validation prepares two statements,
	// which validation never could).
	auto pivot = run(sources(), "SELECT * FROM (PIVOT people ON name USING count(*))", "pivot");
	EXPECT_TRUE(pivot) << pivot.error().message;
	const std::vector<Source> named_like_a_view = {{"people", people()}, {"pg_settings", orders()}};
	auto ran = run(named_like_a_view, "SELECT count(*) AS n FROM pg_settings", "alias");
	EXPECT_TRUE(ran) << ran.error().message;
	auto validated = validate_query_schema({{"pg_settings", {column("id", "BIGINT")}}}, "SELECT id FROM pg_settings");
	EXPECT_TRUE(validated) << validated.error().message;
	// Named with its schema, it is the catalog's view again.
	auto qualified = run(named_like_a_view, "SELECT * FROM pg_catalog.pg_settings", "qualified");
	ASSERT_FALSE(qualified);
	EXPECT_EQ(qualified.error().message, refusal("pg_settings"));
}

} // namespace
} // namespace murvanto::data::workspace
