// The window closed while an edited file of N answered cells carries over:
// how long the program lives on after its window has gone (the front door's
// end, which pauses runs, stops statements, waits for answers in flight and
// for the command bodies, and releases the sessions). Each trial starts from
// the same state (the answered dataset and its edited file, opened for the
// first time) and closes at another moment of the open, from the import to
// the settling; the step the open had reached is named. Afterwards the file
// is opened once more and must keep every unedited answer. With --run, the
// window closes instead while a run of N cells (default 1000) goes on in its
// worker against a loopback fake that answers after 20 ms, at moments of the
// run; afterwards the dataset is opened again and its run must be paused
// with every answer stored before the close still answered. Run by hand:
//   murvanto_closing_bench [rows]         (default 100000; goal: under 2 s)
//   murvanto_closing_bench --run [cells]  (default 1000; goal: under 2 s)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"
#include "bench/enrichment_fixtures.hpp"
#include "common/crash_points.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/fake_service.hpp"

using namespace murvanto;
using namespace murvanto::app;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The last step of the carry-over an open passed.
class LastStep {
public:
	void mark(std::string_view step) {
		std::lock_guard lock(mutex_);
		last_ = std::string(step);
		passed_.notify_all();
	}
	std::string take() {
		std::lock_guard lock(mutex_);
		return std::exchange(last_, "the store's open");
	}
	// Waits until the open passes `step`.
	void wait_for(const std::string& step) {
		std::unique_lock lock(mutex_);
		passed_.wait(lock, [&] { return last_ == step; });
	}

private:
	std::mutex mutex_;
	std::condition_variable passed_;
	std::string last_ = "the store's open";
};

Json open_file(FrontDoor& door, const fs::path& path) {
	auto opened = testing::call(door, "open_dataset", {{"path", path.string()}, {"sheet", nullptr}}, std::chrono::minutes(30));
	if (!opened.reply) bench::stop("open " + path.string(), testing::text_of(opened));
	return *opened.reply;
}

void copy_folder(const fs::path& from, const fs::path& to) {
	fs::remove_all(to);
	fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

Json greeting() {
	return {{"id", "greet"},        {"name", "Saludo"},           {"provider", "gemini"},
	        {"model", "gemini-3.8-flash"}, {"prompt", "Greet {{name}}"}, {"inputColumns", {"name"}},
	        {"outputColumn", "greet"}, {"outputKind", "text"},    {"dependsOn", Json::array()},
	        {"revision", 0}};
}

// The window closed while a run of `cells` goes on in its worker.
int closing_during_run(int cells) {
	const fs::path dir = fs::temp_directory_path() / ("mv-closing-run-bench-" + std::to_string(::getpid()));
	enrichment::testing::FakeService gemini;
	enrichment::testing::FakeReply answer{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"};
	answer.delay = std::chrono::milliseconds(20);
	gemini.reply_with(answer);
	double longest = 0;
	for (int tenths : {2, 5, 10, 20, 40}) {
		fs::remove_all(dir);
		fs::create_directories(dir / "projects");
		const fs::path csv = dir / "people.csv";
		std::ofstream(csv) << bench::people(cells, -1, 0);
		std::ofstream(dir / "projects" / kSettingsFile) << R"({"geminiHost":")" << gemini.base_url() << "\"}";
		std::string dataset;
		std::string run;
		uint64_t stored = 0;
		{
			auto service = std::make_shared<AppService>(dir / "projects");
			auto door = make_dispatcher(service, nullptr, command_table());
			dataset = open_file(*door, csv).at("id").get<std::string>();
			auto session = *service->session(dataset);
			session->engine()->credentials =
			    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
			auto saved = testing::call(*door, "save_enrichment", {{"datasetId", dataset}, {"definition", greeting()}});
			if (!saved.reply) bench::stop("save", testing::text_of(saved));
			auto planned =
			    testing::call(*door, "plan_run", {{"request", bench::pending_plan(dataset)}}, std::chrono::minutes(5));
			if (!planned.reply) bench::stop("plan", testing::text_of(planned));
			run = planned.reply->at("id").get<std::string>();
			auto started = testing::call(*door, "start_run", {{"planId", run}}, std::chrono::minutes(5));
			if (!started.reply) bench::stop("start", testing::text_of(started));
			std::this_thread::sleep_for(std::chrono::milliseconds(100 * tenths));
			auto seen = session->engine()->status(run);
			if (!seen) bench::stop("status", seen.error().text());
			stored = seen->succeeded;
			session.reset();
			service.reset();
			const auto closed = Clock::now();
			door.reset();
			const double lived = std::chrono::duration<double>(Clock::now() - closed).count();
			longest = std::max(longest, lived);
			std::printf("closed %4.1f s into a run of %d cells (%4llu answered): the program ended %6.3f s later\n",
			            tenths / 10.0, cells, static_cast<unsigned long long>(stored), lived);
			std::fflush(stdout);
		}
		// Every answer stored before the close is still there, the run paused.
		auto service = std::make_shared<AppService>(dir / "projects");
		auto door = make_dispatcher(service, nullptr, command_table());
		(void)open_file(*door, csv);
		auto session = service->session(dataset);
		if (!session) bench::stop("reopen", session.error().text());
		auto after = (*session)->engine()->status(run);
		if (!after) bench::stop("reopen", after.error().text());
		if (after->succeeded < stored || after->failed != 0 ||
		    (after->state != enrichment::JobState::Paused && after->state != enrichment::JobState::Completed))
			bench::stop("reopen", "answers lost or run not paused: " + std::to_string(after->succeeded) + " answered, " +
			                          std::to_string(after->failed) + " failed");
	}
	fs::remove_all(dir);
	std::printf("closing during a run of %d cells: longest %.3f s after the window closed (goal under 2 s)   %s\n", cells,
	            longest, longest < 2.0 ? "met" : "NOT MET");
	return 0;
}

} // namespace

