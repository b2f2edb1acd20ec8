// Query datasets through the front door, over real CSV datasets: the result
// opens, pages and exports like any dataset, and a refused query leaves
// nothing behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/commands/workspace_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/frame/startup.hpp"
#include "app/testing/test_calls.hpp"
#include "data/workspace/query.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

void write_file(const fs::path& path, const std::string& text) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

std::string read_file(const fs::path& path) {
	// Reads until the end instead of asking for the size, which matters for files under /proc,
	// where the reported size is zero. A file that cannot be opened gives an empty string.
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test has two open datasets and sends create_query_dataset through the dispatcher. The
// outcome is then checked in two places: the reply, and the results folder on disk, where each
// successful query keeps a folder of its own and a refused one must leave nothing.
class QueryCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-query-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "data");
		fs::create_directories(dir_ / "out");
		write_file(dir_ / "data" / "people.csv", "id,name\n1,Ana\n2,Luis\n3,Eva\n");
		// Ana has two orders, Luis one and Eva none, and person 4 does not exist, so joins of
		// different kinds give different results.
		write_file(dir_ / "data" / "orders.csv", "person,amount\n1,10\n1,15\n2,7\n4,99\n");
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		people_ = open(dir_ / "data" / "people.csv");
		orders_ = open(dir_ / "data" / "orders.csv");
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	std::string open(const fs::path& path) {
		auto opened = call(*door_, "open_dataset", Json{{"path", path.string()}, {"sheet", nullptr}});
		// Not fatal, because the function returns a value; a failed opening gives an empty id.
		EXPECT_TRUE(opened.answered && opened.reply) << text_of(opened);
		return opened.answered && opened.reply ? (*opened.reply)["id"].get<std::string>() : "";
	}
	Json request(const std::string& name, const std::string& sql, Json sources) const {
		return Json{{"request", {{"name", name}, {"sql", sql}, {"sources", std::move(sources)}}}};
	}
	Json both() const {
		return Json::array({Json{{"datasetId", people_}, {"alias", "people"}},
		                    Json{{"datasetId", orders_}, {"alias", "orders"}}});
	}
	fs::path results() const { return dir_ / "projects" / workspace_commands::kResultsFolder; }
	// An absent results folder counts as an empty one. A set makes comparisons independent of the
	// order in which the directory is read.
	std::set<std::string> result_folders() const {
		std::set<std::string> out;
		if (!fs::exists(results())) return out;
		for (const auto& entry : fs::directory_iterator(results())) out.insert(entry.path().filename());
		return out;
	}

	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
	std::string people_;
	std::string orders_;
};

