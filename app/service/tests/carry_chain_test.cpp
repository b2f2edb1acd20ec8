// An edited file whose open ended (killed, or its window closed) before it
// had carried the enrichment over, then edited again before the next open:
// that open never reads the interrupted dataset's own records, and the
// answers are still where the interrupted open found them. The next open
// takes them from the last dataset that really holds them, across any
// number of such opens: every answer whose row no edit touched holds, and
// only the edited rows are asked again.
#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/testing/enrichment_door.hpp"
#include "app/testing/test_calls.hpp"
#include "common/crash_points.hpp"
#include "data/db/database.hpp"
#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/testing/fake_service.hpp"

extern char** environ;

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using enrichment::testing::FakeReply;
using enrichment::testing::SeenRequest;
using testing::call;

constexpr int kRows = 1000;
constexpr const char* kCounted = "998 siguen respondidas, 2 quedaron desactualizadas y 0 quedaron bloqueadas";

// The answer greets the name it was asked about, so that a value shown on
// another row would be seen.
FakeReply greeting(const SeenRequest& request) {
	static const std::regex quoted(R"(Greet (?:\\")?([a-z][0-9]+))");
	std::smatch found;
	const std::string value = std::regex_search(request.body, found, quoted) ? "hi " + found[1].str() : "?";
	return FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\")" +
	                          value + R"(\"}"}]}}]})"};
}

// Every row's name: "p<row>", unless an edit renamed it.
using Names = std::map<int, std::string>;

std::string name_of(int row, const Names& renamed) {
	auto found = renamed.find(row);
	return found == renamed.end() ? "p" + std::to_string(row) : found->second;
}

enum class End { Kill, Close };

class CarryChain : public testing::EnrichmentDoor {
protected:
	void SetUp() override {
		make_folder("mv-carry-chain-", "crew.csv");
		seed_ = dir_.string() + "-seed";
		fs::remove_all(seed_);
		gemini_.reply_by(greeting);
		start();
	}
	void TearDown() override {
		set_crash_point_hook(nullptr);
		EnrichmentDoor::TearDown();
		fs::remove_all(seed_);
	}

