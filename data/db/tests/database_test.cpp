#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>
#include <unistd.h>

#include "data/db/database.hpp"

namespace murvanto::data::db {
namespace {

namespace fs = std::filesystem;

std::unique_ptr<Connection> memory_connection(const Config& config = {}) {
	auto db = Database::open("", config);
	EXPECT_TRUE(db) << db.error().message;
	auto conn = (*db)->connect();
	EXPECT_TRUE(conn);
	return std::move(*conn);
}

TEST(Database, LibraryMatchesHeaders) {
	EXPECT_TRUE(check_library_matches_headers());
	EXPECT_EQ(header_source_id(), library_source_id());
	EXPECT_EQ(library_version(), "v1.4.4");
}

TEST(Database, ValuesKeepTheirKinds) {
	auto conn = memory_connection();
	auto result = conn->query(
	    "SELECT 1::INTEGER, 2::UBIGINT, 2.5::DOUBLE, true, 'x', NULL, DATE '2024-02-29', 1.25::DECIMAL(5,2), "
	    "[1,2], 170141183460469231731687303715884105727::HUGEINT");
	ASSERT_TRUE(result) << result.error().message;
	const auto& row = result->rows.at(0);
	EXPECT_EQ(row[0], Value(std::int64_t{1}));
	EXPECT_EQ(row[1], Value(std::uint64_t{2}));
	EXPECT_EQ(row[2], Value(2.5));
	EXPECT_EQ(row[3], Value(true));
	EXPECT_EQ(row[4], Value("x"));
	EXPECT_TRUE(row[5].is_null());
	EXPECT_EQ(row[6], Value("2024-02-29"));
	EXPECT_EQ(row[7].as_double(), 1.25);
	EXPECT_EQ(row[8], Value("[1, 2]"));
	EXPECT_EQ(row[9].as_text(), "170141183460469231731687303715884105727");
	EXPECT_EQ(result->columns[0].type, "INTEGER");
	EXPECT_EQ(result->columns[8].type, "INTEGER[]");
}

TEST(Database, BoundParametersAreData) {
	auto conn = memory_connection();
	ASSERT_TRUE(conn->execute("CREATE TABLE t(a VARCHAR, b BIGINT)"));
	ASSERT_TRUE(conn->query("INSERT INTO t VALUES ($1, $2)", {Value("'); DROP TABLE t; --"), Value(std::int64_t{7})}));
	ASSERT_TRUE(conn->query("INSERT INTO t VALUES (?, ?)", {Value(), Value(std::uint64_t{8})}));
	auto rows = conn->query("SELECT a, b FROM t ORDER BY b");
	ASSERT_TRUE(rows);
	ASSERT_EQ(rows->rows.size(), 2u);
	EXPECT_EQ(rows->rows[0][0], Value("'); DROP TABLE t; --"));
	EXPECT_TRUE(rows->rows[1][0].is_null());
}

TEST(Database, ErrorsCarryDuckDBsOwnText) {
	auto conn = memory_connection();
	auto bad = conn->query("SELECT * FROM missing_table");
	ASSERT_FALSE(bad);
	EXPECT_EQ(bad.error().kind, ErrorKind::Database);
	EXPECT_NE(bad.error().message.find("missing_table"), std::string::npos);
	// Raw text, not the JSON wrapper some DuckDB exceptions carry.
	EXPECT_NE(bad.error().message.front(), '{');
	auto batch = conn->execute("CREATE TABLE a(x INT); INSERT INTO a VALUES ('nope')");
	ASSERT_FALSE(batch);
	EXPECT_EQ(batch.error().kind, ErrorKind::Database);
	auto conversion = conn->query("SELECT 'x'::INTEGER");
	ASSERT_FALSE(conversion);
	EXPECT_NE(conversion.error().message.find("Could not convert"), std::string::npos);
}

// Binding names what a statement reads without running it: a table it does
// not hold is told apart and named, and nothing of the statement runs.
TEST(Database, BindingNamesTheTablesAStatementReads) {
	auto conn = memory_connection();
	ASSERT_TRUE(conn->execute("CREATE TABLE people(id INT, name VARCHAR); CREATE TABLE orders(id INT)"));
	struct Case {
		const char* sql;
		std::vector<std::string> tables;
		bool catalog;
	};
	const std::vector<Case> cases = {
	    {"SELECT * FROM people JOIN Orders USING (id)", {"orders", "people"}, false},
	    {"WITH orders AS (SELECT 1 AS id) SELECT * FROM orders", {}, false},
	    {"SELECT * FROM query_table('orders')", {"orders"}, false},
	    {"CREATE TABLE copied AS SELECT * FROM people", {"people"}, false},
	    {"SELECT count(*) FROM duckdb_columns()", {}, true},
	};
	for (const auto& c : cases) {
		auto reads = conn->reads(c.sql);
		ASSERT_TRUE(reads) << c.sql << ": " << reads.error().message;
		EXPECT_EQ(reads->tables, c.tables) << c.sql;
		EXPECT_EQ(reads->catalog, c.catalog) << c.sql;
	}
	auto copied = conn->query("SELECT count(*) FROM duckdb_tables() WHERE table_name = 'copied'");
	ASSERT_TRUE(copied);
	EXPECT_EQ(copied->scalar().as_int64(), 0);

	auto missing = conn->reads("SELECT * FROM people, \"Lost\"");
	ASSERT_FALSE(missing);
	EXPECT_EQ(conn->last_failure(), FailureKind::MissingTable);
	EXPECT_EQ(conn->missing_table(), "Lost");
	EXPECT_NE(missing.error().message.find("LINE 1:"), std::string::npos) << missing.error().message;
	auto column = conn->reads("SELECT nme FROM people");
	ASSERT_FALSE(column);
	EXPECT_EQ(conn->last_failure(), FailureKind::Other);
	EXPECT_EQ(conn->missing_table(), "");
	EXPECT_FALSE(conn->reads("SELECT 1; SELECT 2"));
	EXPECT_EQ(conn->query("SELECT * FROM lost").error().kind, ErrorKind::Database);
	EXPECT_EQ(conn->last_failure(), FailureKind::MissingTable);
}

TEST(Database, StreamsRowsOneByOne) {
	auto conn = memory_connection();
	auto stream = conn->stream("SELECT range AS i FROM range(5000)");
	ASSERT_TRUE(stream) << stream.error().message;
	EXPECT_EQ((*stream)->columns().at(0).name, "i");
	std::int64_t expected = 0;
	while (true) {
		auto row = (*stream)->next();
		ASSERT_TRUE(row);
		if (!*row) break;
		EXPECT_EQ((**row)[0].as_int64(), expected++);
	}
	EXPECT_EQ(expected, 5000);
}

TEST(Database, TransactionsRollBackUnlessCommitted) {
	auto conn = memory_connection();
	ASSERT_TRUE(conn->execute("CREATE TABLE t(x INT)"));
	{
		auto tx = Transaction::begin(*conn);
		ASSERT_TRUE(tx);
		ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (1)"));
	}
	EXPECT_EQ(conn->query("SELECT count(*) FROM t")->scalar().as_int64(), 0);
	{
		auto tx = Transaction::begin(*conn);
		ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (2)"));
		ASSERT_TRUE(tx->commit());
	}
	EXPECT_EQ(conn->query("SELECT count(*) FROM t")->scalar().as_int64(), 1);
}

TEST(Database, AppenderInsertsRows) {
	auto conn = memory_connection();
	ASSERT_TRUE(conn->execute("CREATE TABLE t(a BIGINT, b VARCHAR, c DOUBLE)"));
	{
		auto app = conn->appender("t");
		ASSERT_TRUE(app) << app.error().message;
		for (int i = 0; i < 3000; ++i) ASSERT_TRUE((*app)->append_row({Value(i), Value(std::to_string(i)), Value()}));
		ASSERT_TRUE((*app)->close());
	}
	auto sums = conn->query("SELECT count(*), sum(a), count(c) FROM t");
	EXPECT_EQ(sums->rows[0][0].as_int64(), 3000);
	EXPECT_EQ(sums->rows[0][1].as_int64(), 2999 * 3000 / 2);
	EXPECT_EQ(sums->rows[0][2].as_int64(), 0);
	auto wrong = conn->appender("no_such_table");
	EXPECT_FALSE(wrong);
}

TEST(Database, InterruptStopsARunningQueryAndKeepsTheConnection) {
	Config config;
	config.threads = 2;
	auto conn = memory_connection(config);
	// Interrupted again and again until it ends: on a loaded machine the
	// first interruption can come before the query has started.
	std::atomic<bool> ended{false};
	std::thread stopper([&] {
		while (!ended) {
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
			conn->interrupt();
		}
	});
	auto result = conn->query("SELECT count(*) FROM range(100000000000) a WHERE a.range % 7 = 3");
	ended = true;
	stopper.join();
	ASSERT_FALSE(result);
	EXPECT_EQ(result.error().kind, ErrorKind::Database);
	EXPECT_NE(result.error().message.find("nterrupt"), std::string::npos) << result.error().message;
	EXPECT_EQ(conn->query("SELECT 42")->scalar().as_int64(), 42);
}

TEST(Database, ReadLimitsRefuseALongTextBeforeCopyingIt) {
	auto conn = memory_connection();
	ReadLimits limits;
	limits.max_value_bytes = 10;
	struct Case {
		const char* sql;
		bool refused;
	};
	const Case cases[] = {
	    {"SELECT 'short', 1", false},
	    {"SELECT repeat('x', 10)", false},
	    {"SELECT repeat('x', 11)", true},
	    {"SELECT 1, repeat('é', 6)", true}, // 12 bytes, 6 characters
	    {"SELECT [repeat('x', 20)]", true}, // a list comes as its text
	    {"SELECT CASE WHEN i = 2999 THEN repeat('x', 11) ELSE 'a' END FROM range(3000) t(i)", true},
	    {"SELECT NULL::VARCHAR", false},
	};
	for (const auto& c : cases) {
		auto got = conn->query(c.sql, {}, limits);
		EXPECT_EQ(!got, c.refused) << c.sql;
		if (!got) {
			EXPECT_EQ(got.error().kind, ErrorKind::Message) << c.sql;
			EXPECT_EQ(got.error().message, "A value is longer than 10 bytes, the most one value may hold when it is read");
		}
		// Without limits the same statement reads.
		EXPECT_TRUE(conn->query(c.sql)) << c.sql;
	}
	limits.oversized = [](std::size_t column) { return Error::msg("column " + std::to_string(column)); };
	auto named = conn->query("SELECT 'a', repeat('x', 11)", {}, limits);
	ASSERT_FALSE(named);
	EXPECT_EQ(named.error().message, "column 1");
}

TEST(Database, ValueCapStopsAGrowingTextEvenInsideTry) {
	auto conn = memory_connection();
	auto fine = conn->query("SELECT mv_value_cap(repeat('x', 64000), 'too long'), mv_value_cap(42, 'n'), "
	                        "mv_value_cap([1, 2], 'l'), mv_value_cap(NULL::VARCHAR, 'z')");
	ASSERT_TRUE(fine) << fine.error().message;
	EXPECT_EQ(fine->rows[0][0].as_text()->size(), kMaxFormulaTextBytes);
	EXPECT_EQ(fine->rows[0][1], Value(std::int64_t{42}));
	EXPECT_TRUE(fine->rows[0][3].is_null());
	for (const char* sql : {"SELECT mv_value_cap(repeat('x', 64001), 'Demasiado largo.')",
	                        "SELECT TRY(mv_value_cap(repeat('x', i::BIGINT), 'Demasiado largo.')) FROM range(63990, 64010) t(i)"}) {
		auto got = conn->query(sql);
		ASSERT_FALSE(got) << sql;
		EXPECT_EQ(got.error().kind, ErrorKind::Message) << sql;
		EXPECT_EQ(got.error().message, "Demasiado largo.") << sql;
		EXPECT_EQ(conn->last_failure(), FailureKind::Other);
	}
	// A file database has it too, on every connection.
	fs::path file = fs::temp_directory_path() / ("mv-cap-" + std::to_string(::getpid()) + ".duckdb");
	fs::remove(file);
	{
		auto db = Database::open(file.native());
		ASSERT_TRUE(db) << db.error().message;
		auto other = (*db)->connect();
		ASSERT_TRUE(other);
		EXPECT_TRUE((*other)->query("SELECT mv_value_cap('a', 'b')"));
	}
	fs::remove(file);
}

TEST(Database, StoppedStatementsEndAndNewOnesFailUntilAllowed) {
	auto conn = memory_connection();
	std::thread stopper([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		stop_statements();
	});
	auto running = conn->query("SELECT count(*) FROM range(100000000000000)");
	stopper.join();
	ASSERT_FALSE(running);
	EXPECT_EQ(conn->last_failure(), FailureKind::Interrupted);
	auto later = conn->execute("SELECT 1");
	ASSERT_FALSE(later);
	EXPECT_EQ(later.error().message, kStatementsStopped);
	auto fresh = memory_connection();
	EXPECT_FALSE(fresh->query("SELECT 1"));
	allow_statements();
	EXPECT_TRUE(conn->execute("SELECT 1"));
	EXPECT_TRUE(fresh->query("SELECT 1"));
}

TEST(Database, FileDatabaseWithSettingsAndNoExtensionDownloads) {
	auto dir = fs::temp_directory_path() / ("mv-db-" + std::to_string(::getpid()));
	fs::create_directories(dir);
	Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	config.temp_directory = (dir / "spill").string();
	{
		auto db = Database::open((dir / "x.duckdb").string(), config);
		ASSERT_TRUE(db) << db.error().message;
		auto conn = (*db)->connect();
		auto threads = (*conn)->query("SELECT current_setting('threads')");
		EXPECT_EQ(threads->scalar().as_int64(), 2);
		// httpfs is not built in and must not be fetched on demand.
		auto remote = (*conn)->query("SELECT * FROM read_parquet('http://127.0.0.1:9/x.parquet')");
		ASSERT_FALSE(remote);
		EXPECT_EQ(remote.error().kind, ErrorKind::Database);
	}
	auto missing_dir = Database::open((dir / "no" / "such" / "x.duckdb").string());
	EXPECT_FALSE(missing_dir);
	fs::remove_all(dir);
}

} // namespace
} // namespace murvanto::data::db
