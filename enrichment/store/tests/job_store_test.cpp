// The job store on real SQLite files in temporary folders: opening, format
// version, recovery, cell and job reads and writes, staleness, history,
// transactions, refusal of files that are not ours, and a writer killed mid-run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/crash_points.hpp"
#include "common/sha256.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/store/sqlite.hpp"
#include "enrichment/testing/engine_test_util.hpp"

namespace murvanto::enrichment {
namespace {

namespace fs = std::filesystem;

using testing::open_engine;
using testing::TempDir;

// Reads the main database file alone. In WAL mode SQLite may still hold commits in the "-wal" file
// beside it, so the tests let their connections go before taking the bytes they compare against. A
// file that cannot be opened gives an empty text, not a failure.
std::string file_bytes(const fs::path& path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream content;
	content << in.rdbuf();
	return content.str();
}

// Opens the file without open_engine, so that no schema, version check or recovery runs: tests use
// it to plant states an engine would change, and to see what an open left behind. With `create`
// off, a wrong path fails here instead of making an empty database.
std::unique_ptr<sqlite::Connection> raw(const fs::path& path) {
	auto connection = sqlite::Connection::open(path, {.create = false, .busy_timeout_ms = 1000});
	EXPECT_TRUE(connection) << connection.error().text();
	return std::move(*connection);
}

// Runs `sql` to its end and gives the first column of its rows as text, so numbers come back as
// texts too: a count of 4 is "4". It uses EXPECT because gtest's ASSERT macros return without a
// value and need a void function.
std::vector<std::string> column_of(sqlite::Connection& connection, const std::string& sql) {
	std::vector<std::string> out;
	auto statement = connection.prepare(sql);
	EXPECT_TRUE(statement) << statement.error().text();
	while (true) {
		auto row = (*statement)->step();
		EXPECT_TRUE(row) << row.error().text();
		// A failed step ends the loop as the last row does; without this, a statement that keeps
		// failing would be stepped forever.
		if (!row || !*row) break;
		out.push_back((*statement)->column_text(0).value());
	}
	(*statement)->reset();
	return out;
}

// A cell with its value, attempts, applied mark and error all filled in, whatever its state. Tests
// compare whole cells, so a recovery or a staleness mark that dropped or changed one of these
// fields would show.
Cell stored_cell(std::string row, std::string definition, CellState state, uint64_t generation) {
	Cell cell = Cell::fresh(CellKey{std::move(row), std::move(definition)});
	cell.state = state;
	cell.generation = generation;
	cell.fingerprint = "fp";
	cell.value = Json("v");
	cell.attempts = 2;
	cell.applied = true;
	cell.error = "antes";
	return cell;
}

// A job whose calls and error are set for the same reason: the recovery test compares the whole
// job, and the counts test looks for "motivo" as the run's error. Its plan has no cells until a
// test gives it some.
Job job_in(std::string id, JobState state) {
	Job job;
	job.plan.id = std::move(id);
	job.plan.dataset_revision = "rev";
	job.state = state;
	job.calls = 9;
	job.error = "motivo";
	return job;
}

// The names cover tables, indexes and triggers alike, since sqlite_master lists them together.
// Those SQLite makes for itself, such as the automatic indexes of primary keys, are filtered out
// by their prefix.
TEST(JobStoreOpen, NewFileHasTheSchemaAndVersionTwo) {
	TempDir dir;
	fs::path path = dir.path() / "ds_0123.jobs.sqlite";
	auto engine = open_engine(path);
	ASSERT_TRUE(engine) << engine.error().text();
	auto guard = (*engine)->store.lock();
	ASSERT_TRUE(guard);
	auto& connection = guard->connection();
	EXPECT_EQ(column_of(connection, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
	          (std::vector<std::string>{"cells", "cells_counted_in", "cells_counted_moved", "cells_counted_out",
	                                    "cells_identity", "definition_versions", "definitions", "history", "history_cell",
	                                    "jobs", "jobs_counted_in", "jobs_counted_moved", "jobs_counted_out", "metadata",
	                                    "run_cells", "run_counts", "run_summaries"}));
	EXPECT_EQ(column_of(connection, "SELECT body FROM metadata WHERE id='formatVersion'"), std::vector<std::string>{"2"});
	EXPECT_EQ(column_of(connection, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
	EXPECT_TRUE(job_store::load_defs(connection)->empty());
	EXPECT_TRUE(job_store::list_table<Cell>(connection, "cells")->empty());
	EXPECT_TRUE(job_store::list_table<Job>(connection, "jobs")->empty());
	EXPECT_FALSE(sqlite::library_version().empty());
}

// Puts `body` in place of the stored version as it is, valid or not. The function is void so that
// ASSERT can be used; a failure here returns from this helper, and the calling test goes on.
void write_version(const fs::path& path, const std::string& body) {
	auto connection = raw(path);
	ASSERT_TRUE(job_store::upsert(*connection, "metadata", "formatVersion", body));
}

TEST(JobStoreOpen, FormatVersionIsCheckedAfterTheSchema) {
	TempDir dir;
	fs::path path = dir.path() / "v.jobs.sqlite";
	ASSERT_TRUE(open_engine(path));
	{
		auto connection = raw(path);
		// The running cell is a probe: an open that got as far as recovery would make it pending
		// and raise its generation, so finding it still running shows that the refusal came first.
		ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r", "e", CellState::Running, 4)));
	}
	struct Case {
		std::string body;
		std::string expected;  // empty: opens
		std::string stored_after;
	};
	// The columns in the messages can be counted in the bodies: "1" with its quotes and 1.0 are
	// both three characters long, so their type errors are reported at column 3, and in `1 x` the
	// stray x is itself the third character.
	const Case cases[] = {
	    {"0", "Versión de trabajos no compatible", "0"},
	    {"3", "El archivo de trabajos lo creó una versión más reciente de Murvanto; no se ha modificado", "3"},
	    {"\"1\"", "invalid type: string \"1\", expected u32 at line 1 column 3", "\"1\""},
	    {"1.0", "invalid type: floating point `1.0`, expected u32 at line 1 column 3", "1.0"},
	    {"1 x", "trailing characters at line 1 column 3", "1 x"},
	};
	for (const Case& c : cases) {
		write_version(path, c.body);
		auto engine = open_engine(path);
		ASSERT_FALSE(engine) << c.body;
		EXPECT_EQ(engine.error().text(), c.expected);
		auto connection = raw(path);
		EXPECT_EQ(column_of(*connection, "SELECT body FROM metadata"), std::vector<std::string>{c.stored_after});
		// The documents are not touched: the running cell is still running.
		EXPECT_EQ(job_store::get_cell(*connection, CellKey{"r", "e"})->state, CellState::Running);
	}
	// The first format is read, and written as the second.
	write_version(path, " \n1\t ");
	// Blanks, tabs and line breaks around the number are accepted as JSON whitespace, so the body
	// reads as 1. The rewritten body is the bare "2", without them.
	ASSERT_TRUE(open_engine(path));
	auto connection = raw(path);
	EXPECT_EQ(column_of(*connection, "SELECT body FROM metadata"), std::vector<std::string>{"2"});
	write_version(path, "2");
	ASSERT_TRUE(open_engine(path));
	// A store already in the second format opens again with its version unchanged. The connection
	// opened before this second open still reads the current row, as each SELECT starts a new read
	// of the file.
	EXPECT_EQ(column_of(*connection, "SELECT body FROM metadata"), std::vector<std::string>{"2"});
}

// A store a later version of the program made (it may hold tables this one
// does not know, and another journal mode) is refused and not written to,
// not a byte of it.
TEST(JobStoreOpen, AStoreOfALaterFormatIsRefusedAndLeftByteForByte) {
	struct Case {
		const char* label;
		std::string version;
		std::string more;  // statements the later version ran
	};
	// Each version is above 2, so each is refused as later. 4294967295 is the largest u32: it
	// still parses, and so gets this message rather than a parse error. The journal case matters
	// because SQLite keeps WAL mode in the file's header, so merely switching the journal back
	// before checking the version would change bytes.
	const Case cases[] = {
	    {"the next version", "3", ""},
	    {"with a table of its own", "4294967295", "CREATE TABLE later_things(id TEXT PRIMARY KEY);"},
	    {"with another journal", "7", "PRAGMA journal_mode=DELETE;"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		fs::path path = dir.path() / "later.jobs.sqlite";
		ASSERT_TRUE(open_engine(path));
		{
			auto connection = raw(path);
			// Recovery would rewrite this running cell, so the digest below would also catch an
			// open that recovered before it refused.
			ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r", "e", CellState::Running, 4)));
			ASSERT_TRUE(job_store::upsert(*connection, "metadata", "formatVersion", c.version));
			if (!c.more.empty()) ASSERT_TRUE(connection->execute_batch(c.more));
		}
		// The last connection to close folds the WAL into the main file and removes it. Were it
		// still there, the digest would miss commits held in it, and a later checkpoint could
		// change the file without any write by the refused open.
		ASSERT_FALSE(fs::exists(path.string() + "-wal"));
		const std::string before = sha256_hex(file_bytes(path));
		auto engine = open_engine(path);
		ASSERT_FALSE(engine);
		EXPECT_EQ(engine.error().text(), "El archivo de trabajos lo creó una versión más reciente de Murvanto; no se ha modificado");
		EXPECT_EQ(sha256_hex(file_bytes(path)), before);
	}
}

// A store of the first format, made before the runs' counts were kept or
// while they were kept in an earlier form, has its jobs counted once at its
// next open, which writes it as the second format.
TEST(JobStoreOpen, AStoreOfTheFirstFormatIsCountedOnceAndWrittenAsTheSecond) {
	// The counts' objects as the first format kept them, with counts gone wrong.
	const std::string earlier_counts =
	    "CREATE TABLE run_cells(run_id TEXT NOT NULL,position INTEGER NOT NULL,cell_id TEXT NOT NULL,"
	    "PRIMARY KEY(run_id,position)) WITHOUT ROWID;CREATE INDEX run_cells_cell ON run_cells(cell_id);"
	    "CREATE TABLE run_summaries(id TEXT PRIMARY KEY,state TEXT,error TEXT,cells INTEGER NOT NULL);"
	    "CREATE TABLE run_counts(run_id TEXT NOT NULL,state TEXT NOT NULL,n INTEGER NOT NULL,"
	    "PRIMARY KEY(run_id,state)) WITHOUT ROWID;"
	    "CREATE TRIGGER cells_counted_in AFTER INSERT ON cells BEGIN SELECT 1; END;"
	    "CREATE TRIGGER cells_counted_moved AFTER UPDATE ON cells BEGIN SELECT 1; END;"
	    "CREATE TRIGGER cells_counted_out AFTER DELETE ON cells BEGIN SELECT 1; END;"
	    "CREATE TRIGGER jobs_counted_in AFTER INSERT ON jobs BEGIN SELECT 1; END;"
	    "CREATE TRIGGER jobs_counted_moved AFTER UPDATE ON jobs BEGIN SELECT 1; END;"
	    "CREATE TRIGGER jobs_counted_out AFTER DELETE ON jobs BEGIN SELECT 1; END;"
	    "INSERT INTO run_cells VALUES('run-1',0,'x');INSERT INTO run_summaries VALUES('run-1','failed','mal',9);"
	    "INSERT INTO run_counts VALUES('run-1','succeeded',7);";
	struct Case {
		const char* label;
		std::string counts;
	};
	const Case cases[] = {{"made before the counts", ""}, {"with the counts' earlier form", earlier_counts}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		fs::path path = dir.path() / "first.jobs.sqlite";
		ASSERT_TRUE(open_engine(path));
		{
			auto connection = raw(path);
			// Opening has just made the current counts and their triggers. They go before the
			// cells and the job are written, so that nothing counts those writes and the next open
			// has to do it.
			ASSERT_TRUE(connection->execute_batch(job_store::drop_earlier_run_counts()));
			ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r1", "e", CellState::Succeeded, 1)));
			ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r2", "e", CellState::Blocked, 1)));
			Job job = job_in("run-1", JobState::Paused);
			// One planned cell succeeded, one is blocked and r3 has no stored cell. The expected
			// counts follow: 3 cells, 1 succeeded, and 1 failed, because a blocked cell counts as
			// failed while an unstored one counts as neither.
			job.plan.cells = {CellKey{"r1", "e"}, CellKey{"r2", "e"}, CellKey{"r3", "e"}};
			ASSERT_TRUE(job_store::save_job(*connection, job));
			ASSERT_TRUE(job_store::upsert(*connection, "metadata", "formatVersion", "1"));
			// These rows contradict the job on purpose: 9 cells, 7 succeeded and the error "mal",
			// against the 3, 1 and "motivo" expected below. Had the open kept them instead of
			// counting anew, the checks would fail.
			if (!c.counts.empty()) ASSERT_TRUE(connection->execute_batch(c.counts));
		}
		auto engine = open_engine(path);
		ASSERT_TRUE(engine) << engine.error().text();
		auto connection = raw(path);
		EXPECT_EQ(column_of(*connection, "SELECT body FROM metadata WHERE id='formatVersion'"), std::vector<std::string>{"2"});
		// The pattern also matches the earlier form's index run_cells_cell, so this list shows
		// that the old objects were dropped and not just built over.
		EXPECT_EQ(column_of(*connection, "SELECT name FROM sqlite_master WHERE name LIKE 'run%' ORDER BY name"),
		          (std::vector<std::string>{"run_cells", "run_counts", "run_summaries"}));
		auto counted = job_store::read_run_counts(*connection, "run-1");
		ASSERT_TRUE(counted && *counted);
		EXPECT_EQ((*counted)->state, JobState::Paused);
		EXPECT_EQ((*counted)->error, std::optional<std::string>("motivo"));
		EXPECT_EQ((*counted)->cells, 3u);
		EXPECT_EQ((*counted)->succeeded, 1u);
		EXPECT_EQ((*counted)->failed, 1u);
		// The counts' triggers are this version's: a write moves them.
		ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r3", "e", CellState::Failed, 1)));
		counted = job_store::read_run_counts(*connection, "run-1");
		ASSERT_TRUE(counted && *counted);
		// The write of r3 as failed takes the count from 1 to 2. The earlier form's triggers only
		// ran SELECT 1 and would have left it at 1.
		EXPECT_EQ((*counted)->failed, 2u);
	}
}

// Plants what a process that ended mid-run leaves behind, then opens the store again. Only what
// was running may change: the succeeded cell and the queued and paused jobs must come back as they
// were.
TEST(JobStoreOpen, RecoversRunningCellsAndJobs) {
	TempDir dir;
	fs::path path = dir.path() / "r.jobs.sqlite";
	ASSERT_TRUE(open_engine(path));
	{
		auto connection = raw(path);
		ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r1", "e", CellState::Running, 4)));
		ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("r2", "e", CellState::Succeeded, 1)));
		ASSERT_TRUE(job_store::save_job(*connection, job_in("run-1", JobState::Queued)));
		ASSERT_TRUE(job_store::save_job(*connection, job_in("run-2", JobState::Running)));
		ASSERT_TRUE(job_store::save_job(*connection, job_in("run-3", JobState::Paused)));
	}
	ASSERT_TRUE(open_engine(path));
	auto connection = raw(path);
	Cell recovered = job_store::get_cell(*connection, CellKey{"r1", "e"}).value();
	// Recovery moves the cell from running to pending, raises its generation from 4 to 5 and
	// replaces its error. The value, attempts and applied mark stay, which comparing the whole
	// cell checks.
	Cell expected = stored_cell("r1", "e", CellState::Pending, 5);
	expected.error = "Interrumpida; reanudar puede repetir una llamada remota";
	EXPECT_EQ(recovered, expected);
	EXPECT_EQ(job_store::get_cell(*connection, CellKey{"r2", "e"}).value(), stored_cell("r2", "e", CellState::Succeeded, 1));
	EXPECT_EQ(job_store::load_job(*connection, "run-1")->state, JobState::Queued);
	Job paused = job_store::load_job(*connection, "run-2").value();
	// The running job is paused rather than queued, with its calls and error kept.
	EXPECT_EQ(paused, job_in("run-2", JobState::Paused));
	EXPECT_EQ(job_store::load_job(*connection, "run-3")->state, JobState::Paused);

	// A second open finds nothing running and changes nothing.
	std::vector<std::string> cells = column_of(*connection, "SELECT body FROM cells ORDER BY id");
	// Comparing the stored texts catches any rewrite that alters a body, such as a generation
	// raised a second time for a cell that is already pending.
	std::vector<std::string> jobs = column_of(*connection, "SELECT body FROM jobs ORDER BY id");
	ASSERT_TRUE(open_engine(path));
	EXPECT_EQ(column_of(*connection, "SELECT body FROM cells ORDER BY id"), cells);
	EXPECT_EQ(column_of(*connection, "SELECT body FROM jobs ORDER BY id"), jobs);
}

// Recovery must be able to read the cells before it changes one, or change them as a whole: a
// broken document beside a running cell has to fail the open with both left as they were.
TEST(JobStoreOpen, UndecodableCellFailsBeforeAnyCellChanges) {
	TempDir dir;
	fs::path path = dir.path() / "c.jobs.sqlite";
	ASSERT_TRUE(open_engine(path));
	{
		auto connection = raw(path);
		ASSERT_TRUE(job_store::put_cell(*connection, stored_cell("a", "e", CellState::Running, 1)));
		ASSERT_TRUE(job_store::upsert(*connection, "cells", "zzz", R"({"key":{"rowId":"z"}})"));
	}
	auto engine = open_engine(path);
	ASSERT_FALSE(engine);
	// Column 20 is the brace that closes the inner key object, `{"key":` being 7 characters and
	// `{"rowId":"z"}` 13. The missing field is noticed there, where that object ends.
	EXPECT_EQ(engine.error().text(), "missing field `enrichmentId` at line 1 column 20");
	auto connection = raw(path);
	EXPECT_EQ(job_store::get_cell(*connection, CellKey{"a", "e"})->state, CellState::Running);
	EXPECT_EQ(column_of(*connection, "SELECT body FROM cells WHERE id='zzz'"),
	          std::vector<std::string>{R"({"key":{"rowId":"z"}})"});
}

TEST(JobStoreOpen, FilesThatAreNotOursAreRefusedAndLeftAsTheyAre) {
	TempDir dir;
	fs::path text = dir.path() / "text.jobs.sqlite";
	{
		std::ofstream out(text, std::ios::binary);
		out << "esto no es una base de datos, solo texto que ocupa sitio suficiente para una cabecera.";
	}
	std::string before = file_bytes(text);
	auto engine = open_engine(text);
	ASSERT_FALSE(engine);
	EXPECT_EQ(engine.error().text(), "file is not a database");
	EXPECT_EQ(file_bytes(text), before);

	// This one is a valid SQLite database, so SQLite itself has no objection to it; it has to be
	// refused for what it holds. The unchanged bytes also show that it was not switched to WAL on
	// the way.
	fs::path foreign = dir.path() / "foreign.jobs.sqlite";
	{
		auto connection = sqlite::Connection::open(foreign, {}).value();
		ASSERT_TRUE(connection->execute_batch("CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);"));
	}
	before = file_bytes(foreign);
	engine = open_engine(foreign);
	ASSERT_FALSE(engine);
	EXPECT_EQ(engine.error().text(), "El archivo de trabajos no es de Murvanto; no se ha modificado");
	EXPECT_EQ(file_bytes(foreign), before);
	auto connection = raw(foreign);
	EXPECT_EQ(column_of(*connection, "SELECT name FROM sqlite_master"), std::vector<std::string>{"customers"});
}

TEST(JobStoreOpen, DamagedStoreGivesSqliteErrorAndIsNotRewritten) {
	TempDir dir;
	fs::path path = dir.path() / "d.jobs.sqlite";
	{
		auto engine = open_engine(path);
		ASSERT_TRUE(engine);
		auto guard = (*engine)->store.lock();
		// Enough cells to make the file outgrow 4096 bytes, which the size check below confirms.
		// The guard and the engine end with this block, so their connections are closed before the
		// bytes are read.
		for (int row_idx = 0; row_idx < 200; ++row_idx)
			ASSERT_TRUE(job_store::put_cell(guard->connection(),
			                                stored_cell("r" + std::to_string(row_idx), "e", CellState::Succeeded, 1)));
	}
	std::string bytes = file_bytes(path);
	ASSERT_GT(bytes.size(), 4096u);
	// Scramble everything after the file header: the schema page included.
	for (size_t idx = 100; idx < bytes.size(); ++idx) bytes[idx] = static_cast<char>(idx * 31 + 7);
	{
		std::ofstream out(path, std::ios::binary | std::ios::trunc);
		out << bytes;
	}
	// SQLite's file header takes the first 100 bytes and is intact, so the file still looks like a
	// database. Byte 100, where the schema page's own header starts, became 100 * 31 + 7 = 3107,
	// or 35 modulo 256, which is no SQLite page type, so reading the schema fails.
	auto engine = open_engine(path);
	ASSERT_FALSE(engine);
	EXPECT_FALSE(engine.error().text().empty());
	EXPECT_EQ(file_bytes(path), bytes);
}

// Gives each test a new store in its own folder. The members' order matters: they are destroyed
// from last to first, so the guard lets the lock go before the engine that owns the store may end,
// and the folder is removed last.
class StoreTest : public ::testing::Test {
protected:
	void SetUp() override {
		auto opened = open_engine(dir_.path() / "s.jobs.sqlite");
		ASSERT_TRUE(opened) << opened.error().text();
		engine_ = *opened;
	}
	// Takes the store's lock at the first call and keeps it until the test ends or resets
	// `guard_`. Meanwhile a second store.lock() on the same thread would wait forever for the turn
	// this guard holds.
	sqlite::Connection& connection() {
		if (!guard_) guard_.emplace(engine_->store.lock().value());
		return guard_->connection();
	}

	TempDir dir_;
	std::shared_ptr<Engine> engine_;
	std::optional<StoreLock::Guard> guard_;
};

// Reading an unknown key gives a fresh cell without writing a row. Storing the same key twice then
// leaves one row holding the later generation, because the key's JSON text is the row's id.
TEST_F(StoreTest, GetCellOfAnUnstoredKeyIsFreshAndStoresNothing) {
	CellKey key{"ds:1", "e"};
	Cell cell = job_store::get_cell(connection(), key).value();
	EXPECT_EQ(cell, Cell::fresh(key));
	EXPECT_TRUE(column_of(connection(), "SELECT id FROM cells").empty());
	ASSERT_TRUE(job_store::put_cell(connection(), cell));
	cell.generation = 3;
	ASSERT_TRUE(job_store::put_cell(connection(), cell));
	EXPECT_EQ(column_of(connection(), "SELECT id FROM cells"),
	          std::vector<std::string>{R"({"rowId":"ds:1","enrichmentId":"e"})"});
	EXPECT_EQ(job_store::get_cell(connection(), key)->generation, 3u);
}

// Ids are JSON texts, so quotes and backslashes in a definition's id must be escaped the same way
// on writing and on reading; otherwise the cell stored here would not be found again.
TEST_F(StoreTest, IdentityTextsEscapeAsJsonStrings) {
	EXPECT_EQ(job_store::definition_version_id("a\"b\\c", 7), R"(["a\"b\\c",7])");
	EXPECT_EQ(job_store::cell_id(CellKey{"r", "a\"b\\c"}), R"({"rowId":"r","enrichmentId":"a\"b\\c"})");
	Cell cell = stored_cell("r", "a\"b\\c", CellState::Succeeded, 1);
	ASSERT_TRUE(job_store::put_cell(connection(), cell));
	EXPECT_EQ(job_store::get_cell(connection(), cell.key).value(), cell);
}

TEST_F(StoreTest, MarkStaleReachesOneRowOrEveryRowOfADefinition) {
	EXPECT_TRUE(job_store::mark_stale(connection(), {"nothing"}, std::nullopt));
	for (const char* row : {"r1", "r2"}) {
		ASSERT_TRUE(job_store::put_cell(connection(), stored_cell(row, "a", CellState::Succeeded, 1)));
		ASSERT_TRUE(job_store::put_cell(connection(), stored_cell(row, "b", CellState::Succeeded, 1)));
	}
	// With a row given, only that row's cell changes: r2 goes from generation 1 to 2, becomes
	// stale and loses its error, but keeps its value, attempts and applied mark. The cell of r1
	// stays as it was.
	ASSERT_TRUE(job_store::mark_stale(connection(), {"a"}, std::string("r2")));
	EXPECT_EQ(job_store::get_cell(connection(), CellKey{"r1", "a"})->state, CellState::Succeeded);
	Cell stale = job_store::get_cell(connection(), CellKey{"r2", "a"}).value();
	Cell expected = stored_cell("r2", "a", CellState::Stale, 2);
	expected.error.reset();
	EXPECT_EQ(stale, expected);

	// With no row given, the cells of both rows are reached, already stale ones too: r1's goes
	// from generation 1 to 2 and r2's from 2 to 3. Definition "c" has no cells and none is made
	// for it, so the count stays at 4.
	ASSERT_TRUE(job_store::mark_stale(connection(), {"a", "b", "c"}, std::nullopt));
	EXPECT_EQ(job_store::get_cell(connection(), CellKey{"r1", "a"})->generation, 2u);
	EXPECT_EQ(job_store::get_cell(connection(), CellKey{"r2", "a"})->generation, 3u);
	EXPECT_EQ(job_store::get_cell(connection(), CellKey{"r1", "b"})->state, CellState::Stale);
	EXPECT_EQ(column_of(connection(), "SELECT count(*) FROM cells"), std::vector<std::string>{"4"});
}

TEST_F(StoreTest, JobsSaveLoadAndUnknownRun) {
	auto missing = job_store::load_job(connection(), "run-404");
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().text(), "Ejecución desconocida");
	Job job = job_in("run-5", JobState::Completed);
	job.plan.cells = {CellKey{"r", "e"}};
	ASSERT_TRUE(job_store::save_job(connection(), job));
	EXPECT_EQ(job_store::load_job(connection(), "run-5").value(), job);
}

// Another cell's entry is appended between the two of this key, so the reading must both filter by
// key and keep the order of insertion. The two entries differ in their generation, which tells
// them apart.
TEST_F(StoreTest, HistoryKeepsInsertionOrderPerCell) {
	Cell first = stored_cell("r", "e", CellState::Succeeded, 1);
	Cell other = stored_cell("q", "e", CellState::Failed, 1);
	Cell second = stored_cell("r", "e", CellState::Succeeded, 2);
	for (const Cell* cell : {&first, &other, &second}) ASSERT_TRUE(job_store::append_history(connection(), *cell));
	EXPECT_EQ(job_store::read_history(connection(), first.key).value(), (std::vector<Cell>{first, second}));
}

TEST_F(StoreTest, DefinitionsAreListedById) {
	for (const char* id : {"b", "a"}) {
		Definition d;
		d.id = id;
		d.revision = 1;
		ASSERT_TRUE(job_store::upsert(connection(), "definitions", d.id, to_json(d)));
	}
	auto definitions = job_store::load_defs(connection()).value();
	ASSERT_EQ(definitions.size(), 2u);
	EXPECT_EQ(definitions.begin()->first, "a");
}

TEST_F(StoreTest, TransactionsCommitOrRollBackAsAWhole) {
	Cell a = stored_cell("r", "a", CellState::Succeeded, 1);
	Cell b = stored_cell("r", "b", CellState::Succeeded, 1);
	// The cell is written before the body returns its error, so the empty table below proves a
	// rollback and not just a write that was never tried. The body's own error is what the caller
	// gets, and the connection is left outside any transaction, ready for the next one.
	Status failed = job_store::in_transaction(connection(), [&]() -> Status {
		MV_RETURN_IF_ERROR(job_store::put_cell(connection(), a));
		return fail("se cortó");
	});
	ASSERT_FALSE(failed);
	EXPECT_EQ(failed.error().text(), "se cortó");
	EXPECT_FALSE(connection().in_transaction());
	EXPECT_TRUE(column_of(connection(), "SELECT id FROM cells").empty());

	Result<int> done = job_store::in_transaction(connection(), [&]() -> Result<int> {
		MV_RETURN_IF_ERROR(job_store::put_cell(connection(), a));
		MV_RETURN_IF_ERROR(job_store::put_cell(connection(), b));
		return 2;
	});
	ASSERT_TRUE(done);
	EXPECT_EQ(column_of(connection(), "SELECT count(*) FROM cells"), std::vector<std::string>{"2"});
}

TEST_F(StoreTest, FingerprintsAreDigestsOfTheExactTexts) {
	Definition d;
	d.id = "e";
	d.revision = 2;
	d.depends_on = {"base"};
	EXPECT_EQ(job_store::definition_fingerprint(d), sha256_hex(to_json(d)));
	std::map<std::string, Json> inputs{{"b", Json("x")}, {"a", Json(2.0)}};
	std::vector<job_store::DependencyStamp> dependencies{{"base", "f0", 3}};
	std::string fingerprint = job_store::input_fingerprint(d, "rev1", inputs, dependencies);
	// The digest is taken over one JSON array: the definition, the dataset revision, the inputs
	// and the dependency stamps. Inputs given as b, a are written as a, b because the map sorts
	// its keys, so the order in which they were supplied cannot alter the digest. The number keeps
	// its form 2.0.
	EXPECT_EQ(fingerprint, sha256_hex("[" + to_json(d) + R"(,"rev1",{"a":2.0,"b":"x"},[["base","f0",3]]])"));
	EXPECT_EQ(fingerprint.size(), 64u);
	// From here each check changes one part alone: the dataset revision, a dependency's
	// generation, a dependency's fingerprint and, last, the definition's own revision. Each must
	// give another digest.
	EXPECT_NE(job_store::input_fingerprint(d, "rev2", inputs, dependencies), fingerprint);
	EXPECT_NE(job_store::input_fingerprint(d, "rev1", inputs, {{"base", "f0", 4}}), fingerprint);
	EXPECT_NE(job_store::input_fingerprint(d, "rev1", inputs, {{"base", "f1", 3}}), fingerprint);
	d.revision = 3;
	EXPECT_NE(job_store::input_fingerprint(d, "rev1", inputs, dependencies), fingerprint);
}

TEST_F(StoreTest, AHolderThatUnwindsBreaksTheStore) {
	guard_.reset();
	try {
		auto guard = engine_->store.lock();
		ASSERT_TRUE(guard);
		// The throw destroys the guard while the stack unwinds, which is what marks the store as
		// broken. The turn held in the guard ends as well, so the next lock() is answered with an
		// error instead of waiting.
		throw std::runtime_error("fallo a mitad");
	} catch (const std::runtime_error&) {
	}
	auto again = engine_->store.lock();
	ASSERT_FALSE(again);
	EXPECT_EQ(again.error().text(), "El almacén de trabajos no está disponible");
}

// A writer killed at an arbitrary point leaves a readable store in which every
// committed transaction is whole.
TEST(JobStoreCrash, KilledWriterLeavesAReadableConsistentStore) {
	TempDir dir;
	fs::path path = dir.path() / "k.jobs.sqlite";
	ASSERT_TRUE(open_engine(path));
	fs::path progress = dir.path() / "progress";
	// The parent's engine was closed before this point, since an open SQLite connection must not
	// be carried across a fork. The child opens its own and leaves through _exit, so it never
	// returns into the test runner.
	pid_t child = ::fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		auto engine = open_engine(path);
		if (!engine) ::_exit(2);
		auto guard = (*engine)->store.lock();
		auto& connection = guard->connection();
		for (uint64_t generation = 1;; ++generation) {
			// Both cells and the history entry of one generation share a transaction. That gives
			// the checks after the kill their rule: equal generations in a and b, and one history
			// entry for each committed generation.
			Status written = job_store::in_transaction(connection, [&]() -> Status {
				MV_RETURN_IF_ERROR(job_store::put_cell(connection, stored_cell("r", "a", CellState::Running, generation)));
				MV_RETURN_IF_ERROR(job_store::put_cell(connection, stored_cell("r", "b", CellState::Running, generation)));
				return job_store::append_history(connection, stored_cell("r", "a", CellState::Running, generation));
			});
			if (!written) ::_exit(3);
			// Written once the twentieth transaction has committed, so the parent that sees this
			// file knows of at least 20 whole generations. The loop has no end of its own; the
			// kill stops it.
			if (generation == 20) std::ofstream(progress) << "ok";
		}
	}
	// Wait for the writer to be well under way, then kill it without warning.
	for (int attempt = 0; attempt < 600 && !fs::exists(progress); ++attempt)
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// The writer goes on committing during this pause, so the kill lands somewhere within its
	// later transactions. The wait above is bounded at 600 times 50 ms, 30 seconds, in case the
	// child never gets that far.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	::kill(child, SIGKILL);
	int status = 0;
	::waitpid(child, &status, 0);
	// A child that ended by itself, with 2 for a failed open or 3 for a failed write, would leave
	// nothing to learn about a kill, so the test stops here and shows that code.
	ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);

	auto engine = open_engine(path);
	ASSERT_TRUE(engine) << engine.error().text();
	auto guard = (*engine)->store.lock();
	auto& connection = guard->connection();
	Cell a = job_store::get_cell(connection, CellKey{"r", "a"}).value();
	Cell b = job_store::get_cell(connection, CellKey{"r", "b"}).value();
	EXPECT_GE(a.generation, 21u);  // 20 writes, then raised by one by the recovery
	EXPECT_EQ(a.generation, b.generation);
	EXPECT_EQ(a.state, CellState::Pending);
	auto history = job_store::read_history(connection, a.key).value();
	// History starts at generation 1 and recovery adds no entry: after n commits there are n
	// entries and the cell stands at n + 1. With 20 commits that is 20 + 1 = 21.
	EXPECT_EQ(history.size() + 1, a.generation);
}