	// The file with every row's name, each version a few seconds after the
	// one before, as a save by hand would stamp it.
	void write_version(const Names& renamed) {
		std::string text = "name\n";
		for (int row = 0; row < kRows; ++row) text += name_of(row, renamed) + "\n";
		std::ofstream(csv_, std::ios::trunc) << text;
		const struct timespec stamp = {1'700'000'000 + 10 * ++version_, 0};
		const struct timespec times[2] = {stamp, stamp};
		ASSERT_EQ(::utimensat(AT_FDCWD, csv_.c_str(), times, 0), 0);
	}
	void stop_program() {
		for (const auto& session : sessions_) wait_idle(session);
		sessions_.clear();
		door_.reset();
		service_.reset();
	}
	void restart() {
		stop_program();
		start();
	}
	// Once per test: every row answered over the first version, the program
	// ended, and the folder kept as it is then.
	void answer_every_row() {
		ASSERT_NO_FATAL_FAILURE(write_version({}));
		const std::string id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
		ASSERT_NO_FATAL_FAILURE(store_answers(id));
		ASSERT_EQ(plan_all(id).at("estimatedCalls"), 0);
		stop_program();
		fs::copy(dir_, seed_, fs::copy_options::recursive);
		start();
	}
	// Every row's answer stored as a run stores it (the value in the table,
	// the cell succeeded and applied, with its history), without a thousand
	// calls to make.
	void store_answers(const std::string& dataset) {
		auto session = service_->session(dataset);
		ASSERT_TRUE(session);
		auto definitions = (*session)->engine()->list_definitions();
		ASSERT_TRUE(definitions && definitions->size() == 1u);
		const enrichment::Definition& definition = definitions->front();
		std::string revision;
		{
			auto store = lock_store(*(*session)->store());
			ASSERT_TRUE(store);
			revision = (**store)->info().revision;
			ASSERT_TRUE((**store)->connection().execute("INSERT INTO mv_results SELECT range, '" +
			                                            definition.output_column +
			                                            "', to_json('hi p' || range) FROM range(" +
			                                            std::to_string(kRows) + ")"));
		}
		auto guard = (*session)->engine()->store.lock();
		ASSERT_TRUE(guard);
		enrichment::sqlite::Connection& connection = guard->connection();
		Status stored = enrichment::job_store::in_transaction(connection, [&]() -> Status {
			for (int row = 0; row < kRows; ++row) {
				enrichment::Cell cell =
				    enrichment::Cell::fresh(enrichment::CellKey{dataset + ":" + std::to_string(row), definition.id});
				std::map<std::string, Json> inputs{{"name", Json("p" + std::to_string(row))}};
				cell.state = enrichment::CellState::Succeeded;
				cell.value = Json("hi p" + std::to_string(row));
				cell.definition_revision = definition.revision;
				cell.fingerprint = enrichment::job_store::input_fingerprint(definition, revision, inputs, {});
				cell.input_snapshot = inputs;
				cell.attempts = 1;
				cell.applied = true;
				MV_RETURN_IF_ERROR(enrichment::job_store::append_history(connection, cell));
				MV_RETURN_IF_ERROR(enrichment::job_store::put_cell(connection, cell));
			}
			return {};
		});
		ASSERT_TRUE(stored) << stored.error().text();
	}
	// The folder as answer_every_row left it, the file's time with it.
	void back_to_seed() {
		stop_program();
		fs::remove_all(dir_);
		fs::copy(seed_, dir_, fs::copy_options::recursive);
		struct stat st {};
		ASSERT_EQ(::stat((fs::path(seed_) / csv_.filename()).c_str(), &st), 0);
		const struct timespec times[2] = {st.st_atim, st.st_mtim};
		ASSERT_EQ(::utimensat(AT_FDCWD, csv_.c_str(), times, 0), 0);
		start();
	}
	Json run_all(const std::string& dataset) {
		const std::string run = plan_all(dataset).at("id").get<std::string>();
		ok("start_run", {{"planId", run}});
		Json done = wait_for(run, "completed");
		for (const auto& session : sessions_) wait_idle(session);
		return done;
	}
	// The greetings the table shows, row by row.
	std::vector<Json> greetings(const std::string& dataset) {
		auto session = service_->session(dataset);
		if (!session) return {};
		auto store = lock_store(*(*session)->store());
		if (!store) return {};
		auto rows = (**store)->row_ids({}, 0, kRows + 10);
		if (!rows) return {};
		auto values = (**store)->rows_values(*rows, {"greet"});
		std::vector<Json> out;
		if (!values) return out;
		for (const auto& value : *values) out.push_back(value ? value->at("greet") : Json("error: " + value.error().text()));
		return out;
	}

	void end_open_at(End end, const char* point) {
		if (end == End::Kill) {
			open_and_kill_at(point);
		} else {
			open_and_close_at(point);
		}
	}
	// Opens the file in a child process that kills itself (SIGKILL) at the
	// point; the program is ended before and started again after.
	void open_and_kill_at(const char* point) {
		stop_program();
		start();
		open_in_child_killed_at(point, "CarryChainChild.OpensTheFileAndDies");
	}

	// Opens the file as `renamed` left it: every answer of a row no edit
	// touched holds and shows, the two edited rows' are out of date, the
	// notice says so once, and the next run asks for those two only.
	void expect_all_but_two_kept(const Names& renamed) {
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		const std::string notice = reopened.value("notice", "");
		size_t said = 0;
		for (auto at = notice.find(kCounted); at != std::string::npos;
		     at = notice.find(kCounted, at + 1))
			++said;
		EXPECT_EQ(said, 1u) << notice;
		Json listed = ok("list_enrichments", {{"datasetId", id}});
		ASSERT_EQ(listed.size(), 1u) << notice;
		std::vector<Json> shown = greetings(id);
		ASSERT_EQ(shown.size(), static_cast<size_t>(kRows));
		size_t wrong = 0;
		for (int row = 0; row < kRows; ++row) {
			const Json expected = renamed.contains(row) ? Json() : Json("hi p" + std::to_string(row));
			if (shown[row] != expected && wrong++ < 5) ADD_FAILURE() << "row " << row << ": " << shown[row];
		}
		EXPECT_EQ(wrong, 0u);
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), 2);
		const size_t asked = gemini_.requests().size();
		EXPECT_EQ(run_all(id).at("succeeded"), kRows);
		EXPECT_EQ(gemini_.requests().size() - asked, 2u);
		shown = greetings(id);
		ASSERT_EQ(shown.size(), static_cast<size_t>(kRows));
		for (const auto& [row, name] : renamed) EXPECT_EQ(shown[row], "hi " + name) << "row " << row;
	}

	std::string seed_;
	int version_ = 0;
};