TEST_F(QueryCommands, JoinBecomesADatasetThatPagesAndExports) {
	// The spaces around the query and its final semicolon are deliberate: one trailing semicolon
	// is allowed, while a second statement after it is refused in RefusalsLeaveNoFolder.
	const std::string sql = "  SELECT p.name, sum(o.amount) AS total FROM people p LEFT JOIN orders o "
	                        "ON o.person = p.id GROUP BY p.name ORDER BY p.name ; ";
	auto made = call(*door_, "create_query_dataset", request("  Totales por persona  ", sql, both()));
	ASSERT_TRUE(made.reply) << text_of(made);
	const Json info = *made.reply;
	// The name is trimmed before it becomes the file name.
	EXPECT_EQ(info["name"], "Totales por persona.parquet");
	// The left join keeps Eva, who has no orders, so there are three rows.
	EXPECT_EQ(info["rowCount"], 3);
	ASSERT_EQ(result_folders().size(), 1u);
	const fs::path folder = results() / *result_folders().begin();
	EXPECT_EQ(fs::path(info["sourcePath"].get<std::string>()), folder / "Totales por persona.parquet");
	// The copies of the sources are gone once the query has succeeded.
	EXPECT_FALSE(fs::exists(folder / workspace_commands::kScratchFolder));

	const Json described = Json::parse(read_file(folder / workspace_commands::kDescriptionFile));
	EXPECT_EQ(described["formatVersion"], 1);
	EXPECT_EQ(described["name"], "Totales por persona");
	// The query is recorded exactly as it was sent, with its spaces and semicolon, although the
	// name was trimmed.
	EXPECT_EQ(described["sql"], sql);
	ASSERT_EQ(described["sources"].size(), 2u);
	EXPECT_EQ(described["sources"][0]["alias"], "people");
	EXPECT_EQ(described["sources"][0]["datasetId"], people_);
	EXPECT_EQ(described["sources"][1]["path"], (dir_ / "data" / "orders.csv").string());
	EXPECT_TRUE(described["sources"][1]["sheet"].is_null());
	EXPECT_FALSE(described["sources"][1]["revision"].get<std::string>().empty());
	// Two-space indentation, keys in order.
	EXPECT_EQ(read_file(folder / workspace_commands::kDescriptionFile).substr(0, 23), "{\n  \"formatVersion\": 1,");

	// The id of the result works in query_page like that of an opened file. No sorting is asked
	// for, so Ana comes first because of the query's own ORDER BY.
	auto page = call(*door_, "query_page",
	                 Json{{"request",
	                       {{"datasetId", info["id"]},
	                        {"columns", Json{"name", "total"}},
	                        {"filters", Json::array()},
	                        {"sorting", Json::array()},
	                        {"offset", 0},
	                        {"limit", 10}}}});
	ASSERT_TRUE(page.reply) << text_of(page);
	EXPECT_EQ((*page.reply)["filteredCount"], 3);
	EXPECT_EQ((*page.reply)["rows"][0]["values"]["name"], "Ana");

	const fs::path exported = dir_ / "out" / "totals.csv";
	auto written = call(*door_, "export_dataset",
	                    Json{{"request",
	                          {{"datasetId", info["id"]},
	                           {"path", exported.string()},
	                           {"format", "csv"},
	                           {"filters", Json::array()},
	                           {"sorting", Json::array()},
	                           {"columns", Json{"name", "total"}}}}});
	ASSERT_TRUE(written.reply) << text_of(written);
	// Ana has 10 + 15 = 25.0 and Luis 7.0. Eva's sum is NULL and becomes an empty field, and the
	// order of 99 belongs to nobody and is missing.
	EXPECT_EQ(read_file(exported), "name,total\nAna,25.0\nEva,\nLuis,7.0\n");
}

TEST_F(QueryCommands, NamesAreCheckedAsBytes) {
	struct Case {
		std::string name;
		bool accepted;
	};
	const std::vector<Case> cases = {
	    {std::string(120, 'a'), true},   {std::string(121, 'a'), false}, {"   ", false},
	    {"a:b", false},                  {"a\\b", false},                {"a/b", false},
	    {"..", false},                   {" . ", false},                 {"Año v1.2", true},
	    {"tab\there", false},            {"c1\u0086x", false},            {std::string(59, 'a') + "ñ" + std::string(59, 'a'), true},
	};
	for (const auto& c : cases) {
		auto made = call(*door_, "create_query_dataset",
		                 request(c.name, "SELECT * FROM people", Json::array({Json{{"datasetId", people_}, {"alias", "people"}}})));
		if (c.accepted) {
			ASSERT_TRUE(made.reply) << c.name << ": " << text_of(made);
			EXPECT_EQ((*made.reply)["name"], c.name + ".parquet");
		} else {
			EXPECT_EQ(text_of(made), "error: " + std::string(workspace_commands::kBadResultName)) << c.name;
		}
	}
}

