// Stores released while idle or beyond the count of open stores, and
// reopened on their next use: every command answers as before.
#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// Checks that releasing a dataset's store cannot be noticed in what the commands answer. Tests
// record a dataset's answers, have its store released by the count limit, by idle time or by hand,
// and compare the answers text by text after the next use. The session stays registered while its
// store is closed, so the id stays valid throughout. Idle time is mostly tested by passing a later
// moment to release_idle; only the sweep test waits in real time. The files are computed from a
// row count and a seed, so each run has the same data.
std::string csv_text(int rows, int seed) {
	std::string text = "id,score,city\n";
	const char* cities[] = {"Lima", "Quito", "Cusco"};
	for (int i = 1; i <= rows; ++i) {
		// With seed 0, row 3 gives 111 % 101 = 10 and city index 0: "3,10,Lima".
		text += std::to_string(i) + "," + std::to_string((i * 37 + seed) % 101) + "," + cities[(i + seed) % 3] + "\n";
	}
	return text;
}

class ReleasedStores : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-released-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		// The files have 40, 41 and 42 rows and different seeds, so an answer from the wrong
		// dataset would not match.
		for (int i = 0; i < 3; ++i) std::ofstream(file(i)) << csv_text(40 + i, i);
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	fs::path file(int i) const { return dir_ / ("set-" + std::to_string(i) + ".csv"); }
	std::string answer(const std::string& command, Json args) { return text_of(call(*door_, command, std::move(args))); }
	std::string open(int i) {
		auto outcome = call(*door_, "open_dataset", Json{{"path", file(i).string()}});
		EXPECT_TRUE(outcome.reply) << text_of(outcome);
		return outcome.reply ? (*outcome.reply)["id"].get<std::string>() : "";
	}
	// A view with a filter, a sort, a column order and a width, so that load_view has saved
	// content to bring back.
	static Json view() {
		return Json::parse(R"({"formatVersion":1,"filters":[{"kind":"numeric","column":"score","min":20}],
		    "sorting":[{"id":"city","desc":true}],"columns":{"order":["city","id","score"],"widths":{"city":90}},
		    "variablePanel":{"open":true}})");
	}
	// Every read a dataset answers: pages (plain, filtered and sorted),
	// distributions (all rows and filtered), the saved view, the description.
	std::vector<std::string> answers(const std::string& id) {
		const Json filters = Json::array({{{"kind", "categorical"}, {"column", "city"}, {"selected", {"Lima"}}}});
		// The id settles equal scores, so the order is fixed and pages can be compared as text.
		const Json sorting = Json::array({{{"id", "score"}, {"desc", true}}, {{"id", "id"}, {"desc", false}}});
		auto page = [&](Json f, Json s, int offset) {
			return Json{{"request",
			             {{"datasetId", id},
			              {"columns", {"id", "score", "city"}},
			              {"filters", std::move(f)},
			              {"sorting", std::move(s)},
			              {"offset", offset},
			              {"limit", 7}}}};
		};
		auto distributions = [&](Json f) {
			return Json{{"request", {{"datasetId", id}, {"columns", {"score", "city"}}, {"filters", std::move(f)}}}};
		};
		// The calls run in the order written, so two results compare item by item. In set 0, 13
		// rows are Lima; skipping 2 still leaves enough for a full page of 7.
		return {answer("query_page", page(Json::array(), Json::array(), 3)),
		        answer("query_page", page(filters, sorting, 2)),
		        answer("get_distributions", distributions(Json::array())),
		        answer("get_distributions", distributions(filters)),
		        answer("load_view", Json{{"datasetId", id}}),
		        answer("get_dataset", Json{{"datasetId", id}}),
		        source_bytes(id)};
	}
	// The recorded source size; the cache's size on disk is measured anew at
	// every call and changes whenever the database checkpoints (a close does).
	std::string source_bytes(const std::string& id) {
		auto outcome = call(*door_, "dataset_storage", Json{{"datasetId", id}});
		// An error comes back as its text, so it takes part in the comparison instead of ending
		// the test.
		if (!outcome.reply) return text_of(outcome);
		EXPECT_GT((*outcome.reply)["cacheBytes"].get<std::uint64_t>(), 0u);
		return to_compact_json((*outcome.reply)["sourceBytes"]);
	}
	// Asks the slot directly, not through a command, because a command could reopen the store and
	// change what is being asked.
	bool is_open(const std::string& id) { return (*service_->session(id))->store()->is_open(); }

	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(ReleasedStores, TheDefaultsAreEightStoresAndTenMinutes) {
	EXPECT_EQ(service_->stores().limits().max_open, 8u);
	// The idle test below counts on these ten minutes with its 9, 10 and 11.
	EXPECT_EQ(service_->stores().limits().idle, std::chrono::minutes(10));
}