// The child's side: opens the file and kills itself at the named point.
TEST(CarryChainChild, OpensTheFileAndDies) {
	if (!testing::open_as_child_and_die())
		GTEST_SKIP() << "only run as the child of the carry-over chain tests";
}

// Every point of the open, killed or closed there, then a second edit: the
// next open carries every answer the two edits left alone.
TEST_F(CarryChain, AnOpenEndedAnywhereThenASecondEditKeepsEveryAnswer) {
	const std::vector<const char*> points = {
	    "earlier project recorded", "project copies kept aside", "earlier project carried", "carry-over copying",
	    "carry-over copied",        "carry-over settling",       "carry-over reading rows", "carry-over settled",
	    "carry-over written",       "carry-over committed",
	};
	ASSERT_NO_FATAL_FAILURE(answer_every_row());
	for (End end : {End::Kill, End::Close}) {
		for (const char* point : points) {
			SCOPED_TRACE(std::string(end == End::Kill ? "killed at " : "closed at ") + point);
			ASSERT_NO_FATAL_FAILURE(back_to_seed());
			ASSERT_NO_FATAL_FAILURE(write_version({{2, "q2"}}));
			ASSERT_NO_FATAL_FAILURE(end_open_at(end, point));
			const Names edited = {{2, "q2"}, {5, "q5"}};
			ASSERT_NO_FATAL_FAILURE(write_version(edited));
			ASSERT_NO_FATAL_FAILURE(expect_all_but_two_kept(edited));
		}
	}
}

// An open killed at each statement that makes its dataset's job store, or
// at each step of the copy into it, then a second edit: the next open
// passes over the store the kill left (tables, some or none; or no work)
// and carries every answer the two edits left alone from the first.
TEST_F(CarryChain, AnOpenKilledWhileItsJobStoreIsMadeThenASecondEditKeepsEveryAnswer) {
	std::vector<std::string> points;
	// The runs' counts and the format version too.
	const size_t schema_statements = enrichment::job_store::kSchemaStatements.size() +
	                                 enrichment::job_store::run_count_statements().size() + 1;
	for (size_t at = 1; at <= schema_statements; ++at) points.push_back("job store schema#" + std::to_string(at));
	points.push_back("job store schema made");
	for (int at = 1; at <= 9; ++at) points.push_back("carry-over copy step#" + std::to_string(at));
	// The copy's bulk write of the cells and the settling's, each before and
	// after the runs are counted for it.
	for (int at = 1; at <= 2; ++at) {
		points.push_back("bulk write counting#" + std::to_string(at));
		points.push_back("bulk write counted#" + std::to_string(at));
	}
	ASSERT_NO_FATAL_FAILURE(answer_every_row());
	for (const std::string& point : points) {
		SCOPED_TRACE("killed at " + point);
		ASSERT_NO_FATAL_FAILURE(back_to_seed());
		ASSERT_NO_FATAL_FAILURE(write_version({{2, "q2"}}));
		ASSERT_NO_FATAL_FAILURE(open_and_kill_at(point.c_str()));
		const Names edited = {{2, "q2"}, {5, "q5"}};
		ASSERT_NO_FATAL_FAILURE(write_version(edited));
		ASSERT_NO_FATAL_FAILURE(expect_all_but_two_kept(edited));
	}
}

// A job store that has only some of its tables, or none (as a process that
// ended while making it could leave it), holds no work: the next open after
// a second edit carries from the older dataset's store, which holds it.
TEST_F(CarryChain, AStoreWithOnlySomeTablesCarriesFromTheOlderOne) {
	const std::vector<std::vector<std::string>> leftovers = {
	    {"metadata"}, {"metadata", "definitions", "definition_versions"}, {}};
	ASSERT_NO_FATAL_FAILURE(answer_every_row());
	for (const auto& left : leftovers) {
		SCOPED_TRACE(std::to_string(left.size()) + " tables left");
		ASSERT_NO_FATAL_FAILURE(back_to_seed());
		ASSERT_NO_FATAL_FAILURE(write_version({{2, "q2"}}));
		// The second dataset's store made, then its copy cut off.
		ASSERT_NO_FATAL_FAILURE(open_and_kill_at("carry-over copying"));
		size_t cut = 0;
		for (const auto& entry : fs::directory_iterator(dir_ / "projects")) {
			const std::string name = entry.path().filename().string();
			if (!name.ends_with(".jobs.sqlite")) continue;
			auto connection = enrichment::sqlite::Connection::open(entry.path(), {});
			ASSERT_TRUE(connection) << connection.error().text();
			auto held = (*connection)->query_text("SELECT count(*) FROM cells");
			ASSERT_TRUE(held && *held) << name;
			if (**held != "0") continue;
			++cut;
			for (const char* table : enrichment::job_store::kTables) {
				if (std::find(left.begin(), left.end(), table) != left.end()) continue;
				ASSERT_TRUE((*connection)->execute_batch(std::string("DROP TABLE ") + table)) << table;
			}
		}
		ASSERT_EQ(cut, 1u);
		const Names edited = {{2, "q2"}, {5, "q5"}};
		ASSERT_NO_FATAL_FAILURE(write_version(edited));
		ASSERT_NO_FATAL_FAILURE(expect_all_but_two_kept(edited));
	}
}

