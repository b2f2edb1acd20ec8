// The carry-over of a file edited while a run that asks answered cells again
// ("regenerate") had not reached them all, through the front door: the cells
// the run was still to ask hold the answers they were given before, which
// count as every answer does: still answered where the edit left their rows
// alone, outdated where it changed them. Only the outdated cells and those
// without an answer are asked again.
#include "app/frame/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
	// A Regenerate run over `dataset` stopped with `stop` once the fake has
	// seen `sent` calls since `before`, the last of them, the one asking
	// `held_row`, still out; `run`, when given, is told the run's id.
	void stop_regenerate_while_asked(const std::string& dataset, const std::vector<std::string>& names,
	                                 const std::string& held_row, size_t before, size_t sent, const char* stop,
	                                 std::string* run = nullptr) {
		std::promise<void> release;
		std::shared_future<void> held = release.get_future().share();
		const std::string held_name = "\\\"r" + held_row + "\\\"";
		gemini_.reply_by([names, held, held_name](const SeenRequest& request) {
			FakeReply reply = greeting(request, names, "hey ");
			if (request.body.find(held_name) != std::string::npos) reply.hold = held;
			return reply;
		});
		const std::string again = plan_regenerate(dataset).at("id").get<std::string>();
		ok("start_run", {{"planId", again}});
		if (run) *run = again;
		for (int i = 0; i < 24000 && gemini_.requests().size() - before < sent; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(25));
		const size_t seen = gemini_.requests().size() - before;
		ok(stop, {{"runId", again}});
		release.set_value();
		wait_idle(sessions_.back());
		ASSERT_EQ(seen, sent);
	}
	// The file `text` with row `row`'s name written as `renamed`.
	void write_renamed(std::string text, int row, const std::string& renamed) {
		const std::string line = "\nr" + std::to_string(row) + "\n";
		text.replace(text.find(line), line.size(), "\n" + renamed + "\n");
		write(text);
	}
};

// Ten answered rows asked again one at a time; the run stops (paused or
// cancelled) while row 4 is asked, once with row 2's call failing. Then row 1
// (answered again) and row 8 (not reached) are edited. Every answer counts,
// whichever run gave it: rows 1 and 8 are outdated, the others still
// answered, but for the row whose call failed, which is pending.
TEST_F(CarryOverModes, TheRunsUnreachedCellsAreNotCountedAsOutdated) {
	struct Case {
		const char* stop;  // the command that stops the run
		const char* state; // the run's state afterwards
		// The notice's counts, and the first row the run did not answer again:
		// a cancel drops the answer of the call still out (row 4), a pause
		// keeps it.
		const char* counts;
		size_t reached;
		// A row whose call fails once (its earlier answer still stored), if any.
		std::optional<size_t> failing;
	};
	const Case cases[] = {
	    {"pause_run", "paused", "10 celdas con su historial: 8 siguen respondidas, 2 quedaron desactualizadas", 5, {}},
	    {"cancel_run", "cancelled", "10 celdas con su historial: 8 siguen respondidas, 2 quedaron desactualizadas", 4,
	     {}},
	    {"pause_run", "paused", "9 celdas con su historial: 7 siguen respondidas, 2 quedaron desactualizadas", 5, 2},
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
			EXPECT_EQ(carried[row].at("state"), row == 1 || row == 8 ? "stale" : row == c.failing ? "pending" : "succeeded")
			    << "row " << row;
		// The calls still owed: the two outdated answers and the failed call.
		const size_t owed = 2 + (c.failing ? 1 : 0);
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), owed);
		if (std::string(c.state) == "paused") {
			EXPECT_EQ(ok("resume_run", {{"runId", again}}), Json(nullptr));
			EXPECT_EQ(wait_for(again, "completed").at("succeeded"), 10);
			wait_idle(sessions_.back());
			EXPECT_EQ(gemini_.requests().size() - before, 15 + owed);
			// The rows the run had not reached keep the answers they had.
			Json done = cells(id, 10);
			for (size_t row = 0; row < 10; ++row) {
				const std::string name = row == 1 ? "s1" : row == 8 ? "s8" : names[row];
				const bool asked = row == 1 || row == 8 || row < c.reached || row == c.failing;
				EXPECT_EQ(done[row].at("value"), (asked ? "hey " : "hi ") + name) << "row " << row;
			}
		}
	}
}

