// How long dataset commands wait while another open imports a large file. The
// open holds its own open lock for its whole length and the session map only
// to search and to register, so a lookup on a command's task should not wait.
//
//   murvanto_open_lock_bench BIG.csv [SMALL.csv]
//
// Opens SMALL (a few rows, written here when not given), then opens BIG with
// progress events while another thread calls get_dataset on SMALL (a session
// lookup) and get_last_source (no lookup) back to back, and prints the phase
// times and the longest answer of each.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"

namespace {

using namespace murvanto;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) {
	return std::chrono::duration<double>(Clock::now() - start).count();
}

class PhaseTimes final : public app::EventSink {
public:
	explicit PhaseTimes(Clock::time_point start) : start_(start) {}
	void restart(Clock::time_point start) {
		std::lock_guard<std::mutex> lock(mutex_);
		start_ = start;
	}
	void emit(const std::string&, const Json& payload) override {
		std::lock_guard<std::mutex> lock(mutex_);
		std::printf("  %7.3f s  %s\n", seconds_since(start_), payload["phase"].get<std::string>().c_str());
		if (payload["phase"] == "inspect") inspecting = true;
	}
	std::atomic<bool> inspecting{false};

private:
	Clock::time_point start_;
	std::mutex mutex_;
};

struct Waits {
	double longest = 0;
	std::size_t calls = 0;
};

} // namespace

int main(int argc, char** argv) {
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s BIG.csv [SMALL.csv]\n", argv[0]);
		return 2;
	}
	fs::path work = fs::temp_directory_path() / ("mv-open-lock-bench-" + std::to_string(::getpid()));
	fs::create_directories(work / "projects");
	fs::path small = argc > 2 ? fs::path(argv[2]) : work / "small.csv";
	if (argc <= 2) std::ofstream(small) << "a,b\n1,x\n2,y\n";

	auto start = Clock::now();
	auto events = std::make_shared<PhaseTimes>(start);
	auto service = std::make_shared<app::AppService>(work / "projects");
	auto door = app::make_dispatcher(service, events, app::command_table());
	auto opened = app::testing::call(*door, "open_dataset", Json{{"path", small.string()}});
	if (!opened.reply) {
		std::fprintf(stderr, "small open failed: %s\n", app::testing::text_of(opened).c_str());
		return 1;
	}
	const std::string small_id = (*opened.reply)["id"];

	std::atomic<bool> done{false};
	Waits lookup;
	Waits plain;
	std::thread caller([&] {
		while (!events->inspecting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
		while (!done) {
			auto t0 = Clock::now();
			app::testing::call(*door, "get_dataset", Json{{"datasetId", small_id}}, std::chrono::minutes(10));
			lookup.longest = std::max(lookup.longest, seconds_since(t0));
			++lookup.calls;
			t0 = Clock::now();
			app::testing::call(*door, "get_last_source", Json::object(), std::chrono::minutes(10));
			plain.longest = std::max(plain.longest, seconds_since(t0));
			++plain.calls;
		}
	});
	start = Clock::now();
	events->restart(start);
	std::printf("open of %s:\n", argv[1]);
	auto big = app::testing::call(*door, "open_dataset", Json{{"path", argv[1]}, {"requestId", "bench"}},
	                              std::chrono::minutes(30));
	double open_seconds = seconds_since(start);
	done = true;
	caller.join();
	std::printf("open answered after %.3f s: %s\n", open_seconds,
	            big.reply ? "ok" : app::testing::text_of(big).c_str());
	std::printf("get_dataset of another dataset: %zu calls, longest %.3f s\n", lookup.calls, lookup.longest);
	std::printf("get_last_source (no lookup):   %zu calls, longest %.3f s\n", plain.calls, plain.longest);
	door.reset();
	service.reset();
	fs::remove_all(work);
	return 0;
}
