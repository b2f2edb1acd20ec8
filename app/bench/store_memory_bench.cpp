// Resident memory while many datasets are opened and paged one after another:
// every open session keeps a database instance (512 MB limit, two threads)
// unless the service releases stores that are idle or beyond the count.
//
//   murvanto_store_memory_bench [ROWS [DATASETS]]
//
// Writes DATASETS CSV files of ROWS rows (200,000 and 20 by default), opens
// each through the front door, pages it sorted, asks for its distributions,
// and prints the resident set size after each dataset and at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"

namespace {

using namespace murvanto;
namespace fs = std::filesystem;

// VmRSS of this process in MiB.
double resident_mib() {
	// A system with no such file leaves the stream failed, so the loop never runs and the answer
	// is 0.
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line)) {
		// Position 6 is just past the label; strtod skips the blanks and stops at the kB unit, so
		// a figure of 204800 kB gives 200.0.
		if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
	}
	return 0;
}

// The content depends on rows and seed alone, so a rerun with the same arguments measures the same
// data. The seed also ends each label, which keeps the labels of one file apart from those of
// another.
void write_csv(const fs::path& path, long rows, int seed) {
	std::ofstream out(path);
	out << "id,amount,ratio,city,label,flag\n";
	const char* cities[] = {"Lima", "Quito", "Cusco", "Bogotá", "Caracas", "Montevideo"};
	// Unsigned on purpose: the products below wrap around, which signed arithmetic does not allow.
	unsigned state = 2166136261u ^ static_cast<unsigned>(seed);
	for (long i = 0; i < rows; ++i) {
		// Factor and addend are both odd, so the lowest bit simply alternates from row to row; the
		// flag below is taken from bit 7, which repeats far less quickly.
		state = state * 1664525u + 1013904223u;
		// All fields but the row number and the seed come from one state. A state of 123457 gives
		// amount 23457, ratio 457 / 7 = 65.2857, city 1 (Quito), label item-23457 plus the seed,
		// and flag false, since 123457 >> 7 is 964, an even number.
		out << i << ',' << (state % 100000) << ',' << (state % 1000) / 7.0 << ',' << cities[state % 6] << ",item-"
		    << (state % 50000) << '-' << seed << ',' << ((state >> 7) % 2 ? "true" : "false") << '\n';
	}
}

} // namespace

int main(int argc, char** argv) {
	// Text that is no number reads as 0, which here means files with a header and no rows.
	const long rows = argc > 1 ? std::atol(argv[1]) : 200'000;
	const int datasets = argc > 2 ? std::atoi(argv[2]) : 20;
	// The process id keeps the folders of benches running side by side apart.
	fs::path work = fs::temp_directory_path() / ("mv-store-memory-bench-" + std::to_string(::getpid()));
	fs::create_directories(work / "projects");
	std::printf("writing %d files of %ld rows\n", datasets, rows);
	// The files are all written before the first reading of memory, so the start figure already
	// includes whatever the writing left resident.
	for (int i = 0; i < datasets; ++i) write_csv(work / ("set-" + std::to_string(i) + ".csv"), rows, i);

	auto service = std::make_shared<app::AppService>(work / "projects");
	auto door = app::make_dispatcher(service, nullptr, app::command_table());
	std::printf("start: %.1f MiB resident\n", resident_mib());
	// These names must match the header row of write_csv.
	const Json columns = {"id", "amount", "ratio", "city", "label", "flag"};
	for (int i = 0; i < datasets; ++i) {
		// The time printed for a dataset covers its open, its five pages and its distributions.
		const auto start = std::chrono::steady_clock::now();
		auto opened = app::testing::call(*door, "open_dataset",
		                                 Json{{"path", (work / ("set-" + std::to_string(i) + ".csv")).string()}},
		                                 std::chrono::minutes(10));
		if (!opened.reply) {
			std::fprintf(stderr, "open failed: %s\n", app::testing::text_of(opened).c_str());
			return 1;
		}
		const std::string id = (*opened.reply)["id"];
		// Offsets run 0, 100, 200, 300, 400, and the odd pages sort descending, so both directions
		// of the label sort are exercised.
		for (int page = 0; page < 5; ++page) {
			Json request = {{"request",
			                 {{"datasetId", id},
			                  {"columns", columns},
			                  {"filters", Json::array()},
			                  {"sorting", Json::array({{{"id", "label"}, {"desc", page % 2 == 1}}})},
			                  {"offset", page * 100},
			                  {"limit", 100}}}};
			auto paged = app::testing::call(*door, "query_page", request, std::chrono::minutes(5));
			if (!paged.reply) std::fprintf(stderr, "page failed: %s\n", app::testing::text_of(paged).c_str());
		}
		auto distributions = app::testing::call(
		    *door, "get_distributions",
		    Json{{"request", {{"datasetId", id}, {"columns", columns}, {"filters", Json::array()}}}},
		    std::chrono::minutes(5));
		if (!distributions.reply) {
			std::fprintf(stderr, "distributions failed: %s\n", app::testing::text_of(distributions).c_str());
		}
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		std::printf("dataset %2d: %.1f MiB resident, %zu stores open (%.2f s)\n", i + 1, resident_mib(),
		            service->stores().open_count(), seconds);
	}
	std::printf("end: %.1f MiB resident\n", resident_mib());
	// Every dataset again, one page each: the released ones reopen.
	for (int i = 0; i < datasets; ++i) {
		auto opened = app::testing::call(*door, "open_dataset",
		                                 Json{{"path", (work / ("set-" + std::to_string(i) + ".csv")).string()}});
		const std::string id = opened.reply ? (*opened.reply)["id"].get<std::string>() : "";
		// The clock starts after the open has answered, so the figure is the wait for the page
		// alone.
		const auto start = std::chrono::steady_clock::now();
		Json request = {{"request",
		                 {{"datasetId", id},
		                  {"columns", columns},
		                  {"filters", Json::array()},
		                  {"sorting", Json::array()},
		                  {"offset", 0},
		                  {"limit", 100}}}};
		auto paged = app::testing::call(*door, "query_page", request);
		if (!paged.reply) std::fprintf(stderr, "page failed: %s\n", app::testing::text_of(paged).c_str());
		std::printf("again %2d: first page after %.1f ms\n", i + 1,
		            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
	}
	std::printf("after a second pass: %.1f MiB resident, %zu stores open\n", resident_mib(),
	            service->stores().open_count());
	// The references held here to the dispatcher and the service go before the folder that holds
	// the projects is deleted.
	door.reset();
	service.reset();
	fs::remove_all(work);
	return 0;
}
