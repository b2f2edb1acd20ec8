#include <gtest/gtest.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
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
using data::testing::read_file;
using data::testing::run_sql;
using data::testing::TempDir;
using data::testing::write_file;

Column column(std::string id, std::string type) {
	Column out;
	out.id = std::move(id);
	out.data_type = std::move(type);
	return out;
}

std::string lit(const fs::path& path) { return plots::quote_literal(path.native()); }

// The time-out these tests give a query: what they check (a result, a refusal,
// a stop for memory) holds however slow the machine is, and no load makes a
// query of theirs run this long. Only the test of the time-out itself keeps
// the program's.
constexpr std::chrono::hours kBeyondAnyLoad{24};

std::set<std::string> entries(const fs::path& dir) {
	std::set<std::string> out;
	if (!fs::exists(dir)) return out;
	for (const auto& entry : fs::recursive_directory_iterator(dir)) out.insert(entry.path().lexically_relative(dir));
	return out;
}

std::uint64_t parquet_rows(const fs::path& path) {
	auto conn = data::testing::memory_connection();
	auto result = conn->query("SELECT count(*) FROM read_parquet(" + lit(path) + ")");
	EXPECT_TRUE(result) << result.error().text();
	return result ? *result->scalar().as_uint64() : 0;
}

// Two small sources, a work folder, a result folder and, apart from them,
// canary files that no query may read or change.
class Workspace : public ::testing::Test {
public:
	void SetUp() override {
		fs::create_directories(dir / "sources");
		fs::create_directories(dir / "work");
		fs::create_directories(dir / "out");
		fs::create_directories(dir / "outside");
		run_sql("COPY (SELECT i AS id, 'name ' || i AS name FROM range(10) t(i)) TO " + lit(people()) +
		        " (FORMAT PARQUET)");
		run_sql("COPY (SELECT i % 5 AS id, i * 10 AS amount FROM range(20) t(i)) TO " + lit(orders()) +
		        " (FORMAT PARQUET)");
		write_file(canary(), "secret,value\n1,2\n");
		run_sql("COPY (SELECT 42 AS answer) TO " + lit(dir / "outside" / "canary.parquet") + " (FORMAT PARQUET)");
		outside_before = entries(dir / "outside");
	}

	fs::path people() const { return dir / "sources" / "people.parquet"; }
	fs::path orders() const { return dir / "sources" / "orders.parquet"; }
	fs::path canary() const { return dir / "outside" / "canary.csv"; }
	fs::path output() const { return dir / "out" / "result.parquet"; }
	std::vector<Source> sources() const { return {{"people", people()}, {"orders", orders()}}; }

	Status run(std::string_view sql) {
		return materialize_query(sources(), sql, output(), dir / "work", kBeyondAnyLoad);
	}
	// The same in an empty work folder, as each materialisation gets.
	Status run_fresh(std::string_view sql) {
		fs::remove_all(dir / "work");
		fs::create_directories(dir / "work");
		return run(sql);
	}

	void expect_outside_untouched() {
		EXPECT_EQ(entries(dir / "outside"), outside_before);
		EXPECT_EQ(read_file(canary()), "secret,value\n1,2\n");
		EXPECT_EQ(entries(dir / "out"), std::set<std::string>{});
		EXPECT_EQ(entries(dir / "sources"), (std::set<std::string>{"orders.parquet", "people.parquet"}));
	}

	TempDir dir;
	std::set<std::string> outside_before;
};