// A process killed at any statement that makes a new store leaves the file
// with every table and the format version, or with none of them.
TEST(JobStoreCrash, AKillWhileTheSchemaIsMadeLeavesEveryTableOrNone) {
	// The runs' counts too, and the format version.
	const size_t statements = job_store::kSchemaStatements.size() + job_store::run_count_statements().size() + 1;
	// One child for each statement, each killed one statement later than the one before, on a new
	// folder, so that every point of the schema's making is tried.
	for (size_t passing = 1; passing <= statements; ++passing) {
		SCOPED_TRACE("killed before statement " + std::to_string(passing));
		TempDir dir;
		fs::path path = dir.path() / "s.jobs.sqlite";
		pid_t child = ::fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			size_t passed = 0;
			// Set after the fork, so the hook exists in the child alone and the parent's own opens
			// run through. `passed` counts only the schema's crash points, as the name is compared
			// first.
			set_crash_point_hook([&](std::string_view point) {
				if (point == "job store schema" && ++passed == passing) ::kill(::getpid(), SIGKILL);
			});
			(void)open_engine(path);
			::_exit(0);
		}
		int status = 0;
		::waitpid(child, &status, 0);
		// A child that met fewer crash points than `passing` would reach _exit(0) and fail here,
		// so this also checks that there are at least as many points as statements counted above.
		ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
		auto connection = raw(path);
		// Even when killed just before the last statement, the earlier ones leave no trace: they
		// belong to a transaction that never committed, and SQLite discards it.
		EXPECT_EQ(column_of(*connection, "SELECT name FROM sqlite_master"), std::vector<std::string>{});
		// And the next open makes the store whole.
		ASSERT_TRUE(open_engine(path));
		EXPECT_EQ(column_of(*connection, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'"),
		          std::vector<std::string>{"9"});
		EXPECT_EQ(column_of(*connection, "SELECT body FROM metadata WHERE id='formatVersion'"), std::vector<std::string>{"2"});
	}
}

} // namespace
} // namespace murvanto::enrichment
