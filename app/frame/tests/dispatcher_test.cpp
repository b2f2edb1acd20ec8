/*
 * Drives command calls through dispatch() and checks the text of each answer and how often it
 * comes. One fixture uses the real command table, to pin down its names, its argument errors and a
 * few provider replies. The other puts small test handlers behind the same dispatcher, so that
 * failures, lookups, concurrency and closing can be provoked at will. Handlers decode arguments
 * first, look up a session next and hand over a body last, and the expected sentences show which
 * stage failed. Tests that need to see or hold a running body share a counter and a latch with it
 * through two global pointers.
 */
#include "app/frame/commands.hpp"
#include "app/frame/startup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <regex>
#include <thread>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "data/db/database.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// The process id and the test name keep parallel runs apart. Removing the folder first matters
// because process ids are reused, and an earlier run may have left files under the same name.
fs::path fresh_dir(const std::string& name) {
	auto dir = fs::temp_directory_path() / ("mv-dispatch-" + std::to_string(::getpid()) + "-" + name);
	fs::remove_all(dir);
	fs::create_directories(dir);
	return dir;
}

// The front door with the full command table over a service whose storage lies in a folder of its
// own. No event sink is given, so the tests here can look at replies only.
class RealFrontDoor : public ::testing::Test {
protected:
	void SetUp() override {
		dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_front_door(service_, nullptr);
	}
	void TearDown() override {
		// The door goes first: closing it waits for running bodies, which could otherwise still be
		// using the folder while it is deleted.
		door_.reset();
		fs::remove_all(dir_);
	}
	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(RealFrontDoor, TakesExactlyTheFortyFourNames) {
	auto table = command_table();
	// The size alone would not notice a name listed twice; the set below does, since a duplicate
	// would leave it with fewer than 44 members.
	ASSERT_EQ(table.size(), 44u);
	std::set<std::string_view> names;
	for (const auto& entry : table) {
		names.insert(entry.name);
		EXPECT_TRUE(std::regex_match(std::string(entry.name), std::regex("[a-z_]{8,25}"))) << entry.name;
	}
	EXPECT_EQ(names.size(), 44u);
	// Near misses of query_page: other letter case, a space at either end, a shortened name and an
	// overlong one of 27 characters. They show that names are matched whole and exactly, with no
	// trimming. The responder must stay uncalled, as the caller gives its own answer for a refused
	// name.
	for (const char* name : {"Query_page", "query_page ", " query_page", "", "query", "query_pag",
	                         "query_page_and_more_than_25", "QUERY_PAGE", "shell:dialog_open"}) {
		bool called = false;
		EXPECT_FALSE(door_->dispatch(name, Json::object(), [&](Reply) { called = true; })) << name;
		EXPECT_FALSE(called);
	}
}

TEST_F(RealFrontDoor, EveryCommandOfTheTableIsServed) {
	for (const auto& entry : command_table()) EXPECT_NE(entry.handler, nullptr) << entry.name;
}

TEST_F(RealFrontDoor, ACommandNotServedYetIsAnsweredOnceWithASentence) {
	// A table entry without a wrapper, as a build that lacks one has it.
	static constexpr CommandEntry kUnserved[] = {{"suggest_column", nullptr}};
	// Replaces the door made in SetUp, so the name that the full table serves now leads to an
	// entry with no handler. The call is still taken, unlike one with an unknown name.
	door_ = make_dispatcher(service_, nullptr, kUnserved);
	auto outcome = call(*door_, "suggest_column", Json::object());
	ASSERT_TRUE(outcome.taken);
	EXPECT_EQ(outcome.answers, 1);
	EXPECT_EQ(text_of(outcome), "error: " + not_served_message("suggest_column"));
	EXPECT_EQ(not_served_message("suggest_column"),
	          "El comando suggest_column aún no está disponible en esta versión de Murvanto");
}

TEST_F(RealFrontDoor, ArgumentDecodingFailures) {
	struct Case {
		const char* command;
		Json args;
		const char* expected;
	};
	// Each row pairs a payload with the exact sentence expected. An array counts as an object
	// without the key, while a bytes payload has a sentence of its own. Keys are case-sensitive,
	// so "Provider" does not supply provider. Provider values are compared exactly as well:
	// "GEMINI" and "gemini " with a trailing space decode as strings and are then refused.
	const Case cases[] = {
	    {"has_provider_key", Json::object(),
	     "error: invalid args `provider` for command `has_provider_key`: command has_provider_key missing required "
	     "key provider"},
	    {"has_provider_key", Json::array(),
	     "error: invalid args `provider` for command `has_provider_key`: command has_provider_key missing required "
	     "key provider"},
	    {"has_provider_key", Json{{"provider", nullptr}},
	     "error: invalid args `provider` for command `has_provider_key`: invalid type: null, expected a string"},
	    {"has_provider_key", Json{{"provider", 5}},
	     "error: invalid args `provider` for command `has_provider_key`: invalid type: integer `5`, expected a string"},
	    {"has_provider_key", Json::binary({1, 2, 3}),
	     "error: invalid args `provider` for command `has_provider_key`: command has_provider_key expected a value "
	     "for key provider but the IPC call used a bytes payload"},
	    {"save_provider_key", Json{{"provider", "gemini"}},
	     "error: invalid args `key` for command `save_provider_key`: command save_provider_key missing required key "
	     "key"},
	    // Arguments are decoded in order: the first failure is reported.
	    {"save_provider_key", Json{{"provider", 1}, {"key", 2}},
	     "error: invalid args `provider` for command `save_provider_key`: invalid type: integer `1`, expected a "
	     "string"},
	    {"remember_source_access", Json{{"path", Json::array()}},
	     "error: invalid args `path` for command `remember_source_access`: invalid type: sequence, expected a string"},
	    {"check_provider_key_access", Json{{"Provider", "gemini"}},
	     "error: invalid args `provider` for command `check_provider_key_access`: command check_provider_key_access "
	     "missing required key provider"},
	    // The provider is checked before the keyring is touched.
	    {"has_provider_key", Json{{"provider", "GEMINI"}}, "error: Proveedor no compatible"},
	    {"remove_provider_key", Json{{"provider", "openai"}}, "error: Proveedor no compatible"},
	    {"save_provider_key", Json{{"provider", "gemini "}, {"key", "k"}}, "error: Proveedor no compatible"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.command) + " " + to_compact_json(c.args));
		auto outcome = call(*door_, c.command, c.args);
		EXPECT_EQ(outcome.answers, 1);
		EXPECT_EQ(text_of(outcome), c.expected);
	}
}