// Sixty answered rows asked again one at a time, the run paused while its
// 21st call is out (or cancelled while its 6th is), then one row edited:
// every other row still holds its answer, whether the run had reached it or
// not, and the next plan asks for the edited row only.
TEST_F(CarryOverModes, AnEditAfterAStoppedRegenerateRunKeepsTheAnswersItHadNotReached) {
	struct Case {
		const char* stop;
		size_t sent; // the calls the run has sent when it stops, the last still out
		int edited;  // the row the edit changes
	};
	const Case cases[] = {{"pause_run", 21, 40}, {"cancel_run", 6, 40}, {"pause_run", 21, 3}, {"cancel_run", 6, 59}};
	constexpr int kRows = 60;
	// A plan asks its rows in the order of their identities' text (0, 1, 10, 11, ...).
	std::vector<std::string> asked;
	for (int row = 0; row < kRows; ++row) asked.push_back(std::to_string(row));
	std::sort(asked.begin(), asked.end());
	for (const Case& c : cases) {
		const std::string name = std::string(c.stop) + "-" + std::to_string(c.edited);
		SCOPED_TRACE(name);
		csv_ = dir_ / (name + ".csv");
		std::vector<std::string> names;
		std::string text = "name\n";
		for (int row = 0; row < kRows; ++row) {
			names.push_back("r" + std::to_string(row));
			text += names.back() + "\n";
		}
		const std::string renamed = "s" + std::to_string(c.edited);
		names.push_back(renamed);
		write(text);
		gemini_.reply_by([names](const SeenRequest& request) { return greeting(request, names, "hi "); });
		const size_t before = gemini_.requests().size();
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
		const std::string first = plan_all(old_id).at("id").get<std::string>();
		ok("start_run", {{"planId", first}});
		ASSERT_EQ(wait_for(first, "completed").at("succeeded"), kRows);
		wait_idle(sessions_.back());

		stop_regenerate_while_asked(old_id, names, asked[c.sent - 1], before, kRows + c.sent, c.stop);
		if (HasFatalFailure()) return;

		write_renamed(text, c.edited, renamed);
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		const std::string notice = reopened.value("notice", "");
		EXPECT_NE(notice.find("60 celdas con su historial: 59 siguen respondidas, 1 quedó desactualizada y 0 "
		                      "quedaron bloqueadas"),
		          std::string::npos)
		    << notice;
		Json carried = cells(id, kRows);
		for (int row = 0; row < kRows; ++row)
			EXPECT_EQ(carried[row].at("state"), row == c.edited ? "stale" : "succeeded") << "row " << row;
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), 1);
	}
}

