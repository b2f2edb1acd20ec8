// The page's first read of a dataset's view after an open forgets the open's
// notice in the dataset's store and then in the engine's store. A resume of
// a paused run holds the engine's store lock while it reads the dataset (is
// it still the data the run was planned over?). Met at those two points, the
// read and the resume must both go on: the read lets the dataset go before
// it asks for the engine's lock.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "app/testing/enrichment_door.hpp"
#include "app/testing/test_calls.hpp"
#include "common/crash_points.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

using enrichment::testing::FakeReply;
using enrichment::testing::SeenRequest;
using testing::call;

// Bounds that only end a wait that would never end: no load comes near them.
constexpr auto kBound = std::chrono::seconds(60);

FakeReply hello(const SeenRequest&) {
	return FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"hi\"}"}]}}]})"};
}

class NoticeBesideRun : public testing::EnrichmentDoor {
protected:
	void SetUp() override {
		make_folder("mv-notice-run-", "people.csv");
		gemini_.reply_by(hello);
		start();
	}

	void TearDown() override {
		set_crash_point_hook(nullptr);
		if (stuck_) {
			// Bodies that never end would hold the front door's end for good:
			// the failure is reported and the door is left to the process's end.
			(void)door_.release();
			sessions_.clear();
			service_.reset();
			return;
		}
		EnrichmentDoor::TearDown();
	}

	// Opens the file as the page does, up to the open's answer: the read of
	// the view that forgets the notice has not come yet.
	std::shared_ptr<Session> open_unread(std::string& id) {
		id = ok("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}}).at("id").get<std::string>();
		auto session = service_->session(id);
		EXPECT_TRUE(session);
		if (!session) return nullptr;
		(*session)->engine()->credentials =
		    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
		sessions_.push_back(*session);
		return *session;
	}

	bool stuck_ = false;
};

TEST_F(NoticeBesideRun, TheFirstReadOfTheViewAndAResumeBothGoOn) {
	struct Case {
		const char* run;
		bool started; // paused after its first answer, or before it ever started
	};
	const Case cases[] = {{"paused before it started", false}, {"paused after an answer", true}};
	int file = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.run);
		// A file of its own: an open of a file already open says no notice.
		csv_ = dir_ / ("people-" + std::to_string(++file) + ".csv");
		std::ofstream(csv_, std::ios::trunc) << "name\nana\nbea\ncid\n";
		std::string id;
		std::shared_ptr<Session> session = open_unread(id);
		ASSERT_TRUE(session);
		ok("save_enrichment", {{"datasetId", id}, {"definition", definition()}});
		const std::string run = plan_all(id, 1).at("id").get<std::string>();
		if (c.started) {
			std::promise<void> release;
			std::shared_future<void> held = release.get_future().share();
			gemini_.reply_by([held](const SeenRequest& request) {
				FakeReply reply = hello(request);
				reply.hold = held;
				return reply;
			});
			ok("start_run", {{"planId", run}});
			for (int i = 0; i < 2400 && gemini_.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
			ok("pause_run", {{"runId", run}});
			release.set_value();
			wait_idle(session);
			gemini_.reply_by(hello);
		} else {
			ok("pause_run", {{"runId", run}});
		}
		ASSERT_EQ(ok("get_run_status", {{"runId", run}}).at("state"), "paused");

		// The read stops right after the dataset's part of the notice is
		// forgotten, and the resume starts then.
		std::promise<void> reached;
		std::promise<void> go;
		std::shared_future<void> going = go.get_future().share();
		set_crash_point_hook([&reached, going, done = false](std::string_view point) mutable {
			if (point != "shown notice forgotten" || done) return;
			done = true;
			reached.set_value();
			(void)going.wait_for(kBound);
		});
		testing::Outcome read;
		std::thread reader([&] { read = call(*door_, "load_view", {{"datasetId", id}}, kBound * 2); });
		const bool at_point = reached.get_future().wait_for(kBound) == std::future_status::ready;
		testing::Outcome resumed;
		std::thread resumer;
		if (at_point) {
			resumer = std::thread([&] { resumed = call(*door_, "resume_run", {{"runId", run}}, kBound * 2); });
			// The resume holds the engine's store lock (nothing else asks for
			// it now) and goes on to read the dataset.
			for (int i = 0; i < 60000 && session->engine()->store.try_lock(); ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		go.set_value();
		reader.join();
		if (resumer.joinable()) resumer.join();
		set_crash_point_hook(nullptr);
		ASSERT_TRUE(at_point) << "the read never forgot the notice";
		stuck_ = !read.answered || !resumed.answered;
		ASSERT_TRUE(read.answered) << "the read of the view never answered";
		ASSERT_TRUE(resumed.answered) << "the resume never answered";
		EXPECT_TRUE(read.reply) << testing::text_of(read);
		EXPECT_TRUE(resumed.reply) << testing::text_of(resumed);
		const Json done = wait_for(run, "completed");
		wait_idle(session);
		EXPECT_EQ(done, (Json{{"id", run}, {"state", "completed"}, {"succeeded", 3}, {"failed", 0}, {"pending", 0},
		                      {"error", nullptr}}));
	}
}

} // namespace
} // namespace murvanto::app
