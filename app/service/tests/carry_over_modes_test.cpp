// The carry-over of a file edited while a run that asks answered cells again
// ("regenerate") had not reached them all, through the front door: the
// notice counts as outdated only the answers whose rows the edit changed,
// never the cells the run was still to ask, which stay pending and are asked
// by the run (or the next plan) as before.
#include "app/frame/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/enrichment_door.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

using enrichment::testing::FakeReply;
using enrichment::testing::SeenRequest;

// The asked row's name in the answer, so a value shown on another row after
// the edit would be seen; the second round of answers says so.
FakeReply greeting(const SeenRequest& request, const std::vector<std::string>& names, const std::string& round) {
	std::string value = "?";
	for (const auto& name : names) {
		if (request.body.find("\\\"" + name + "\\\"") != std::string::npos) value = round + name;
	}
	return FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\")" + value +
	                          R"(\"}"}]}}]})"};
}

class CarryOverModes : public testing::EnrichmentDoor {
protected:
	void SetUp() override {
		make_folder("mv-carry-modes-", "crew.csv");
		start();
	}
	void write(const std::string& text) { std::ofstream(csv_, std::ios::trunc) << text; }
	Json plan_regenerate(const std::string& dataset) {
		Json request = {{"datasetId", dataset},
		                {"scope", {{"kind", "all"}, {"enrichmentIds", {"greet"}}}},
		                {"mode", "regenerate"},
		                {"includePrerequisites", false},
		                {"includeDependents", false},
		                {"concurrency", 1}};
		return ok("plan_run", {{"request", request}});
	}
};

// Ten answered rows asked again one at a time; the run stops (paused or
// cancelled) while row 4 is asked, once with row 2's call failing. Then row 1
// (answered again) and row 8 (not reached) are edited. Only the answers the
// run gave are counted, row 1's as outdated; the cells the run had not
// reached, or whose call failed, are pending, row 8 among them.
TEST_F(CarryOverModes, TheRunsUnreachedCellsAreNotCountedAsOutdated) {
	struct Case {
		const char* stop;  // the command that stops the run
		const char* state; // the run's state afterwards
		// The notice's counts, and the first row the run left unanswered: a
		// cancel drops the answer of the call still out (row 4), a pause keeps it.
		const char* counts;
		size_t reached;
		// A row whose call fails once (its earlier answer still stored), if any.
		std::optional<size_t> failing;
	};
	const Case cases[] = {
	    {"pause_run", "paused", "5 celdas con su historial: 4 siguen respondidas, 1 quedó desactualizada", 5, {}},
	    {"cancel_run", "cancelled", "4 celdas con su historial: 3 siguen respondidas, 1 quedó desactualizada", 4, {}},
	    {"pause_run", "paused", "4 celdas con su historial: 3 siguen respondidas, 1 quedó desactualizada", 5, 2},
	};
	for (const Case& c : cases) {
		const std::string name = std::string(c.stop) + (c.failing ? "-failing" : "");
		SCOPED_TRACE(name);
		csv_ = dir_ / (name + ".csv");
		std::vector<std::string> names;
		std::string text = "name\n";
		for (int row = 0; row < 10; ++row) {
			names.push_back("r" + std::to_string(row));
			text += names.back() + "\n";
		}
		names.push_back("s1");
		names.push_back("s8");
		write(text);
		gemini_.reply_by([names](const SeenRequest& request) { return greeting(request, names, "hi "); });
		const size_t before = gemini_.requests().size();
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
		const std::string first = plan_all(old_id).at("id").get<std::string>();
		ok("start_run", {{"planId", first}});
		ASSERT_EQ(wait_for(first, "completed").at("succeeded"), 10);
		wait_idle(sessions_.back());

		std::promise<void> release;
		std::shared_future<void> held = release.get_future().share();
		auto failed_once = std::make_shared<std::atomic<bool>>(false);
		const std::string failing = c.failing ? "\\\"r" + std::to_string(*c.failing) + "\\\"" : "";
		gemini_.reply_by([names, held, failing, failed_once](const SeenRequest& request) {
			FakeReply reply = greeting(request, names, "hey ");
			if (request.body.find("\\\"r4\\\"") != std::string::npos) reply.hold = held;
			if (!failing.empty() && request.body.find(failing) != std::string::npos && !failed_once->exchange(true))
				reply = FakeReply{400, R"({"error":"no"})"};
			return reply;
		});
		const std::string again = plan_regenerate(old_id).at("id").get<std::string>();
		ok("start_run", {{"planId", again}});
		for (int i = 0; i < 400 && gemini_.requests().size() - before < 15; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
		ASSERT_EQ(gemini_.requests().size() - before, 15u);
		ok(c.stop, {{"runId", again}});
		release.set_value();
		wait_idle(sessions_.back());
		ASSERT_EQ(ok("get_run_status", {{"runId", again}}).at("state"), c.state);

		std::string edited = text;
		edited.replace(edited.find("r1\n"), 3, "s1\n");
		edited.replace(edited.find("r8\n"), 3, "s8\n");
		write(edited);
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		const std::string notice = reopened.value("notice", "");
		EXPECT_NE(notice.find("1 enriquecimiento y " + std::string(c.counts) + " y 0 quedaron bloqueadas"),
		          std::string::npos)
		    << notice;
		Json carried = cells(id, 10);
		for (size_t row = 0; row < 10; ++row)
			EXPECT_EQ(carried[row].at("state"),
			          row == 1 ? "stale" : row < c.reached && row != c.failing ? "succeeded" : "pending")
			    << "row " << row;
		// The calls still owed are the same: the outdated answer, the failed
		// call and the cells never reached.
		const size_t owed = 11 - c.reached + (c.failing ? 1 : 0);
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), owed);
		if (std::string(c.state) == "paused") {
			EXPECT_EQ(ok("resume_run", {{"runId", again}}), Json(nullptr));
			EXPECT_EQ(wait_for(again, "completed").at("succeeded"), 10);
			wait_idle(sessions_.back());
			EXPECT_EQ(gemini_.requests().size() - before, 15 + owed);
			Json done = cells(id, 10);
			for (size_t row = 0; row < 10; ++row) {
				const std::string name = row == 1 ? "s1" : row == 8 ? "s8" : names[row];
				EXPECT_EQ(done[row].at("value"), "hey " + name) << "row " << row;
			}
		}
	}
}

} // namespace
} // namespace murvanto::app