TEST_F(QueryCommands, RefusalsLeaveNoFolder) {
	struct Case {
		Json sources;
		std::string sql;
		std::string message;
	};
	const Json one = Json::array({Json{{"datasetId", people_}, {"alias", "people"}}});
	// range(1000001) gives one row more than a million. The aliases "a" and "A" clash because case
	// is ignored. The last query names a file that does exist, so it is refused for reading a file
	// directly and not for failing to find it.
	const std::vector<Case> cases = {
	    {Json::array(), "SELECT 1", std::string(data::workspace::kSourceCount)},
	    {one, "DELETE FROM people", std::string(data::workspace::kSelectOnly)},
	    {one, "SELECT * FROM people; SELECT 2", std::string(data::workspace::kSingleQuery)},
	    {one, "SELECT * FROM range(1000001)", std::string(data::workspace::kTooManyRows)},
	    {Json::array({Json{{"datasetId", "nope"}, {"alias", "x"}}}), "SELECT 1", "Abre primero el archivo de datos"},
	    {Json::array({Json{{"datasetId", people_}, {"alias", "a"}}, Json{{"datasetId", orders_}, {"alias", "A"}}}),
	     "SELECT 1", std::string(data::workspace::kBadAliases)},
	    {one, "SELECT * FROM read_csv(" + std::string("'") + (dir_ / "data" / "orders.csv").string() + "')", ""},
	};
	for (const auto& c : cases) {
		auto made = call(*door_, "create_query_dataset", request("r", c.sql, c.sources));
		ASSERT_FALSE(made.reply) << c.sql;
		// An empty message means that the refusal itself matters and its wording is left open.
		if (!c.message.empty()) {
			EXPECT_EQ(text_of(made), "error: " + c.message) << c.sql;
		}
		// Checked after each case, so a folder left behind is reported with the query that left
		// it.
		EXPECT_EQ(result_folders(), std::set<std::string>{}) << c.sql;
	}
}

// A query that needs gigabytes stops with one sentence and leaves nothing;
// the open datasets page while it runs and afterwards, and this process
// does not grow by what the query took.
TEST_F(QueryCommands, QueryPastItsMemoryLeavesTheOpenDatasetsAnswering) {
	// RUSAGE_SELF leaves out child processes, so memory used by a query worker does not show up in
	// these figures.
	rusage before{};
	::getrusage(RUSAGE_SELF, &before);
	const Json one = Json::array({Json{{"datasetId", people_}, {"alias", "people"}}});
	// Tells the paging loop when to stop. `made` itself is read only after the join, when the
	// thread can no longer be writing it.
	std::atomic<bool> finished{false};
	testing::Outcome made;
	std::thread query([&] {
		made = call(*door_, "create_query_dataset",
		            request("big", "SELECT list_resize([1], 100000000) AS l FROM people", one));
		finished = true;
	});
	// Pages orders, a dataset that the running query does not use.
	auto page = [&] {
		return call(*door_, "query_page",
		            Json{{"request",
		                  {{"datasetId", orders_},
		                   {"columns", Json{"person", "amount"}},
		                   {"filters", Json::array()},
		                   {"sorting", Json::array()},
		                   {"offset", 0},
		                   {"limit", 10}}}});
	};
	int pages = 0;
	while (!finished) {
		auto read = page();
		ASSERT_TRUE(read.reply) << text_of(read);
		EXPECT_EQ((*read.reply)["filteredCount"], 4);
		++pages;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	query.join();
	ASSERT_FALSE(made.reply);
	EXPECT_EQ(text_of(made), "error: " + std::string(data::workspace::kQueryOutOfMemory));
	// More than one page must have been answered during the query. If paging had waited for the
	// query to end, the loop would have counted one at most.
	EXPECT_GT(pages, 1);
	auto read = page();
	ASSERT_TRUE(read.reply) << text_of(read);
	EXPECT_EQ((*read.reply)["rows"][0]["values"]["amount"], 10);
	EXPECT_EQ(result_folders(), std::set<std::string>{});
	rusage after{};
	::getrusage(RUSAGE_SELF, &after);
	// ru_maxrss is a peak, so the difference is how far this process rose above its earlier
	// maximum: it must stay below 64 MiB.
	EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024); // kB
}