TEST_F(ReleasedStores, BeyondTheCountTheLeastRecentlyUsedIsReleasedAndAnswersAsBefore) {
	// An idle limit of one hour leaves the count of two as the only reason for a release here.
	service_->stores().set_limits({2, std::chrono::hours(1)});
	const std::string a = open(0);
	// Eight characters are just the start of a successful answer; the path after it differs
	// between runs.
	ASSERT_EQ(text_of(call(*door_, "save_view", Json{{"datasetId", a}, {"view", view()}})).substr(0, 8), "{\"path\":");
	const auto before = answers(a);
	// Without this, two equal errors, before and after the release, would pass as equal answers.
	for (const auto& text : before) EXPECT_EQ(text.rfind("error", 0), std::string::npos) << text;
	const std::string b = open(1);
	const auto b_before = answers(b);
	// Two open stores are exactly at the limit, so nothing has been released yet.
	EXPECT_EQ(service_->stores().open_count(), 2u);

	// A third dataset: the least recently used (a) goes.
	const std::string c = open(2);
	EXPECT_FALSE(is_open(a));
	EXPECT_TRUE(is_open(b));
	EXPECT_TRUE(is_open(c));
	EXPECT_EQ(service_->stores().open_count(), 2u);

	// Its next use reopens it (and releases b, now the least recent).
	EXPECT_EQ(answers(a), before);
	// Reading a brought the count to three. c was opened after b was last read, so b is the one to
	// go.
	EXPECT_TRUE(is_open(a));
	EXPECT_FALSE(is_open(b));
	// Reopening b pushes out c in turn, since a was used after it. That is why c is a released
	// dataset when its file is opened again below.
	EXPECT_EQ(answers(b), b_before);
	EXPECT_EQ(service_->stores().open_count(), 2u);
	// Opening a released dataset's file again reuses its session.
	EXPECT_EQ(open(2), c);
	EXPECT_EQ(open(0), a);
}

TEST_F(ReleasedStores, IdleStoresAreReleasedButNotOneInUse) {
	const std::string a = open(0);
	const std::string b = open(1);
	ASSERT_EQ(text_of(call(*door_, "save_view", Json{{"datasetId", b}, {"view", view()}})).substr(0, 8), "{\"path\":");
	const auto a_before = answers(a);
	const auto b_before = answers(b);
	{
		// A command working on a holds its store: that one stays.
		auto session = *service_->session(a);
		// Held until the block ends; release_idle passes over a store whose lock is taken instead
		// of waiting for it.
		auto held = lock_store(*session->store());
		ASSERT_TRUE(held);
		// Eleven minutes ahead, both stores are past the limit, so the lock is the only thing that
		// keeps a open.
		service_->stores().release_idle(StoreSlot::Clock::now() + std::chrono::minutes(11));
		EXPECT_TRUE(is_open(a));
		EXPECT_FALSE(is_open(b));
	}
	// Not yet idle for ten minutes: nothing goes.
	service_->stores().release_idle(StoreSlot::Clock::now() + std::chrono::minutes(9));
	EXPECT_TRUE(is_open(a));
	// The last use of a lies no later than now, so ten minutes ahead its idle time has reached the
	// limit.
	service_->stores().release_idle(StoreSlot::Clock::now() + std::chrono::minutes(10));
	EXPECT_FALSE(is_open(a));
	EXPECT_EQ(answers(b), b_before);
	EXPECT_EQ(answers(a), a_before);
}