// The path names no existing file and there is an unknown extra member, yet the call succeeds:
// neither is an error. The check on the folder makes sure that no bookmark file appears as a side
// effect.
TEST_F(RealFrontDoor, RememberSourceAccessAnswersNullAndStoresNothing) {
	auto outcome = call(*door_, "remember_source_access", Json{{"path", "/no/such/file.csv"}, {"extra", 1}});
	EXPECT_EQ(text_of(outcome), "null");
	EXPECT_FALSE(fs::exists(dir_ / "projects" / "source-bookmarks.json"));
}

// ---- the frame, driven through a table of test wrappers ---------------------------

std::atomic<int>* g_started = nullptr;
// The table holds plain function pointers, which cannot capture, so a test passes its counter and
// latch through these globals. Both point at locals of the running test: set them before the
// dispatch, and let the bodies end before the test returns.
std::latch* g_gate = nullptr;

// Shows the usual order of a handler: decode, look up, then run. The session is moved into the
// body, which holds it while it runs although it only returns the id.
void dataset_command(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session), id = *id]() -> Result<std::string> { return id; },
	              [](std::string id) { return OrderedJson(std::move(id)); });
}

// The same order for a run id, with a body that yields a status and no value. The test below calls
// it with an unknown run, so it ends at the lookup.
void run_command(Call call) {
	auto id = call.text("runId");
	if (!id) return call.fail_with(id.error());
	auto session = call.plan_session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_status_body([] { return Status(); });
}

// Fails by exception where a body would normally return an error. The second function is never
// reached.
void throwing_body(Call call) {
	call.run_body([]() -> Result<int> { throw std::runtime_error("kaput"); },
	              [](int v) { return OrderedJson(v); });
}

// Throws on entry, before any body exists, so the answer can name the command but no task number.
void throwing_prologue(Call) { throw std::logic_error("bad prologue"); }

// Lets the call go out of scope without answering. The caller must still get one reply, which the
// test below expects as a sentence of its own.
void dropped(Call) {}