// A CSV of 1,000 text columns, open beside the narrow ones: the
// dialog offers every open tab, so a query naming only a narrow table still
// gets the wide one among its sources, and one naming both reads it.
TEST_F(QueryCommands, AWideTabBesideNarrowOnesIsQueried) {
	// At 1,000 rows of them the Parquet writer's usual dictionary pages
	// alone outgrow the dataset's memory limit.
	constexpr int kWideRows = 1000;
	// The id and c1 to c999 make 1,000 columns.
	std::string csv = "id";
	for (int k = 1; k < 1000; ++k) csv += ",c" + std::to_string(k);
	csv += "\n";
	for (int row = 0; row < kWideRows; ++row) {
		csv += std::to_string(row);
		for (int k = 1; k < 1000; ++k) {
			// The text can be predicted from the row and column. The person with id 1 joins row 1,
			// and c999 there is (7 + 999) % 100 = 6, the "texto largo numero 6" expected below.
			const int v = (row * 7 + k) % 100;
			csv += ",texto largo numero " + std::to_string(v);
		}
		csv += "\n";
	}
	write_file(dir_ / "data" / "wide.csv", csv);
	const std::string wide = open(dir_ / "data" / "wide.csv");
	ASSERT_FALSE(wide.empty());
	const Json all = Json::array({Json{{"datasetId", people_}, {"alias", "people"}},
	                              Json{{"datasetId", orders_}, {"alias", "orders"}},
	                              Json{{"datasetId", wide}, {"alias", "wide"}}});
	struct Case {
		std::string sql;
		std::string expected; // the first row's values
	};
	// The first query names only people although all three tables are offered; the second also
	// reads the last column of the wide one.
	const std::vector<Case> cases = {
	    {"SELECT name FROM people ORDER BY id", "{\"name\":\"Ana\"}"},
	    {"SELECT p.name, w.c999 FROM people p JOIN wide w ON w.id = p.id ORDER BY p.id", "{\"c999\":\"texto largo numero 6\",\"name\":\"Ana\"}"},
	};
	for (const auto& c : cases) {
		auto made = call(*door_, "create_query_dataset", request("r", c.sql, all));
		ASSERT_TRUE(made.reply) << c.sql << ": " << text_of(made);
		auto page = call(*door_, "query_page",
		                 Json{{"request",
		                       {{"datasetId", (*made.reply)["id"]},
		                        {"columns", (*made.reply)["columns"].size() == 1 ? Json{"name"} : Json{"name", "c999"}},
		                        {"filters", Json::array()},
		                        {"sorting", Json::array()},
		                        {"offset", 0},
		                        {"limit", 1}}}});
		ASSERT_TRUE(page.reply) << text_of(page);
		// The dumped object has its keys in alphabetical order, which puts c999 before name
		// although the query selects them the other way round.
		EXPECT_EQ((*page.reply)["rows"][0]["values"].dump(), c.expected) << c.sql;
	}
	// A mistyped query is answered by the engine's own reason, not for memory.
	auto wrong = call(*door_, "create_query_dataset", request("r", "SELECT nme FROM people", all));
	ASSERT_FALSE(wrong.reply);
	EXPECT_NE(text_of(wrong).find("nme"), std::string::npos) << text_of(wrong);
}

// A query that runs until something stops it.
constexpr const char* kEndlessQuery =
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000000000000) "
    "SELECT count(*) AS n FROM r, people";

// Query workers started by process `parent` (their one argument is its pid).
std::vector<pid_t> workers_of(pid_t parent) {
	// Searches /proc, where each running process has a folder named after its id. It is called
	// again and again while workers come and go, so a process that vanishes during the search is
	// simply passed over.
	std::vector<pid_t> out;
	for (const auto& entry : fs::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		// /proc also holds entries that are not processes, such as "self"; their names are not
		// plain numbers.
		if (name.find_first_not_of("0123456789") != std::string::npos) continue;
		const std::string cmdline = read_file(entry.path() / "cmdline");
		// The arguments in cmdline are separated by zero bytes. The text is empty for kernel
		// threads and for a process that has just ended, and those are skipped.
		const auto end = cmdline.find('\0');
		if (end == std::string::npos || !cmdline.substr(0, end).ends_with("murvanto_query_worker")) continue;
		// Everything after the program name must be the parent's id and its closing zero byte. A
		// worker of process 43210 is therefore not taken for one of process 4321.
		if (cmdline.substr(end + 1) == std::to_string(parent) + std::string(1, '\0')) out.push_back(std::stoi(name));
	}
	return out;
}