int main(int argc, char** argv) {
	if (argc > 1 && std::string(argv[1]) == "--run") return closing_during_run(argc > 2 ? std::atoi(argv[2]) : 1000);
	const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
	const fs::path dir = fs::temp_directory_path() / ("mv-closing-bench-" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir / "work" / "projects");
	const fs::path csv = dir / "work" / "people.csv";
	std::ofstream(csv) << bench::people(rows, -1, 0);
	{
		auto service = std::make_shared<AppService>(dir / "work" / "projects");
		auto door = make_dispatcher(service, nullptr, command_table());
		const std::string dataset = open_file(*door, csv).at("id").get<std::string>();
		Json definition = {{"id", "greet"},        {"name", "Saludo"},           {"provider", "gemini"},
		                   {"model", "gemini-3.8-flash"}, {"prompt", "Greet {{name}}"}, {"inputColumns", {"name"}},
		                   {"outputColumn", "greet"}, {"outputKind", "text"},    {"dependsOn", Json::array()},
		                   {"revision", 0}};
		auto saved = testing::call(*door, "save_enrichment", {{"datasetId", dataset}, {"definition", definition}});
		if (!saved.reply) bench::stop("save", testing::text_of(saved));
		bench::seed_answers(*service, dataset, rows);
	}
	std::ofstream(csv, std::ios::trunc) << bench::people(rows, 1, 1);
	// The pristine state every trial starts from: the folder is copied
	// whole, so the edited file keeps its time and every trial is a first
	// open of the same edit.
	copy_folder(dir / "work", dir / "pristine");

	auto last = std::make_shared<LastStep>();
	set_crash_point_hook([last](std::string_view point) { last->mark(point); });
	double longest = 0;
	// The last trial closes as the settling reads its rows, for the check below.
	for (int tenths : {5, 10, 20, 40, 60, 80, 100, 130, -1}) {
		copy_folder(dir / "pristine", dir / "work");
		auto service = std::make_shared<AppService>(dir / "work" / "projects");
		auto door = make_dispatcher(service, nullptr, command_table());
		service.reset();
		(void)last->take();
		const auto began = Clock::now();
		std::thread opening([&] {
			(void)testing::call(*door, "open_dataset", {{"path", csv.string()}, {"sheet", nullptr}}, std::chrono::minutes(30));
		});
		if (tenths < 0) {
			last->wait_for("carry-over reading rows");
			tenths = static_cast<int>(10 * std::chrono::duration<double>(Clock::now() - began).count());
		} else {
			std::this_thread::sleep_for(std::chrono::milliseconds(100 * tenths));
		}
		const std::string step = last->take();
		const auto closed = Clock::now();
		door.reset();
		const double lived = std::chrono::duration<double>(Clock::now() - closed).count();
		opening.join();
		longest = std::max(longest, lived);
		std::printf("closed %4.1f s into the open (after %-26s): the program ended %6.3f s later\n", tenths / 10.0,
		            step.c_str(), lived);
		std::fflush(stdout);
	}
	set_crash_point_hook(nullptr);
	// What the last closed open left (a copy still to settle) is carried over whole by the next.
	{
		auto service = std::make_shared<AppService>(dir / "work" / "projects");
		auto door = make_dispatcher(service, nullptr, command_table());
		const std::string notice = open_file(*door, csv).value("notice", "");
		if (notice.find(std::to_string(rows - 1) + " siguen respondidas") == std::string::npos)
			bench::stop("reopen", "the unedited answers were not kept: " + notice);
	}
	std::printf("closing during the carry-over of %d answered cells: longest %.3f s after the window closed (goal under "
	            "2 s)   %s\n",
	            rows, longest, longest < 2.0 ? "met" : "NOT MET");
	fs::remove_all(dir);
	return 0;
}