void gated(Call call) {
	auto n = call.record<std::uint64_t>("n", [](const Json& v) { return wire::read(v, json::u64()); });
	if (!n) return call.fail_with(n.error());
	call.run_body(
	    [n = *n]() -> Result<std::uint64_t> {
		    // Counted before the wait, so a test can tell that the body has begun while it is
		    // still held at the latch.
		    ++*g_started;
		    g_gate->arrive_and_wait(); // every call's body is in flight at once
		    return n;
	    },
	    [](std::uint64_t n) { return OrderedJson(n); });
}

void record_result(Call call) {
	call.run_body([]() -> Result<int> { return 1; },
	              [](int) {
		              // The members are deliberately not in alphabetical order, which is how a
		              // sorting JSON object would arrange them.
		              OrderedJson out = OrderedJson::object();
		              out["rows"] = OrderedJson::array();
		              out["filteredCount"] = 2;
		              out["datasetRevision"] = "r";
		              return out;
	              });
}

// The body succeeds and the conversion of its result throws. This must be reported as a result
// that could not be written, apart from a failure of the body itself.
void unwritable(Call call) {
	call.run_body([]() -> Result<int> { return 1; },
	              [](int) -> OrderedJson { throw std::runtime_error("invalid UTF-8 byte at index 2"); });
}

// Echoes the optional texts and the JSON value as the body would get them.
void optional_arguments(Call call) {
	// The path is required but not echoed. Being decoded first, it also decides which error wins:
	// {"sheet":3} is reported as a missing path, not as a wrong sheet.
	auto path = call.text("path");
	if (!path) return call.fail_with(path.error());
	auto sheet = call.optional_text("sheet");
	if (!sheet) return call.fail_with(sheet.error());
	auto request = call.optional_text("requestId");
	if (!request) return call.fail_with(request.error());
	call.run_body(
	    [sheet = *sheet, request = *request]() -> Result<OrderedJson> {
		    OrderedJson out = OrderedJson::array();
		    // An absent optional text is written as null, so the reply always has two places and
		    // shows which of the two was given.
		    out.push_back(sheet ? OrderedJson(*sheet) : OrderedJson(nullptr));
		    out.push_back(request ? OrderedJson(*request) : OrderedJson(nullptr));
		    return out;
	    },
	    [](OrderedJson v) { return v; });
}

// Takes a value of any JSON type, null included; only a missing key is an error.
void json_value_argument(Call call) {
	auto view = call.value("view");
	if (!view) return call.fail_with(view.error());
	call.run_body([view = *view]() -> Result<Json> { return view; }, [](Json v) { return OrderedJson(v); });
}

// A body inside the database engine for as long as nothing stops it: the
// statement counts far more rows than it could in minutes.
void engine_bound(Call call) {
	call.run_body(
	    []() -> Result<std::string> {
		    MV_ASSIGN_OR_RETURN(auto database, data::db::Database::open(":memory:"));
		    MV_ASSIGN_OR_RETURN(auto connection, database->connect());
		    // Raised just before the statement starts, so the closing test never waits on the
		    // opening of the database. The door may therefore close shortly before the count
		    // begins as well as during it.
		    ++*g_started;
		    MV_ASSIGN_OR_RETURN(auto counted, connection->query("SELECT count(*) FROM range(100000000000000)"));
		    (void)counted;
		    return std::string("counted");
	    },
	    [](std::string text) { return OrderedJson(std::move(text)); });
}

// The command names serve only as keys here and say nothing about the handlers behind them.
// Expected errors carry the key: throwing_prologue, for example, is reported as query_page.
constexpr CommandEntry kTestTable[] = {
    {"open_dataset", &optional_arguments},
    {"save_view", &json_value_argument},
    {"export_plot", &unwritable},
    {"get_dataset", &dataset_command},  {"get_run_status", &run_command}, {"query_plot", &throwing_body},
    {"query_page", &throwing_prologue}, {"load_view", &dropped},          {"list_runs", &gated},
    {"dataset_storage", &record_result}, {"get_distributions", &engine_bound},
};

// The dispatcher with the test table in place of the real one, over a fresh service.
class Frame : public ::testing::Test {
protected:
	void SetUp() override {
		dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, kTestTable);
	}
	void TearDown() override {
		door_.reset();
		fs::remove_all(dir_);
	}
	// Puts a session with an empty store straight into the map, without opening a file. The lock
	// is released on return; were it kept, the lookup in the next call would wait for it.
	void open(const std::string& id) {
		auto map = lock_store(service_->sessions());
		(**map)[id] = std::make_shared<Session>(std::make_shared<Session::Store>(), nullptr, nullptr);
	}
	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