// Waits for `ready`; gives up only after far longer than any load makes it take.
bool wait_until(const std::function<bool()>& ready) {
	// A steady clock, so a change of the system time neither shortens nor lengthens the wait.
	// Running out of time is returned, not asserted, which lets the caller stop threads and
	// processes before it fails.
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
	while (!ready()) {
		if (std::chrono::steady_clock::now() > give_up) return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return true;
}

// The files under `folder`, as paths relative to it.
std::set<std::string> files_under(const fs::path& folder) {
	std::set<std::string> out;
	if (!fs::exists(folder)) return out;
	// Folders are listed as well as files, so an empty set means that not even an empty folder is
	// left.
	for (const auto& entry : fs::recursive_directory_iterator(folder)) out.insert(entry.path().lexically_relative(folder));
	return out;
}

// Whether a query under `results` has its first source copied: the worker
// that runs the query starts then (the one before the copies only finds
// what the query reads).
bool copied_first_source(const fs::path& results) {
	// The folder may not exist yet, and it may change while it is being read. An error ends the
	// search without an exception and counts as "not yet"; callers poll again.
	std::error_code ec;
	for (fs::directory_iterator it(results, ec), end; !ec && it != end; it.increment(ec)) {
		if (fs::exists(it->path() / workspace_commands::kScratchFolder / "source-0.parquet", ec)) return true;
	}
	return false;
}

TEST_F(QueryCommands, AWorkerEndedByHandIsNoMemoryFailure) {
	const Json one = Json::array({Json{{"datasetId", people_}, {"alias", "people"}}});
	// SIGKILL is also what the kernel sends when memory runs out, and SIGSEGV is a crash. All
	// three must be answered as an ended process and not as a query that was too large.
	for (const int signo : {SIGTERM, SIGKILL, SIGSEGV}) {
		testing::Outcome made;
		std::thread query([&] { made = call(*door_, "create_query_dataset", request("r", kEndlessQuery, one)); });
		const bool started =
		    wait_until([&] { return copied_first_source(results()) && !workers_of(::getpid()).empty(); });
		// Skipped when the wait failed, since the list of workers may then be empty and have no
		// front.
		if (started) ::kill(workers_of(::getpid()).front(), signo);
		// The join comes before ASSERT_TRUE: returning while the thread is still joinable would
		// end the whole test program.
		query.join();
		ASSERT_TRUE(started);
		EXPECT_EQ(text_of(made), "error: " + std::string(data::workspace::kQueryProcessEnded)) << strsignal(signo);
		EXPECT_EQ(result_folders(), std::set<std::string>{}) << strsignal(signo);
	}
}

// A program killed during a query leaves its copies behind; the next
// start-up removes them, and a query still running in another program keeps its own.
TEST_F(QueryCommands, StartUpRemovesWhatAKilledProgramLeft) {
	// The second program has a data folder of its own, so its leftovers can be told apart from
	// those of this test's query.
	const fs::path data_dir = dir_ / "killed";
	const fs::path results = data_dir / "projects" / workspace_commands::kResultsFolder;
	const pid_t program = ::fork();
	ASSERT_GE(program, 0);
	if (program == 0) {
		// The child builds its own service and dispatcher, because a fork copies only the calling
		// thread and none of the others the parent's objects may rely on. It leaves through _exit,
		// which skips the rest of the test run and its exit handlers.
		auto service = std::make_shared<AppService>(data_dir / "projects");
		auto door = make_dispatcher(service, nullptr, command_table());
		auto opened = call(*door, "open_dataset", Json{{"path", (dir_ / "data" / "people.csv").string()}, {"sheet", nullptr}});
		if (!opened.reply) ::_exit(1);
		(void)call(*door, "create_query_dataset",
		           request("r", kEndlessQuery, Json::array({Json{{"datasetId", (*opened.reply)["id"]}, {"alias", "people"}}})),
		           std::chrono::seconds(60));
		::_exit(0);
	}
	// The workers looked for are those of the child. The result is kept and checked only after the
	// child has been killed and waited for, so a failed wait leaves no process behind. SIGKILL
	// gives the child no chance to clean up.
	const bool running = wait_until([&] { return copied_first_source(results) && !workers_of(program).empty(); });
	::kill(program, SIGKILL);
	::waitpid(program, nullptr, 0);
	ASSERT_TRUE(running);
	const auto left = files_under(results);
	// Proves that a copy was really left. Without it, the check for an empty folder after start-up
	// could pass with nothing to remove.
	ASSERT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.ends_with("/scratch/source-0.parquet"); }), 1)
	    << left.size();

	// A query of this program runs meanwhile: its folder is held, and stays.
	const Json one = Json::array({Json{{"datasetId", people_}, {"alias", "people"}}});
	testing::Outcome made;
	std::thread query([&] { made = call(*door_, "create_query_dataset", request("r", kEndlessQuery, one)); });
	// `this->` is needed because the local variable `results`, the killed program's folder, hides
	// the fixture's method of that name.
	ASSERT_TRUE(wait_until([&] { return copied_first_source(this->results()) && !workers_of(::getpid()).empty(); }));
	// Start-up on the killed program's data folder, while this program's query is still running in
	// another one.
	auto started = setup(StartupPaths{data_dir, dir_});
	ASSERT_TRUE(started) << started.error().message;
	EXPECT_EQ(files_under(results), std::set<std::string>{});
	// Its own start-up leaves this program's running query alone.
	auto again = setup(StartupPaths{dir_, dir_});
	ASSERT_TRUE(again);
	// The running query's folder is still there after a start-up on the very folder that contains
	// it.
	EXPECT_EQ(result_folders().size(), 1u);
	::kill(workers_of(::getpid()).front(), SIGKILL);
	// With its worker killed, the endless query ends, and the query call removes its own folder.
	query.join();
	EXPECT_EQ(result_folders(), std::set<std::string>{});
}