TEST_F(ReleasedStores, TheSweepReleasesIdleStoresOnItsOwn) {
	const std::string a = open(0);
	// The short limit leaves the release to the background sweep; the test never calls
	// release_idle.
	service_->stores().set_limits({8, std::chrono::milliseconds(40)});
	// Ends as soon as the store closes. The bound of 30000 waits of 10 ms, five minutes, only
	// matters when the sweep never comes.
	for (int i = 0; i < 30000 && is_open(a); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_FALSE(is_open(a));
	EXPECT_EQ(answer("get_dataset", Json{{"datasetId", a}}).rfind("{\"id\":", 0), 0u);
}

TEST_F(ReleasedStores, TheEngineReachesTheReopenedStore) {
	const std::string a = open(0);
	auto session = *service_->session(a);
	// Taken before the release and used again after it: the adapter has to find the store anew at
	// each call, since one kept from before would be closed.
	auto& data = *session->engine()->data;
	const auto revision = data.dataset_revision();
	ASSERT_TRUE(revision) << revision.error().message;
	// Rows count from zero, so ":3" is id 4, with score 148 % 101 = 47 and city Quito.
	const auto inputs = data.read_inputs(a + ":3", {"score", "city"});
	ASSERT_TRUE(inputs) << inputs.error().message;
	service_->stores().release_idle(StoreSlot::Clock::now() + std::chrono::hours(1));
	// The reads below prove a reopening only if the store is really closed here.
	ASSERT_FALSE(session->store()->is_open());
	EXPECT_EQ(data.dataset_revision(), revision);
	auto again = data.read_inputs(a + ":3", {"score", "city"});
	ASSERT_TRUE(again) << again.error().message;
	EXPECT_EQ(again->values, inputs->values);
	EXPECT_TRUE(session->store()->is_open());
}

TEST_F(ReleasedStores, AReleasedStaleSessionAnswersAsAnOpenStaleOne) {
	// Two sessions made stale the same way, one open and one released.
	const std::string a = open(0);
	const std::string b = open(1);
	// Keeps the sweep and the count from closing a, so that b, released by hand, is the only
	// difference between the two.
	service_->stores().set_limits({8, std::chrono::hours(1)});
	// Both sizes are taken before the files grow, to be compared after.
	const auto a_storage = source_bytes(a);
	const auto b_storage = source_bytes(b);
	(*service_->session(b))->store()->try_release();
	ASSERT_FALSE(is_open(b));
	std::ofstream(file(0), std::ios::app) << "99,1,Lima\n";
	std::ofstream(file(1), std::ios::app) << "99,1,Lima\n";

	const std::string changed = "error: Source changed; reopen the file to create a new dataset revision";
	for (const auto& id : {a, b}) {
		const Json page = {{"request",
		                    {{"datasetId", id},
		                     {"columns", {"id"}},
		                     {"filters", Json::array()},
		                     {"sorting", Json::array()},
		                     {"offset", 0},
		                     {"limit", 5}}}};
		EXPECT_EQ(answer("query_page", page), changed) << id;
		EXPECT_EQ(answer("load_view", Json{{"datasetId", id}}), changed) << id;
		// The description is still given for a stale session; only reads of its rows and its view
		// are refused.
		auto described = call(*door_, "get_dataset", Json{{"datasetId", id}});
		ASSERT_TRUE(described.reply) << text_of(described);
		EXPECT_EQ((*described.reply)["id"], id);
	}
	// Each file is now ten bytes longer, yet the answer stays the same: it is the size recorded at
	// the open, not the present one.
	EXPECT_EQ(source_bytes(a), a_storage);
	EXPECT_EQ(source_bytes(b), b_storage);
	EXPECT_FALSE(is_open(b)); // a changed source is never reopened

	// The changed file opens into a new session; the stale one keeps its id.
	const std::string renewed = open(1);
	EXPECT_NE(renewed, b);
	// The new session matches the file as it is now, so opening it again reuses that session
	// instead of adding a third.
	EXPECT_EQ(open(1), renewed);
	EXPECT_FALSE(is_open(b));
}

} // namespace
} // namespace murvanto::app