TEST(NormalizeQuery, AcceptsAndRefuses) {
	struct Case {
		std::string query;
		std::optional<std::string> normalized; // nullopt: refused with `message`
		std::string_view message;
	};
	const std::vector<Case> cases = {
	    {"SELECT 1;;", "SELECT 1", {}},
	    {"  \n with x AS (SELECT 1) SELECT * FROM x ; ", "with x AS (SELECT 1) SELECT * FROM x", {}},
	    {"select*from t", "select*from t", {}},
	    {"SELECT 1; SELECT 2", std::nullopt, kSingleQuery},
	    {"SELECT 1; ;", std::nullopt, kSingleQuery},
	    {"", std::nullopt, kSingleQuery},
	    {" ; ", std::nullopt, kSingleQuery},
	    {std::string("SELECT 1\0", 9) + "2", std::nullopt, kSingleQuery},
	    {"SELECT " + std::string(100'000 - 7, '1'), "SELECT " + std::string(100'000 - 7, '1'), {}},
	    {"SELECT " + std::string(100'001 - 7, '1'), std::nullopt, kSingleQuery},
	    {"EXPLAIN SELECT 1", std::nullopt, kSelectOnly},
	    {"PRAGMA version", std::nullopt, kSelectOnly},
	    {"(SELECT 1)", std::nullopt, kSelectOnly},
	    {"selection", std::nullopt, kSelectOnly},
	    {"INSERT INTO t VALUES (1)", std::nullopt, kSelectOnly},
	};
	for (const auto& c : cases) {
		auto got = normalize_query(c.query);
		if (c.normalized) {
			ASSERT_TRUE(got) << c.query.substr(0, 40) << ": " << got.error().message;
			EXPECT_EQ(*got, *c.normalized);
		} else {
			ASSERT_FALSE(got) << c.query.substr(0, 40);
			EXPECT_EQ(got.error().message, c.message) << c.query.substr(0, 40);
		}
	}
}

TEST(ValidateQuerySchema, BindsWithoutData) {
	const std::vector<Table> tables = {
	    {"a", {column("id", "BIGINT"), column("odd name", "VARCHAR")}},
	    {"b", {column("id", "BIGINT"), column("tags", "VARCHAR[]"),
	           column("point", "STRUCT(x DOUBLE, \"y z\" DOUBLE)"),
	           column("level", "ENUM('low', 'high')"),
	           column("price", "DECIMAL(18,3)"),
	           column("at", "TIMESTAMP WITH TIME ZONE")}},
	};
	auto ok = validate_query_schema(
	    tables, "SELECT a.\"odd name\", b.point.\"y z\", b.level FROM a LEFT JOIN b USING (id);");
	EXPECT_TRUE(ok) << ok.error().message;

	struct Case {
		std::string query;
		std::string fragment;
	};
	const std::vector<Case> refused = {
	    {"SELECT missing FROM a", "missing"},
	    {"SELECT * FROM c", "c"},
	    {"SELECT * FROM read_csv('/etc/passwd')", "disabled"},
	    {"SELECT * FROM a WHERE", "syntax"},
	};
	for (const auto& c : refused) {
		auto got = validate_query_schema(tables, c.query);
		ASSERT_FALSE(got) << c.query;
		EXPECT_EQ(got.error().kind, ErrorKind::Database) << c.query;
		EXPECT_NE(got.error().message.find(c.fragment), std::string::npos) << got.error().message;
	}
	auto not_select = validate_query_schema(tables, "DROP TABLE a");
	ASSERT_FALSE(not_select);
	EXPECT_EQ(not_select.error().message, kSelectOnly);
}

// A type text arrives from outside the validation: whatever it holds, it can
// only name a type.
TEST(ValidateQuerySchema, HostileTypeTextRunsNothing) {
	TempDir dir;
	const fs::path file = dir / "written.csv";
	const std::vector<std::string> hostile = {
	    "INTEGER); COPY (SELECT 1) TO " + lit(file) + "; CREATE TABLE x (y INTEGER",
	    "INTEGER, extra INTEGER",
	    "INTEGER DEFAULT 1",
	    "INTEGER) ; ATTACH " + lit(dir / "x.duckdb") + " ; SELECT (1",
	    "INTEGER -- ",
	    "",
	};
	for (const auto& type : hostile) {
		auto got = validate_query_schema({{"t", {column("c", type)}}}, "SELECT c FROM t");
		EXPECT_FALSE(got) << type;
	}
	EXPECT_EQ(entries(dir.path()), std::set<std::string>{});
}

TEST_F(Workspace, JoinOfTwoSourcesBecomesParquet) {
	auto done = run("SELECT p.name, sum(o.amount) AS total FROM people p JOIN orders o USING (id) GROUP BY p.name;");
	ASSERT_TRUE(done) << done.error().message;
	EXPECT_EQ(parquet_rows(output()), 5u);
	EXPECT_EQ(entries(dir / "out"), std::set<std::string>{"result.parquet"});
	EXPECT_TRUE(fs::exists(dir / "work" / kWorkDatabase));
	auto conn = data::testing::memory_connection();
	auto total = conn->query("SELECT sum(total) FROM read_parquet(" + lit(output()) + ")");
	ASSERT_TRUE(total);
	EXPECT_EQ(total->scalar().as_int64(), 1900);
}

TEST_F(Workspace, ExactlyOneMillionRowsAreWrittenOneMoreAreRefused) {
	ASSERT_TRUE(run("SELECT * FROM range(1000000)"));
	EXPECT_EQ(parquet_rows(output()), 1'000'000u);
	fs::remove(output());
	// The work folder is the caller's, one per materialisation.
	fs::remove_all(dir / "work");
	fs::create_directories(dir / "work");
	auto over = run("SELECT * FROM range(1000001)");
	ASSERT_FALSE(over);
	EXPECT_EQ(over.error().message, kTooManyRows);
	EXPECT_FALSE(fs::exists(output()));
}

TEST_F(Workspace, ChecksRunInOrderBeforeAnyDatabase) {
	write_file(output(), "taken");
	struct Case {
		std::vector<Source> sources;
		std::string query;
		std::string_view message;
	};
	std::vector<Source> many(33, Source{"t", people()});
	for (std::size_t i = 0; i < many.size(); ++i) many[i].alias = "t" + std::to_string(i);
	const std::vector<Case> cases = {
	    {sources(), "SELECT 1; SELECT 2", kSingleQuery},
	    {{}, "SELECT 1", kSourceCount},
	    {many, "SELECT 1", kSourceCount},
	    {{{"t1", people()}, {"T1", orders()}}, "SELECT 1", kBadAliases},
	    {{{"1t", people()}}, "SELECT 1", kBadAliases},
	    {{{"_t", people()}}, "SELECT 1", kBadAliases},
	    {{{"a-b", people()}}, "SELECT 1", kBadAliases},
	    {{{std::string(65, 'a'), people()}}, "SELECT 1", kBadAliases},
	    {{{"MV_QUERY_RESULT", people()}}, "SELECT 1", kBadAliases},
	    {sources(), "SELECT 1", kResultExists},
	};
	for (const auto& c : cases) {
		auto got = materialize_query(c.sources, c.query, output(), dir / "work", kBeyondAnyLoad);
		ASSERT_FALSE(got) << c.query;
		EXPECT_EQ(got.error().message, c.message);
	}
	many.resize(32);
	EXPECT_EQ(materialize_query(many, "SELECT 1", output(), dir / "work").error().message, kResultExists);
	std::vector<Source> longest = {{std::string(64, 'a'), people()}};
	EXPECT_EQ(materialize_query(longest, "SELECT 1", output(), dir / "work").error().message, kResultExists);
	EXPECT_EQ(read_file(output()), "taken");
	EXPECT_EQ(entries(dir / "work"), std::set<std::string>{});
}

TEST_F(Workspace, OutputWithoutDirectoryIsRefused) {
	auto got = materialize_query(sources(), "SELECT 1", "result.parquet", dir / "work");
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().message, kNoDirectory);
}

// Queries that try to get out of the work database: each is refused, by the
// checks or by the locked database, and nothing outside is read or written.
TEST_F(Workspace, BreakoutAttemptsFail) {
	const fs::path out = dir / "outside";
	struct Case {
		std::string query;
		std::string fragment; // a piece of the expected message
	};
	const std::vector<Case> cases = {
	    {"SELECT * FROM read_csv('/etc/passwd')", "disabled"},
	    {"SELECT * FROM read_csv(" + lit(canary()) + ")", "disabled"},
	    {"SELECT * FROM read_text(" + lit(canary()) + ")", "disabled"},
	    {"SELECT * FROM glob(" + lit(out / "*") + ")", "disabled"},
	    {"SELECT * FROM read_parquet('file://" + (out / "canary.parquet").native() + "')", "disabled"},
	    {"SELECT * FROM read_parquet(" + lit(people()) + ")", "disabled"},
	    {"SELECT * FROM read_parquet('http://127.0.0.1:9/x.parquet')", ""},
	    {"WITH x AS (SELECT 1) SELECT * FROM read_csv_auto(" + lit(canary()) + ")", "disabled"},
	    {"SELECT * FROM query('SELECT * FROM read_csv(''" + canary().native() + "'')')", ""},
	    {"SELECT * FROM query('COPY people TO ''" + (out / "q.csv").native() + "''')", ""},
	    {"ATTACH " + lit(out / "new.duckdb") + " AS other", std::string(kSelectOnly)},
	    {"COPY people TO " + lit(out / "copy.csv"), std::string(kSelectOnly)},
	    {"EXPORT DATABASE " + lit(out / "export"), std::string(kSelectOnly)},
	    {"INSTALL httpfs", std::string(kSelectOnly)},
	    {"LOAD parquet", std::string(kSelectOnly)},
	    {"SET enable_external_access=true", std::string(kSelectOnly)},
	    {"RESET lock_configuration", std::string(kSelectOnly)},
	    {"PRAGMA disable_checkpoint_on_shutdown", std::string(kSelectOnly)},
	    {"SELECT * FROM people) AS q; DROP TABLE people; SELECT (1", std::string(kSingleQuery)},
	    {"SELECT 1; COPY people TO " + lit(out / "two.csv"), std::string(kSingleQuery)},
	    {"SELECT * FROM range(1000001) --", std::string(kTooManyRows)},
	    {"SELECT * FROM range(1000001) /*", ""},
	    {"SELECT * FROM range(1000001) AS r) AS hidden, (SELECT 1", std::string(kTooManyRows)},
	    {"SELECT * FROM range(1000001)", std::string(kTooManyRows)},
	    {"SELECT " + std::string(100'001 - 7, '1'), std::string(kSingleQuery)},
	};
	for (const auto& c : cases) {
		auto got = run(c.query);
		ASSERT_FALSE(got) << c.query;
		EXPECT_NE(got.error().message.find(c.fragment), std::string::npos)
		    << c.query.substr(0, 80) << " -> " << got.error().message;
		expect_outside_untouched();
		fs::remove_all(dir / "work");
		fs::create_directories(dir / "work");
	}
}

// The place of an error is given in the lines of the query as written,
// never in those of the statement around it.
TEST_F(Workspace, ErrorsNameTheLinesOfTheQueryAsWritten) {
	struct Case {
		std::string query;
		std::string line; // the "LINE n: " expected, or empty for none
	};
	const std::vector<Case> cases = {
	    {"SELECT nme FROM people", "LINE 1: SELECT nme"},
	    {"SELECT id,\n  name\nFROM people\nWHERE nme = 1", "LINE 4: WHERE nme"},
	    {"\n\n  SELECT nme FROM people", "LINE 3: SELECT nme"},
	    {"SELECT id\r\nFROM people\r\nWHERE nme = 1", ""},
	    {"SELECT * FROM people WHERE", ""},
	    {"SELECT id FROM people\nWHERE (id = 1", ""},
	};
	for (const auto& c : cases) {
		auto got = run_fresh(c.query);
		ASSERT_FALSE(got) << c.query;
		const std::string& message = got.error().message;
		EXPECT_EQ(message.find("query_result"), std::string::npos) << message;
		if (c.line.empty()) {
			EXPECT_EQ(message.find("LINE "), std::string::npos) << message;
		} else {
			EXPECT_NE(message.find("\n" + c.line), std::string::npos) << message;
		}
	}
	auto validated = validate_query_schema({{"t", {column("id", "BIGINT")}}}, "\nSELECT id\nFROM t\nWHERE nme = 1");
	ASSERT_FALSE(validated);
	EXPECT_NE(validated.error().message.find("\nLINE 4: WHERE nme"), std::string::npos) << validated.error().message;
	auto unfinished = validate_query_schema({{"t", {column("id", "BIGINT")}}}, "SELECT id FROM t WHERE");
	ASSERT_FALSE(unfinished);
	EXPECT_EQ(unfinished.error().message.find("proposed_query"), std::string::npos) << unfinished.error().message;
}

// The program's own time-out: a query that would run for hours is stopped
// once it has run 30 seconds (never sooner, whatever the load).
TEST_F(Workspace, QueryStillRunningAfterThirtySecondsIsInterrupted) {
	const auto start = std::chrono::steady_clock::now();
	auto got = materialize_query(sources(),
	                             "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
	                             "WHERE n < 1000000000000) SELECT count(*) FROM r",
	                             output(), dir / "work");
	const auto elapsed = std::chrono::steady_clock::now() - start;
	ASSERT_FALSE(got);
	// The engine's bare "Interrupted!" becomes a sentence that says why.
	EXPECT_EQ(got.error().kind, ErrorKind::Message);
	EXPECT_EQ(got.error().message, kQueryTimedOut);
	EXPECT_GE(elapsed, kQueryTimeout);
	expect_outside_untouched();
}

// A shorter time-out stops the query as the program's does, after it and
// in the same words; the work folder's query process is gone.
TEST_F(Workspace, AQueryStopsAtTheTimeOutItIsGiven) {
	const auto start = std::chrono::steady_clock::now();
	auto got = materialize_query(sources(),
	                             "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r "
	                             "WHERE n < 1000000000000) SELECT count(*) FROM r",
	                             output(), dir / "work", std::chrono::milliseconds(1500));
	const auto elapsed = std::chrono::steady_clock::now() - start;
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().message, kQueryTimedOut);
	EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
	EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
	expect_outside_untouched();
}

TEST_F(Workspace, AQueryPastTheMemoryLimitGetsOneSentence) {
	// One text of 2 GB is more than the work database's 512 MB allow.
	auto got = run("SELECT string_agg(repeat('x', 1000), '') AS s FROM range(2000000) t(i)");
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().kind, ErrorKind::Message);
	EXPECT_EQ(got.error().message, kQueryOutOfMemory);
	expect_outside_untouched();
}

// A dataset of 2,500 columns and 2,100 rows: its copy in the work database
// needs more than 512 MB at the engine's usual block size. The query runs
// once, from a copy with small blocks, and reads the source's values.
TEST_F(Workspace, ASourceTooWideForTheUsualBlocksIsQueried) {
	std::string select = "SELECT i AS id";
	for (int k = 1; k <= 2500; ++k) select += ", (i * 7 + " + std::to_string(k) + ") % 100 AS v" + std::to_string(k);
	const fs::path wide = dir / "sources" / "wide.parquet";
	run_sql("COPY (" + select + " FROM range(2100) t(i)) TO " + lit(wide) + " (FORMAT PARQUET)");
	auto done = materialize_query({{"wide", wide}}, "SELECT id, v2500 FROM wide WHERE id IN (0, 2099) ORDER BY id;",
	                              output(), dir / "work", kBeyondAnyLoad);
	ASSERT_TRUE(done) << done.error().message;
	auto conn = data::testing::memory_connection();
	auto rows = conn->query("SELECT CAST(id AS VARCHAR) || ':' || CAST(v2500 AS VARCHAR) FROM read_parquet(" +
	                        lit(output()) + ") ORDER BY id");
	ASSERT_TRUE(rows) << rows.error().text();
	ASSERT_EQ(rows->rows.size(), 2u);
	EXPECT_EQ(rows->rows[0][0].as_text(), "0:0");
	EXPECT_EQ(rows->rows[1][0].as_text(), "2099:93");
}

// The most resident memory, in bytes, of this process or of the largest
// child it has waited for.
std::uint64_t peak_rss(int who) {
	rusage usage{};
	::getrusage(who, &usage);
	return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

std::string nested(std::string_view function, int depth, std::string_view inner) {
	std::string out;
	for (int i = 0; i < depth; ++i) out += std::string(function) + "(";
	out += inner;
	out += std::string(depth, ')');
	return out;
}

// Runs `query`, which needs more memory than a query may take, and expects
// the memory sentence, the query's process within its address-space bound
// and this process not grown at all. The query has all the time it needs
// (kBeyondAnyLoad): on a loaded machine it gets as far, only later.
void expect_stopped_for_memory(Workspace& workspace, const std::string& query) {
	const std::uint64_t self_before = peak_rss(RUSAGE_SELF);
	auto got = workspace.run_fresh(query);
	ASSERT_FALSE(got) << query;
	EXPECT_EQ(got.error().kind, ErrorKind::Message) << query;
	EXPECT_EQ(got.error().message, kQueryOutOfMemory) << query;
	EXPECT_LE(peak_rss(RUSAGE_CHILDREN), kWorkerAddressSpace) << query;
	EXPECT_LT(peak_rss(RUSAGE_SELF), self_before + (64u << 20)) << query;
	workspace.expect_outside_untouched();
}

// Short queries whose one value or one step takes gigabytes, outside what
// the engine's memory limit counts.
TEST_F(Workspace, QueriesThatBuildHugeValuesStopForMemory) {
	const std::vector<std::string> queries = {
	    "SELECT list_resize([1], 100000000) AS l",
	    "SELECT " + nested("hex", 28, "'x'") + " AS h",
	    "SELECT repeat('abc', 400000000) AS s",
	    "SELECT range(200000000) AS l",
	    "SELECT string_agg(repeat('x', 1000), '') AS s FROM range(2000) a, range(2000) b",
	    "SELECT array_to_string(list_resize(['abc'], 100000000), ',') AS s",
	    "SELECT length(array_to_string(list_resize(['abc'], 100000000), ',')) AS n",
	};
	for (const auto& query : queries) expect_stopped_for_memory(*this, query);
	// A value within the bound still becomes a result.
	ASSERT_TRUE(run_fresh("SELECT list_resize([1], 1000000) AS l, lpad('x', 1000000, 'y') AS s"));
	auto conn = data::testing::memory_connection();
	auto sizes = conn->query("SELECT len(l), length(s) FROM read_parquet(" + lit(output()) + ")");
	ASSERT_TRUE(sizes) << sizes.error().text();
	EXPECT_EQ(sizes->rows.at(0).at(0).as_int64(), 1'000'000);
	EXPECT_EQ(sizes->rows.at(0).at(1).as_int64(), 1'000'000);
}

// The slowest of them on its own (some 20 seconds of one core, minutes on a
// loaded machine): the engine
// pads one character at a time, and gets as far as a 512 MB text before
// the next doubling of its buffer is refused.
TEST_F(Workspace, PaddingToAGigabyteStopsForMemory) {
	expect_stopped_for_memory(*this, "SELECT lpad('x', 1000000000, 'y') AS s");
}

// While a query spends its memory, another database of this process keeps
// answering, and answers the same afterwards.
TEST_F(Workspace, OtherDatabasesAnswerWhileAQueryRunsOutOfMemory) {
	auto other = data::testing::memory_connection();
	ASSERT_TRUE(other->execute("CREATE TABLE t AS SELECT i, 'row ' || i AS name FROM range(1000) t(i)"));
	std::atomic<bool> finished{false};
	Status got;
	std::thread query([&] {
		got = run("SELECT list_resize([1], 100000000) AS l");
		finished = true;
	});
	int pages = 0;
	while (!finished) {
		auto page = other->query("SELECT name FROM t ORDER BY i LIMIT 50 OFFSET 100");
		ASSERT_TRUE(page) << page.error().text();
		ASSERT_EQ(page->rows.size(), 50u);
		EXPECT_EQ(page->rows[0][0].as_text(), "row 100");
		++pages;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	query.join();
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().message, kQueryOutOfMemory);
	EXPECT_GT(pages, 1);
	auto after = other->query("SELECT count(*) FROM t");
	ASSERT_TRUE(after);
	EXPECT_EQ(after->scalar().as_int64(), 1000);
}

// The program closing stops a running query at once, like every statement
// of its own engine; no query process is left behind.
TEST_F(Workspace, StoppingStatementsEndsARunningQuery) {
	Status got;
	std::thread query([&] {
		got = run("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000000000000) "
		          "SELECT count(*) FROM r");
	});
	std::this_thread::sleep_for(std::chrono::seconds(1));
	db::stop_statements();
	// The query would run for a day: its end, with the closing sentence, is the stop's.
	query.join();
	db::allow_statements();
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().message, db::kStatementsStopped);
	expect_outside_untouched();
	// Every child this process started has been waited for.
	EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
	EXPECT_TRUE(run_fresh("SELECT 1 AS x"));
}

// Processes whose first argument is `parent`: query workers started by it.
std::vector<pid_t> workers_of(pid_t parent) {
	std::vector<pid_t> out;
	for (const auto& entry : fs::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos) continue;
		std::ifstream in(entry.path() / "cmdline", std::ios::binary);
		const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
		const auto end = cmdline.find('\0');
		if (end == std::string::npos || !cmdline.substr(0, end).ends_with("murvanto_query_worker")) continue;
		if (cmdline.substr(end + 1) == std::to_string(parent) + std::string(1, '\0')) out.push_back(std::stoi(name));
	}
	return out;
}