// Sixty rows answered but one, whose call failed (its first call, or the
// call of a run that asked every answered cell again); a run that asks every
// cell again stopped (paused or cancelled) before it reached that cell, or
// after it asked it again; then one other row edited. The cell whose last
// answer was an error is asked again unless the stopped run had answered it,
// the edited row is asked again, and every other row keeps its answer.
TEST_F(CarryOverModes, AnEditAfterAStoppedRegenerateRunAsksAgainTheCellWhoseAnswerWasAnError) {
	struct Case {
		const char* stop;
		size_t sent;  // the calls the run has sent when it stops, the last still out
		int edited;   // the row the edit changes
		int failing;  // the row whose first call failed
		bool reached; // whether the stopped run had answered that row again
		// Whether the failing row had an answer before its call failed.
		bool answered_before;
	};
	const Case cases[] = {{"pause_run", 21, 40, 54, false, false}, {"cancel_run", 6, 40, 54, false, false},
	                      {"pause_run", 21, 3, 11, true, false},   {"cancel_run", 6, 59, 11, true, false},
	                      {"pause_run", 21, 40, 54, false, true},  {"cancel_run", 6, 40, 54, false, true}};
	constexpr int kRows = 60;
	// A plan asks its rows in the order of their identities' text (0, 1, 10, 11, ...).
	std::vector<std::string> asked;
	for (int row = 0; row < kRows; ++row) asked.push_back(std::to_string(row));
	std::sort(asked.begin(), asked.end());
	for (const Case& c : cases) {
		const std::string name = std::string(c.stop) + "-" + std::to_string(c.edited) + "-" + std::to_string(c.failing) +
		                         (c.answered_before ? "-answered" : "");
		SCOPED_TRACE(name);
		csv_ = dir_ / (name + ".csv");
		std::vector<std::string> names;
		std::string text = "name\n";
		for (int row = 0; row < kRows; ++row) {
			names.push_back("r" + std::to_string(row));
			text += names.back() + "\n";
		}
		const std::string renamed = "s" + std::to_string(c.edited);
		names.push_back(renamed);
		write(text);
		const std::string failing = "\\\"r" + std::to_string(c.failing) + "\\\"";
		auto fail_row = [names, failing](const SeenRequest& request) {
			if (request.body.find(failing) != std::string::npos) return FakeReply{400, R"({"error":"no"})"};
			return greeting(request, names, "hi ");
		};
		if (c.answered_before) {
			gemini_.reply_by([names](const SeenRequest& request) { return greeting(request, names, "hi "); });
		} else {
			gemini_.reply_by(fail_row);
		}
		const size_t before = gemini_.requests().size();
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", definition()}});
		const std::string first = plan_all(old_id).at("id").get<std::string>();
		ok("start_run", {{"planId", first}});
		size_t calls_before = kRows;
		if (c.answered_before) {
			ASSERT_EQ(wait_for(first, "completed").at("succeeded"), kRows);
			wait_idle(sessions_.back());
			gemini_.reply_by(fail_row);
			const std::string failed_again = plan_regenerate(old_id).at("id").get<std::string>();
			ok("start_run", {{"planId", failed_again}});
			Json ended = wait_for(failed_again, "failed");
			ASSERT_EQ(ended.at("failed"), 1);
			calls_before += kRows;
		} else {
			Json ended = wait_for(first, "failed");
			ASSERT_EQ(ended.at("succeeded"), kRows - 1);
			ASSERT_EQ(ended.at("failed"), 1);
		}
		wait_idle(sessions_.back());

		const size_t sent = calls_before + c.sent;
		std::string again;
		stop_regenerate_while_asked(old_id, names, asked[c.sent - 1], before, sent, c.stop, &again);
		if (HasFatalFailure()) return;

		write_renamed(text, c.edited, renamed);
		Json reopened = open();
		const std::string id = reopened.at("id").get<std::string>();
		Json carried = cells(id, kRows);
		for (int row = 0; row < kRows; ++row) {
			const char* state = row == c.edited                   ? "stale"
			                    : row == c.failing && !c.reached ? "pending"
			                                                     : "succeeded";
			EXPECT_EQ(carried[row].at("state"), state) << "row " << row << ": " << carried[row].dump();
		}
		const size_t owed = c.reached ? 1 : 2;
		EXPECT_EQ(plan_all(id).at("estimatedCalls"), owed) << reopened.value("notice", "");
		if (std::string(c.stop) == "pause_run") {
			EXPECT_EQ(ok("resume_run", {{"runId", again}}), Json(nullptr));
			EXPECT_EQ(wait_for(again, "completed").at("succeeded"), kRows);
			wait_idle(sessions_.back());
			EXPECT_EQ(gemini_.requests().size() - before, sent + owed);
			Json done = cells(id, kRows);
			for (int row = 0; row < kRows; ++row) {
				const bool asked_again = row == c.edited || row == c.failing ||
				                         std::find(asked.begin(), asked.begin() + c.sent, std::to_string(row)) !=
				                             asked.begin() + c.sent;
				const std::string shown = row == c.edited ? renamed : names[row];
				EXPECT_EQ(done[row].at("value"), (asked_again ? "hey " : "hi ") + shown) << "row " << row;
			}
		}
	}
}

} // namespace
} // namespace murvanto::app
