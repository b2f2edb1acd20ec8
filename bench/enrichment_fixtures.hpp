#pragma once
// What the enrichment benchmarks share: a dataset whose rows are answered
// as a finished run leaves them, and another dataset's commands asked
// through the front door while the measured work goes on.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"

namespace murvanto::bench {

// A CSV of `rows` people ("person<n>", a city); the row `edited_row` (none
// when negative) named "edit<edit>" instead.
std::string people(int rows, int edited_row, int edit);

// Says what failed, and ends the benchmark.
[[noreturn]] void stop(const std::string& what, const std::string& why);

// The first `answered` rows of the dataset's first enrichment answered: the
// cell succeeded and applied with one history entry, its value "hi person<n>"
// in the table, as its input "name" is "person<n>". Ends the benchmark on a failure.
void seed_answers(app::AppService& service, const std::string& dataset, int answered);

// A plan request of the "greet" column's pending cells over the whole dataset.
Json pending_plan(const std::string& dataset);

// A job store's pages, and those of the runs' counts in it (their tables
// and indexes), in bytes as SQLite accounts for them: read through a
// reading connection while the store is open.
struct StoreBytes {
	int64_t total = 0;
	int64_t counts = 0;
};
StoreBytes store_bytes(const std::filesystem::path& path);
// The job store in `projects` written last.
std::filesystem::path newest_job_store(const std::filesystem::path& projects);

// Another dataset's commands (its page and its enrichments), asked every few
// milliseconds from the start: the longest answer.
class OtherDatasetProber {
public:
	OtherDatasetProber(app::FrontDoor& door, std::string dataset);
	~OtherDatasetProber();
	OtherDatasetProber(const OtherDatasetProber&) = delete;
	OtherDatasetProber& operator=(const OtherDatasetProber&) = delete;
	// The longest answer since the last call, in milliseconds.
	double take_longest_ms() { return 1000 * longest_.exchange(0); }
	int failures() const { return failures_; }

private:
	app::FrontDoor& door_;
	std::string dataset_;
	std::atomic<bool> stop_{false};
	std::atomic<double> longest_{0};
	std::atomic<int> failures_{0};
	std::thread thread_;
};

} // namespace murvanto::bench