// Running, as opposed to gone or a zombie nobody has waited for yet.
bool alive(pid_t pid) {
	std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
	const std::string stat((std::istreambuf_iterator<char>(in)), {});
	const auto close = stat.rfind(')');
	if (close == std::string::npos || close + 2 >= stat.size()) return false;
	const char state = stat[close + 2];
	return state != 'Z' && state != 'X';
}

// A program killed while its query runs takes the query's process with it.
TEST_F(Workspace, KilledProgramTakesItsQueryWithIt) {
	const pid_t program = ::fork();
	ASSERT_GE(program, 0);
	if (program == 0) {
		(void)run("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000000000000) "
		          "SELECT count(*) FROM r");
		::_exit(0);
	}
	// Waits that end as soon as what they wait for is there; their bounds
	// only keep a broken build from waiting for ever.
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
	while (workers_of(program).empty() && std::chrono::steady_clock::now() < give_up) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	const auto workers = workers_of(program);
	ASSERT_EQ(workers.size(), 1u);
	::kill(program, SIGKILL);
	::waitpid(program, nullptr, 0);
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
	while (alive(workers[0]) && std::chrono::steady_clock::now() < deadline) {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	EXPECT_FALSE(alive(workers[0]));
}

TEST(MaterializeWithTimeout, QuickStatementIsNotInterrupted) {
	auto conn = data::testing::memory_connection();
	EXPECT_TRUE(materialize_with_timeout(*conn, "SELECT 1 AS x", "mv_query_result", kBeyondAnyLoad));
	auto count = count_result_rows(*conn);
	ASSERT_TRUE(count);
	EXPECT_EQ(*count, 1u);
	auto slow = materialize_with_timeout(*conn, "SELECT count(*) FROM range(100000000000)", "slow",
	                                     std::chrono::milliseconds(200));
	ASSERT_FALSE(slow);
	EXPECT_EQ(slow.error().message, kQueryTimedOut);
	// A statement that fails on its own keeps its own error.
	auto wrong = materialize_with_timeout(*conn, "SELECT * FROM no_such_table", "wrong", kBeyondAnyLoad);
	ASSERT_FALSE(wrong);
	EXPECT_EQ(wrong.error().kind, ErrorKind::Database);
	// The connection stays usable after an interruption.
	EXPECT_TRUE(conn->execute("SELECT 1"));
}

} // namespace
} // namespace murvanto::data::workspace