// The newest earlier dataset's job store that is there but cannot be
// copied (a file that is no database, or a store with a row that does not
// read) sends the search on as one with no work does: the next open after a
// second edit carries every answer from the older dataset's store.
TEST_F(CarryChain, AStoreThatCannotBeCopiedCarriesFromTheOlderOne) {
	struct Damage {
		const char* what;
		std::function<void(const fs::path&)> make;
	};
	const std::vector<Damage> damages = {
	    {"no database",
	     [](const fs::path& store) {
		     for (const char* suffix : {"-wal", "-shm"}) fs::remove(store.string() + suffix);
		     std::ofstream(store, std::ios::trunc) << std::string(8192, 'x');
	     }},
	    {"a row that does not read",
	     [](const fs::path& store) {
		     auto connection = enrichment::sqlite::Connection::open(store, {});
		     ASSERT_TRUE(connection) << connection.error().text();
		     ASSERT_TRUE((*connection)->execute_batch("INSERT INTO definitions(id,body) VALUES('broken','{')"));
	     }},
	};
	ASSERT_NO_FATAL_FAILURE(answer_every_row());
	for (const Damage& damage : damages) {
		SCOPED_TRACE(damage.what);
		ASSERT_NO_FATAL_FAILURE(back_to_seed());
		ASSERT_NO_FATAL_FAILURE(write_version({{2, "q2"}}));
		// The second dataset's store made, then its copy cut off.
		ASSERT_NO_FATAL_FAILURE(open_and_kill_at("carry-over copying"));
		stop_program();
		size_t damaged = 0;
		for (const auto& entry : fs::directory_iterator(dir_ / "projects")) {
			const std::string name = entry.path().filename().string();
			if (!name.ends_with(".jobs.sqlite")) continue;
			bool empty = false;
			{
				auto connection = enrichment::sqlite::Connection::open(entry.path(), {});
				ASSERT_TRUE(connection) << connection.error().text();
				auto held = (*connection)->query_text("SELECT count(*) FROM cells");
				ASSERT_TRUE(held && *held) << name;
				empty = **held == "0";
			}
			if (!empty) continue;
			++damaged;
			ASSERT_NO_FATAL_FAILURE(damage.make(entry.path()));
		}
		ASSERT_EQ(damaged, 1u);
		start();
		const Names edited = {{2, "q2"}, {5, "q5"}};
		ASSERT_NO_FATAL_FAILURE(write_version(edited));
		ASSERT_NO_FATAL_FAILURE(expect_all_but_two_kept(edited));
	}
}

// Three opens ended in a row, the file edited before each and once more
// after: the answers are still in the first dataset, two versions back of
// the last one opened, and the next open takes them from there.
TEST_F(CarryChain, ThreeOpensEndedInARowKeepEveryAnswer) {
	ASSERT_NO_FATAL_FAILURE(answer_every_row());
	struct Step {
		Names names;
		End end;
		const char* point;
	};
	const std::vector<Step> steps = {
	    {{{2, "q2"}}, End::Kill, "project copies kept aside"},
	    {{{2, "q2"}, {5, "q5"}}, End::Close, "earlier project carried"},
	    {{{2, "r2"}, {5, "q5"}}, End::Kill, "carry-over copying"},
	};
	for (const Step& step : steps) {
		SCOPED_TRACE(step.point);
		ASSERT_NO_FATAL_FAILURE(write_version(step.names));
		ASSERT_NO_FATAL_FAILURE(end_open_at(step.end, step.point));
	}
	const Names edited = {{2, "r2"}, {5, "r5"}};
	ASSERT_NO_FATAL_FAILURE(write_version(edited));
	ASSERT_NO_FATAL_FAILURE(expect_all_but_two_kept(edited));
}

} // namespace
} // namespace murvanto::app
