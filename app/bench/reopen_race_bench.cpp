// The reopening of an edited file whose run was carried over, with the
// page's calls beside it, many times over: whether any call stops answering.
// Run by hand, beside a load (busy loops), several at once:
//
//   MURVANTO_REOPEN_ROUNDS=60 murvanto_reopen_race_bench
//
// Each round opens a file of four companies, saves a definition, starts a
// run one call at a time whose first answer is held, edits the file, lets
// the answer go, waits for the pause and asks to resume (refused); then it
// opens the file again while other threads poll the run's status, the old
// dataset's definitions, cells and runs and, once it is open, the new
// dataset's view, runs, cells and first page, as the page does, and resumes
// the run there. A call unanswered after a minute is a hang: the threads'
// stacks go to reopen-race-<pid>.txt in the current folder (gdb) and the
// bench fails. It prints one line per round.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/testing/enrichment_door.hpp"
#include "app/testing/test_calls.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

using enrichment::testing::FakeReply;
using enrichment::testing::SeenRequest;
using testing::call;

constexpr auto kHang = std::chrono::seconds(60);

FakeReply answer(const SeenRequest&) {
	return FakeReply{200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"Banca\"}"}]}}]})"};
}

void write_stacks(const std::string& call_name) {
	const std::string file = "reopen-race-" + std::to_string(::getpid()) + ".txt";
	std::fprintf(stderr, "%s did not answer in %lld s; stacks in %s\n", call_name.c_str(),
	             static_cast<long long>(kHang.count()), file.c_str());
	const std::string command = "gdb -p " + std::to_string(::getpid()) +
	                            " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' > " + file + " 2>&1";
	(void)std::system(command.c_str());
}

class ReopenRace : public testing::EnrichmentDoor {};

TEST_F(ReopenRace, EveryCallAnswers) {
	const char* rounds_text = std::getenv("MURVANTO_REOPEN_ROUNDS");
	const int rounds = rounds_text ? std::atoi(rounds_text) : 20;
	make_folder("mv-reopen-race-", "empresas.csv");
	start();
	Json sector = definition();
	sector["inputColumns"] = {"empresa"};
	sector["prompt"] = "Sector de {{empresa}}.";
	for (int round = 0; round < rounds; ++round) {
		csv_ = dir_ / ("editadas-" + std::to_string(round) + ".csv");
		std::ofstream(csv_, std::ios::trunc) << "empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\nCuarta SL,Vigo\n";
		std::promise<void> release;
		std::shared_future<void> held = release.get_future().share();
		std::atomic<bool> first{true};
		gemini_.reply_by([&first, held](const SeenRequest& request) {
			FakeReply reply = answer(request);
			if (first.exchange(false)) reply.hold = held;
			return reply;
		});
		const std::string old_id = open().at("id").get<std::string>();
		ok("save_enrichment", {{"datasetId", old_id}, {"definition", sector}});
		const std::string run = plan_all(old_id, 1).at("id").get<std::string>();
		const size_t asked = gemini_.requests().size();
		ok("start_run", {{"planId", run}});
		for (int i = 0; i < 12000 && gemini_.requests().size() <= asked; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		std::ofstream(csv_, std::ios::trunc) << "empresa,ciudad\nBanco Uno,Madrid\nError SA,Lugo\nCaja Tres,Soria\nCuarta SA,Vigo\n";
		release.set_value();
		wait_for(run, "paused");
		(void)call(*door_, "resume_run", {{"runId", run}});

		std::atomic<bool> done{false};
		std::atomic<bool> hung{false};
		std::mutex id_mutex;
		std::string new_id;
		auto bounded = [&](const std::string& command, Json args) {
			auto outcome = call(*door_, command, std::move(args), kHang);
			if (!outcome.answered && !hung.exchange(true)) write_stacks(command);
			return outcome;
		};
		auto cell_of = [](const std::string& id) { return Json{{{"rowId", id + ":0"}, {"enrichmentId", "greet"}}}; };
		std::vector<std::thread> page;
		page.emplace_back([&] {
			while (!done && !hung) {
				bounded("get_run_status", {{"runId", run}});
				std::this_thread::sleep_for(std::chrono::milliseconds(3));
			}
		});
		page.emplace_back([&] {
			while (!done && !hung) {
				bounded("list_enrichments", {{"datasetId", old_id}});
				bounded("get_cells", {{"datasetId", old_id}, {"cells", cell_of(old_id)}});
				bounded("list_runs", {{"datasetId", old_id}});
				std::this_thread::sleep_for(std::chrono::milliseconds(3));
			}
		});
		page.emplace_back([&] {
			while (!done && !hung) {
				std::string id;
				{
					std::lock_guard lock(id_mutex);
					id = new_id;
				}
				if (!id.empty()) {
					bounded("load_view", {{"datasetId", id}});
					bounded("list_runs", {{"datasetId", id}});
					bounded("get_cells", {{"datasetId", id}, {"cells", cell_of(id)}});
					Json request = {{"datasetId", id}, {"columns", {"empresa"}}, {"filters", Json::array()},
					                {"sorting", Json::array()}, {"offset", 0}, {"limit", 10}};
					bounded("query_page", {{"request", request}});
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
			}
		});
		auto opened = bounded("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
		if (opened.reply) {
			std::lock_guard lock(id_mutex);
			new_id = opened.reply->value("id", "");
		}
		if (auto session = service_->session(new_id); session) {
			(*session)->engine()->credentials =
			    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
			sessions_.push_back(*session);
		}
		if (!new_id.empty() && !hung) {
			bounded("load_view", {{"datasetId", new_id}});
			bounded("resume_run", {{"runId", run}});
			for (int i = 0; i < 4000 && !hung; ++i) {
				auto seen = bounded("get_run_status", {{"runId", run}});
				const std::string state = seen.reply ? seen.reply->value("state", "") : "";
				if (state != "running" && state != "paused") break;
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		}
		done = true;
		for (auto& thread : page) thread.join();
		if (hung) {
			// The bodies that never answer would hold the front door's end.
			(void)door_.release();
			sessions_.clear();
			FAIL() << "a call did not answer in round " << round;
		}
		EXPECT_FALSE(new_id.empty()) << "round " << round;
		for (const auto& session : sessions_) wait_idle(session);
		std::printf("round %d: every call answered\n", round);
		std::fflush(stdout);
	}
}

} // namespace
} // namespace murvanto::app