// The results folder on a disk with no room, on a read-only disk, or made
// immutable: each answers one sentence that names no internal path, and
// leaves no copy behind. Needs the right to mount (as root); skipped without it.
TEST_F(QueryCommands, AFullOrUnwritableDataFolderIsSaidPlainly) {
	const fs::path results = dir_ / "projects" / workspace_commands::kResultsFolder;
	struct Case {
		const char* name;
		const char* mount_options; // a small disk of its own, or none
		bool immutable;
		std::string_view message;
	};
	// Real file system states are used instead of permission bits, because the test needs root to
	// mount and root is not stopped by permission bits.
	const std::vector<Case> cases = {
	    {"full", "size=48k", false, workspace_commands::kNoRoom},
	    {"read-only", "ro,size=1m", false, workspace_commands::kNotWritable},
	    {"immutable", nullptr, true, workspace_commands::kNotWritable},
	};
	const Json one = Json::array({Json{{"datasetId", people_}, {"alias", "people"}}});
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Made anew for each case, since it is removed at the end of the round and a mount needs
		// an existing folder.
		fs::create_directories(results);
		if (c.mount_options && ::mount("tmpfs", results.c_str(), "tmpfs", 0, c.mount_options) != 0) {
			GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
		}
		int flags = 0;
		// Opened after the mount, so it refers to the folder the query will use. The same
		// descriptor later clears the immutable flag.
		const int fd = ::open(results.c_str(), O_RDONLY | O_DIRECTORY);
		if (c.immutable) {
			flags = FS_IMMUTABLE_FL;
			if (fd < 0 || ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
				if (fd >= 0) ::close(fd);
				GTEST_SKIP() << "cannot make a folder immutable here";
			}
		}
		auto made = call(*door_, "create_query_dataset", request("r", "SELECT * FROM people", one));
		// Listed before the mount is undone: the contents of a tmpfs vanish with it, and the check
		// would then pass whatever the query had left.
		const auto left = files_under(results);
		// The flag has to be cleared first, or neither this round nor TearDown could delete the
		// folder.
		if (c.immutable) {
			flags = 0;
			(void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
		}
		if (fd >= 0) ::close(fd);
		// The descriptor is closed before this. MNT_DETACH takes the mount out of the tree at
		// once, even if something is still using it.
		if (c.mount_options) ::umount2(results.c_str(), MNT_DETACH);
		// These checks are not fatal and come after the clean-up, so a failure still lets the
		// folder be removed and the next case run.
		EXPECT_EQ(text_of(made), "error: " + std::string(c.message));
		EXPECT_EQ(left, std::set<std::string>{});
		fs::remove_all(results);
	}
}

TEST_F(QueryCommands, SameNameTwiceAndSameDatasetTwice) {
	const Json twice = Json::array({Json{{"datasetId", people_}, {"alias", "a"}}, Json{{"datasetId", people_}, {"alias", "b"}}});
	// The dataset joined with itself on its unique id gives its three rows back, so both aliases
	// reach the same data.
	auto first = call(*door_, "create_query_dataset", request("same", "SELECT a.id FROM a JOIN b USING (id)", twice));
	ASSERT_TRUE(first.reply) << text_of(first);
	auto second = call(*door_, "create_query_dataset", request("same", "SELECT 1 AS x", twice));
	ASSERT_TRUE(second.reply) << text_of(second);
	// The same name does not replace the earlier result; the second query gets its own folder and
	// id.
	EXPECT_EQ(result_folders().size(), 2u);
	EXPECT_NE((*first.reply)["id"], (*second.reply)["id"]);
	EXPECT_EQ((*first.reply)["rowCount"], 3);
}