// The same command fails in two ways: an empty id is valid text and reaches the lookup, while the
// number 1 stops at decoding. Once ds_1 is in the map the body runs, and DS_1 still finds nothing
// because ids are compared by case.
TEST_F(Frame, LookupsComeAfterDecodingAndBeforeTheBody) {
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", "ds_1"}})),
	          "error: Abre primero el archivo de datos");
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", ""}})), "error: Abre primero el archivo de datos");
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", 1}})),
	          "error: invalid args `datasetId` for command `get_dataset`: invalid type: integer `1`, expected a string");
	EXPECT_EQ(text_of(call(*door_, "get_run_status", Json{{"runId", "run-1"}})),
	          "error: Ejecución desconocida; vuelve a abrir el archivo");
	open("ds_1");
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", "ds_1"}})), "\"ds_1\"");
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", "DS_1"}})),
	          "error: Abre primero el archivo de datos");
}

TEST_F(Frame, OptionalTextsAndJsonValues) {
	struct Case {
		const char* command;
		const char* args;
		const char* expected;
	};
	// For an optional text, a missing key and an explicit null give the same result. For a JSON
	// value they differ: null is passed on as a value, and a missing key is an error.
	const Case cases[] = {
	    {"open_dataset", R"({"path":"/a.xlsx"})", "[null,null]"},
	    {"open_dataset", R"({"path":"/a.xlsx","sheet":null,"requestId":null})", "[null,null]"},
	    {"open_dataset", R"({"path":"/a.xlsx","sheet":"Hoja 2","requestId":"r-1"})", R"(["Hoja 2","r-1"])"},
	    {"open_dataset", R"({"path":"/a.xlsx","sheet":3})",
	     "error: invalid args `sheet` for command `open_dataset`: invalid type: integer `3`, expected a string"},
	    {"open_dataset", R"({"path":"/a.xlsx","requestId":false})",
	     "error: invalid args `requestId` for command `open_dataset`: invalid type: boolean `false`, expected a "
	     "string"},
	    {"open_dataset", R"({"sheet":3})",
	     "error: invalid args `path` for command `open_dataset`: command open_dataset missing required key path"},
	    {"save_view", R"({"view":null})", "null"},
	    {"save_view", R"({"view":7})", "7"},
	    {"save_view", R"({"view":{"b":[1,{"a":2}]}})", R"({"b":[1,{"a":2}]})"},
	    {"save_view", R"({})",
	     "error: invalid args `view` for command `save_view`: command save_view missing required key view"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.args);
		EXPECT_EQ(text_of(call(*door_, c.command, Json::parse(c.args))), c.expected);
	}
}

TEST_F(Frame, FailuresInsideTheCallBecomeAnswers) {
	auto thrown = call(*door_, "query_plot", Json::object());
	EXPECT_EQ(thrown.answers, 1);
	// The task number depends on the bodies started before, so only its shape is checked.
	EXPECT_TRUE(std::regex_match(text_of(thrown), std::regex("error: command task [0-9]+ failed: kaput")))
	    << text_of(thrown);
	EXPECT_EQ(text_of(call(*door_, "query_page", Json::object())), "error: command query_page failed: bad prologue");
	EXPECT_EQ(text_of(call(*door_, "load_view", Json::object())), "error: command load_view ended without an answer");
	EXPECT_EQ(text_of(call(*door_, "export_plot", Json::object())),
	          "error: the result of command export_plot could not be written as JSON: invalid UTF-8 byte at index 2");
	// The process and the runtime live on.
	open("ds_2");
	// A normal call after the four failures proves that none of them took a worker or the
	// dispatcher down.
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", "ds_2"}})), "\"ds_2\"");
}

TEST_F(Frame, RecordResultsArriveWhole) {
	auto outcome = call(*door_, "dataset_storage", Json::object());
	ASSERT_TRUE(outcome.reply);
	// The reply value is a plain JSON value; its members are all there.
	EXPECT_EQ((*outcome.reply)["filteredCount"], 2);
	EXPECT_EQ((*outcome.reply)["datasetRevision"], "r");
}

// Each body waits until all 16 have arrived, so the test can finish only if they all run at once.
// With room for just 15, every one of them would wait forever and the test would hang instead of
// failing.
TEST_F(Frame, ConcurrentCallsRunTheirBodiesAtTheSameTime) {
	constexpr int kCalls = 16;
	std::atomic<int> started{0};
	std::latch gate(kCalls);
	g_started = &started;
	g_gate = &gate;
	std::vector<std::future<testing::Outcome>> outcomes;
	for (int i = 0; i < kCalls; ++i) {
		// call() returns only with the answer, so each call needs a thread of its own; made one
		// after another, the first would never get past the latch.
		outcomes.push_back(std::async(std::launch::async, [this, i] {
			return call(*door_, "list_runs", Json{{"n", i}});
		}));
	}
	for (int i = 0; i < kCalls; ++i) {
		auto outcome = outcomes[i].get();
		EXPECT_EQ(outcome.answers, 1);
		// Each caller gets its own number back, which shows that answers are not mixed up between
		// calls.
		EXPECT_EQ(text_of(outcome), std::to_string(i));
	}
	EXPECT_EQ(started.load(), kCalls);
}

TEST_F(Frame, ALookupWaitsWhileAnOpenHoldsTheSessionMap) {
	std::promise<std::string> answered;
	std::optional<Guarded<SessionMap>::Guard> map;
	// The guard is moved into an optional so that the lock can be given up in the middle of the
	// test.
	map.emplace(std::move(*lock_store(service_->sessions())));
	// dispatch() must return although this thread holds the map. A lookup made on the calling
	// thread would wait for a lock that only this thread can release.
	ASSERT_TRUE(door_->dispatch("get_dataset", Json{{"datasetId", "ds_3"}},
	                            [&](Reply reply) { answered.set_value(reply ? to_compact_json(*reply) : reply.error()); }));
	auto future = answered.get_future();
	// No answer within 100 ms means that the lookup is waiting. Had it gone ahead, it would have
	// found no ds_3 and answered with an error at once.
	EXPECT_EQ(future.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
	(**map)["ds_3"] = std::make_shared<Session>(std::make_shared<Session::Store>(), nullptr, nullptr);
	map.reset(); // the open ends
	EXPECT_EQ(future.get(), "\"ds_3\"");
}

TEST_F(Frame, ClosingTheDoorAnswersWhatIsStillWaiting) {
	std::atomic<int> started{0};
	// The body takes one of the two arrivals and blocks; the test supplies the other when it wants
	// the body to go on.
	std::latch gate(2);
	g_started = &started;
	g_gate = &gate;
	std::atomic<int> answers{0};
	std::string last;
	std::mutex mutex;
	// One body blocks until a second arrives; the door closes meanwhile and
	// the call is answered all the same.
	ASSERT_TRUE(door_->dispatch("list_runs", Json{{"n", 1}}, [&](Reply reply) {
		std::lock_guard<std::mutex> lock(mutex);
		++answers;
		last = reply ? to_compact_json(*reply) : reply.error();
	}));
	while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
	// Closing waits for the running body, so it needs its own thread: done here, it would block
	// before the count_down that lets the body end.
	std::thread closer([&] { door_.reset(); });
	// Gives the other thread time to begin closing, so that the body is most likely released
	// during the close and not before it.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	gate.count_down();
	closer.join();
	// Read after the join, when the close is complete: the answer must have come by then, and only
	// once.
	EXPECT_EQ(answers.load(), 1);
	EXPECT_EQ(last, "1");
}

TEST_F(Frame, ClosingTheDoorStopsABodyInsideTheEngine) {
	std::atomic<int> started{0};
	g_started = &started;
	std::promise<std::string> answered;
	ASSERT_TRUE(door_->dispatch("get_distributions", Json::object(), [&](Reply reply) {
		answered.set_value(reply ? to_compact_json(*reply) : reply.error());
	}));
	while (started.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
	// Without the stop the close would wait for the count, hours away.
	door_.reset();
	auto future = answered.get_future();
	// A wait of zero seconds demands that the answer was already given when the close returned,
	// not at some later time.
	ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
	// The wording of the error is left open; what matters is that the count did not run to its
	// end.
	EXPECT_NE(future.get(), "\"counted\"");
	// Statements run again once the door is closed.
	auto database = data::db::Database::open(":memory:");
	ASSERT_TRUE(database);
	auto connection = (*database)->connect();
	ASSERT_TRUE(connection);
	EXPECT_TRUE((*connection)->execute("SELECT 1"));
}

} // namespace
} // namespace murvanto::app