// The dialog offers every open tab; a query copies only the sources it
// reads. A source whose file changed on disk cannot be copied: a query that
// does not read it runs, and "query.json" still names it, as not read; one
// that reads it says why it cannot; a mistyped query is answered by its own
// mistake before any copy.
TEST_F(QueryCommands, OnlyTheSourcesAQueryReadsAreCopied) {
	// orders.csv was opened in SetUp. The extra row makes the file on disk differ from what was
	// opened.
	write_file(dir_ / "data" / "orders.csv", "person,amount\n1,10\n1,15\n2,7\n4,99\n5,1\n");
	// Both tables are offered, but the query reads only people, so the changed file does not get
	// in its way.
	auto made = call(*door_, "create_query_dataset", request("r", "SELECT name FROM people ORDER BY id", both()));
	ASSERT_TRUE(made.reply) << text_of(made);
	EXPECT_EQ((*made.reply)["rowCount"], 3);
	ASSERT_EQ(result_folders().size(), 1u);
	const Json described =
	    Json::parse(read_file(results() / *result_folders().begin() / workspace_commands::kDescriptionFile));
	ASSERT_EQ(described["sources"].size(), 2u);
	EXPECT_EQ(described["sources"][0]["read"], true);
	// The unread source is still recorded with its alias, id and revision; only this flag sets it
	// apart.
	EXPECT_EQ(described["sources"][1]["read"], false);
	EXPECT_EQ(described["sources"][1]["alias"], "orders");
	EXPECT_EQ(described["sources"][1]["datasetId"], orders_);
	EXPECT_FALSE(described["sources"][1]["revision"].get<std::string>().empty());

	struct Case {
		std::string sql;
		std::string answer; // a part of the refusal
	};
	// Only the first query reads orders, so only it reports the changed file. The suggestion of
	// "orders" for "ordrs" shows that the engine knows the offered alias even though that source
	// cannot be copied.
	const std::vector<Case> cases = {
	    {"SELECT p.name, o.amount FROM people p JOIN orders o ON o.person = p.id", Error::source_changed().message},
	    {"SELECT nme FROM people", "nme"},
	    {"SELECT * FROM ordrs", "Did you mean \"orders\""},
	    {"SELECT name FROM people WHERE", "syntax error"},
	};
	for (const auto& c : cases) {
		auto refused = call(*door_, "create_query_dataset", request("r", c.sql, both()));
		ASSERT_FALSE(refused.reply) << c.sql;
		EXPECT_NE(text_of(refused).find(c.answer), std::string::npos) << c.sql << ": " << text_of(refused);
		// The one folder is the result of the successful query above; the refusals add none.
		EXPECT_EQ(result_folders().size(), 1u) << c.sql;
	}
}

TEST_F(QueryCommands, RequestRecordSkipsUnknownKeys) {
	Json args = request("extra", "SELECT 1 AS x", Json::array({Json{{"datasetId", people_}, {"alias", "p"}, {"more", 1}}}));
	// An unknown key is put at both levels, in the request and in one of its sources, and neither
	// stops the query.
	args["request"]["datasetId"] = "ignored";
	auto made = call(*door_, "create_query_dataset", args);
	ASSERT_TRUE(made.reply) << text_of(made);
	// Leaving out a required key is different: without an alias, the request is refused while its
	// arguments are read, and the message names the missing key.
	Json missing = request("x", "SELECT 1", Json::array({Json{{"datasetId", people_}}}));
	auto refused = call(*door_, "create_query_dataset", missing);
	EXPECT_NE(text_of(refused).find("invalid args `request` for command `create_query_dataset`"), std::string::npos)
	    << text_of(refused);
	EXPECT_NE(text_of(refused).find("alias"), std::string::npos) << text_of(refused);
}

} // namespace
} // namespace murvanto::app
