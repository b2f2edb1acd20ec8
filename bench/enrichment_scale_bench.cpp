// An enrichment column at full size through the application: a CSV dataset of
// N rows, `plan_run` over every row through the front door, then the run
// driven tick by tick (no sleeps between ticks) against a loopback Gemini fake
// that answers at once, at concurrency 8, each answer written into the
// dataset. Meanwhile another thread asks the engine for a cell, the
// definitions and the run's status every few milliseconds; the longest of its
// waits is reported for the plan, the run's start and the run, each wait
// charged to the step it began in. Beside it, the bare durable
// SQLite writes each accepted answer needs. Then the start of a pending plan
// over N stored answers of which one is missing (one call to make), while
// another dataset's commands are asked through the front door. Run by hand:
//   murvanto_enrichment_scale_bench [--plan-only | --start-only] [--run-seconds S] [rows...]
//   (default 1000 10000 100000)
// --plan-only stops after the plan (a full run costs a durable commit or two
// per cell, minutes at 100,000 rows on a busy disk); --start-only after the
// run's start, with its wait column; --run-seconds ends the run's ticks after
// S seconds (its columns then cover the cells answered so far, marked
// "partial"), for the run's wait over its first seconds at 100,000 rows.
// With --plan-only, what the runs' counts cost the plan is shown beside it:
// the time its write spends laying out and counting its cells, and the
// counts' share of the job store's bytes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"
#include "app/testing/test_calls.hpp"
#include "bench/enrichment_fixtures.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/run_counts.hpp"
#include "enrichment/testing/fake_service.hpp"

using namespace murvanto;
using namespace murvanto::app;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long peak_mib() {
	rusage usage{};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss / 1024;
}

// The writes of one accepted answer, bare: a history row and the cell in one
// transaction, then the cell again once applied.
double bare_writes(const fs::path& path, int cells) {
	auto connection = enrichment::job_store::open_store(path);
	if (!connection) return -1;
	enrichment::sqlite::Connection& db = **connection;
	const auto start = Clock::now();
	for (int idx = 0; idx < cells; ++idx) {
		enrichment::Cell cell = enrichment::Cell::fresh(enrichment::CellKey{"d:" + std::to_string(idx), "a"});
		cell.state = enrichment::CellState::Succeeded;
		cell.value = Json("ok");
		(void)enrichment::job_store::in_transaction(db, [&]() -> Status {
			MV_RETURN_IF_ERROR(enrichment::job_store::append_history(db, cell));
			return enrichment::job_store::put_cell(db, cell);
		});
		cell.applied = true;
		(void)enrichment::job_store::put_cell(db, cell);
	}
	return seconds_since(start) / cells;
}

// The time a plan's write spends laying out its cells for the runs' counts
// and counting them: done again for the stored plan of `run`, its counts
// dropped first, in a transaction rolled back.
double plan_counts_seconds(enrichment::Engine& engine, const std::string& run) {
	auto guard = engine.store.lock();
	if (!guard) bench::stop("counts", guard.error().text());
	enrichment::sqlite::Connection& connection = guard->connection();
	const std::string id = "'" + run + "'";
	Status dropped = connection.execute_batch("BEGIN;DELETE FROM run_summaries WHERE id=" + id +
	                                          ";DELETE FROM run_counts WHERE run_id=" + id +
	                                          ";DELETE FROM run_cells WHERE run_id=" + id + ";");
	if (!dropped) bench::stop("counts", dropped.error().text());
	const auto began = Clock::now();
	Status counted = enrichment::job_store::count_uncounted_runs(connection);
	const double took = seconds_since(began);
	(void)connection.execute_batch("ROLLBACK");
	if (!counted) bench::stop("counts", counted.error().text());
	return took;
}

// Another command's view of the engine while a plan or a run goes on: the
// longest single wait of get_cells, list_definitions and (once known) status.
// Each wait is charged to the step it began in: one begun while the run was
// starting waits on the start's holds, and would else be read as the run's.
class Prober {
public:
	Prober(enrichment::Engine& engine, enrichment::CellKey key) : engine_(engine), key_(std::move(key)) {
		thread_ = std::thread([this] {
			while (!stop_) {
				std::string run = run_id();
				const auto start = Clock::now();
				(void)engine_.get_cells({key_});
				(void)engine_.list_definitions();
				if (!run.empty()) (void)engine_.status(run);
				{
					std::lock_guard lock(mutex_);
					waits_.push_back({start, seconds_since(start)});
				}
				recorded_.notify_all();
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		});
	}
	~Prober() {
		stop_ = true;
		thread_.join();
	}
	// The longest wait of those begun from `from` until `to`, in
	// milliseconds, once every wait begun before `to` has ended.
	double longest_ms(Clock::time_point from, Clock::time_point to) {
		std::unique_lock lock(mutex_);
		recorded_.wait(lock, [&] { return !waits_.empty() && waits_.back().began >= to; });
		double longest = 0;
		for (const Wait& wait : waits_) {
			if (wait.began >= from && wait.began < to) longest = std::max(longest, wait.seconds);
		}
		return 1000 * longest;
	}
	void watch_run(const std::string& run) {
		std::lock_guard lock(mutex_);
		run_ = run;
	}

private:
	struct Wait {
		Clock::time_point began;
		double seconds;
	};
	std::string run_id() {
		std::lock_guard lock(mutex_);
		return run_;
	}
	enrichment::Engine& engine_;
	enrichment::CellKey key_;
	std::mutex mutex_;
	std::condition_variable recorded_;
	std::vector<Wait> waits_;
	std::string run_;
	std::atomic<bool> stop_{false};
	std::thread thread_;
};

Json greeting_definition() {
	return {{"id", "greet"},        {"name", "Saludo"},           {"provider", "gemini"},
	        {"model", "gemini-3.8-flash"}, {"prompt", "Greet {{name}}"}, {"inputColumns", {"name"}},
	        {"outputColumn", "greet"}, {"outputKind", "text"},    {"dependsOn", Json::array()},
	        {"revision", 0}};
}

void write_people(const fs::path& path, int rows) { std::ofstream(path) << bench::people(rows, -1, 0); }

// The start of a pending plan over `rows` cells, all answered but the last:
// the start checks every answer still holds and resets the one missing.
// Returns false when a step failed.
bool start_over_answers(int rows) {
	const fs::path dir = fs::temp_directory_path() / ("mv-enrichment-start-" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir / "projects");
	write_people(dir / "other.csv", 1000);
	write_people(dir / "people.csv", rows);
	auto service = std::make_shared<AppService>(dir / "projects");
	auto door = make_dispatcher(service, nullptr, command_table());
	std::string other;
	std::string dataset;
	for (auto [name, id] : {std::pair{"other.csv", &other}, std::pair{"people.csv", &dataset}}) {
		auto opened = testing::call(*door, "open_dataset", {{"path", (dir / name).string()}, {"sheet", nullptr}},
		                            std::chrono::minutes(5));
		if (!opened.reply) {
			std::fprintf(stderr, "open failed: %s\n", testing::text_of(opened).c_str());
			return false;
		}
		*id = opened.reply->at("id").get<std::string>();
	}
	auto saved = testing::call(*door, "save_enrichment", {{"datasetId", dataset}, {"definition", greeting_definition()}});
	if (!saved.reply) {
		std::fprintf(stderr, "save failed: %s\n", testing::text_of(saved).c_str());
		return false;
	}
	bench::seed_answers(*service, dataset, rows - 1);
	Json request = bench::pending_plan(dataset);
	auto planned = testing::call(*door, "plan_run", {{"request", request}}, std::chrono::minutes(10));
	if (!planned.reply || planned.reply->at("estimatedCalls") != 1) {
		std::fprintf(stderr, "plan failed: %s\n", testing::text_of(planned).c_str());
		return false;
	}
	auto session = *service->session(dataset);
	double start_seconds = 0;
	double other_wait = 0;
	Result<enrichment::RunStatus> started = fail("not started");
	{
		bench::OtherDatasetProber prober(*door, other);
		const auto began = Clock::now();
		started = session->engine()->start(planned.reply->at("id").get<std::string>());
		start_seconds = seconds_since(began);
		other_wait = prober.take_longest_ms();
		if (prober.failures()) {
			std::fprintf(stderr, "other dataset: a command failed during the start\n");
			return false;
		}
	}
	if (!started || started->pending != 1) {
		std::fprintf(stderr, "start ended wrong: %s\n", started ? "not one cell pending" : started.error().text().c_str());
		return false;
	}
	std::printf("start of a pending plan over %6d answered cells (1 call)   %7.2f s (goal 3)   other dataset's longest "
	            "answer %.1f ms (goal 100)\n",
	            rows, start_seconds, other_wait);
	std::fflush(stdout);
	session.reset();
	door.reset();
	service.reset();
	fs::remove_all(dir);
	return true;
}

} // namespace

int main(int argc, char** argv) {
	std::vector<int> sizes;
	bool plan_only = false;
	bool start_only = false;
	double run_limit = 0;
	for (int idx = 1; idx < argc; ++idx) {
		if (std::string(argv[idx]) == "--plan-only") {
			plan_only = true;
		} else if (std::string(argv[idx]) == "--start-only") {
			start_only = true;
		} else if (std::string(argv[idx]) == "--run-seconds" && idx + 1 < argc) {
			run_limit = std::atof(argv[++idx]);
		} else {
			sizes.push_back(std::atoi(argv[idx]));
		}
	}
	if (sizes.empty()) sizes = {1000, 10000, 100000};
	enrichment::testing::FakeService gemini;
	gemini.reply_with(enrichment::testing::FakeReply{
	    200, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"{\"value\":\"ok\"}"}]}}]})"});
	std::printf("rows\tplan s\tplan us/cell\tstart s\trun us/cell\tcalls/s\tbare us/cell\tplan wait ms\tstart wait ms\trun wait ms\tpeak MiB\n");
	for (int rows : sizes) {
		const fs::path dir = fs::temp_directory_path() / ("mv-enrichment-scale-" + std::to_string(::getpid()));
		fs::remove_all(dir);
		fs::create_directories(dir / "projects");
		write_people(dir / "people.csv", rows);
		std::ofstream(dir / "projects" / kSettingsFile) << R"({"geminiHost":")" << gemini.base_url() << "\"}";
		auto service = std::make_shared<AppService>(dir / "projects");
		auto door = make_dispatcher(service, nullptr, command_table());
		auto opened = testing::call(*door, "open_dataset", {{"path", (dir / "people.csv").string()}, {"sheet", nullptr}},
		                            std::chrono::minutes(5));
		if (!opened.reply) {
			std::fprintf(stderr, "open failed: %s\n", testing::text_of(opened).c_str());
			return 1;
		}
		const std::string dataset = opened.reply->at("id").get<std::string>();
		auto session = *service->session(dataset);
		enrichment::Engine& engine = *session->engine();
		engine.credentials =
		    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
		auto saved =
		    testing::call(*door, "save_enrichment", {{"datasetId", dataset}, {"definition", greeting_definition()}});
		if (!saved.reply) {
			std::fprintf(stderr, "save failed: %s\n", testing::text_of(saved).c_str());
			return 1;
		}

		std::optional<Prober> watching;
		watching.emplace(engine, enrichment::CellKey{dataset + ":0", "greet"});
		Prober& prober = *watching;
		Json request = bench::pending_plan(dataset);
		auto began = Clock::now();
		auto planned = testing::call(*door, "plan_run", {{"request", request}}, std::chrono::minutes(10));
		const double plan_seconds = seconds_since(began);
		const double plan_wait = prober.longest_ms(began, Clock::now());
		if (!planned.reply) {
			std::fprintf(stderr, "plan failed: %s\n", testing::text_of(planned).c_str());
			return 1;
		}
		const std::string run = planned.reply->at("id").get<std::string>();
		if (plan_only) {
			// The engine's share of the plan, without the scope's row listing.
			std::vector<enrichment::CellKey> keys;
			for (int row = 0; row < rows; ++row) keys.push_back(enrichment::CellKey{dataset + ":" + std::to_string(row), "greet"});
			began = Clock::now();
			(void)engine.plan(keys, enrichment::RunMode::Pending, false, false, 8, 100000);
			const double engine_seconds = seconds_since(began);
			std::printf("%d\t%.2f\t%.1f\t-\t-\t-\t-\t%.1f\t-\t-\t%ld\t(engine plan %.2f s)\n", rows, plan_seconds,
			            1e6 * plan_seconds / rows, plan_wait, peak_mib(), engine_seconds);
			const double counts_seconds = plan_counts_seconds(engine, run);
			const bench::StoreBytes bytes = bench::store_bytes(bench::newest_job_store(dir / "projects"));
			std::printf("\truns' counts: %.2f s of each plan's write; job store of two plans %.1f MB, of which the "
			            "counts %.1f MB\n",
			            counts_seconds, bytes.total / 1e6, bytes.counts / 1e6);
			std::fflush(stdout);
			watching.reset();
			session.reset();
			door.reset();
			service.reset();
			fs::remove_all(dir);
			if (!start_over_answers(rows)) return 1;
			continue;
		}
		prober.watch_run(run);
		began = Clock::now();
		auto started = engine.start(run);
		const double start_seconds = seconds_since(began);
		if (!started) {
			std::fprintf(stderr, "start failed: %s\n", started.error().text().c_str());
			return 1;
		}
		const double start_wait = prober.longest_ms(began, Clock::now());
		if (start_only) {
			std::printf("%d\t%.2f\t%.1f\t%.2f\t-\t-\t-\t%.1f\t%.1f\t-\t%ld\n", rows, plan_seconds,
			            1e6 * plan_seconds / rows, start_seconds, plan_wait, start_wait, peak_mib());
			std::fflush(stdout);
			watching.reset();
			session.reset();
			door.reset();
			service.reset();
			fs::remove_all(dir);
			if (!start_over_answers(rows)) return 1;
			continue;
		}
		began = Clock::now();
		Result<enrichment::RunStatus> status = started;
		bool partial = false;
		while (status && status->state == enrichment::JobState::Running) {
			if (run_limit > 0 && seconds_since(began) >= run_limit) {
				partial = true;
				break;
			}
			status = engine.tick(run);
		}
		const double run_seconds = seconds_since(began);
		const double run_wait = prober.longest_ms(began, Clock::now());
		if (!status || (!partial && status->succeeded != static_cast<uint64_t>(rows)) ||
		    (partial && status->failed != 0)) {
			std::fprintf(stderr, "run ended wrong: %s\n", status ? "not every cell succeeded" : status.error().text().c_str());
			return 1;
		}
		const double answered = partial ? static_cast<double>(std::max<uint64_t>(status->succeeded, 1)) : rows;
		const double bare = bare_writes(dir / "bare.sqlite", std::min(rows, 10000));
		std::printf("%d\t%.2f\t%.1f\t%.2f\t%.0f\t%.0f\t%.0f\t%.1f\t%.1f\t%.1f\t%ld%s\n", rows, plan_seconds,
		            1e6 * plan_seconds / rows, start_seconds, 1e6 * run_seconds / answered, answered / run_seconds,
		            1e6 * bare, plan_wait, start_wait, run_wait, peak_mib(),
		            partial ? ("\t(partial: " + std::to_string(status->succeeded) + " cells in " +
		                       std::to_string(static_cast<int>(run_seconds)) + " s)")
		                          .c_str()
		                    : "");
		std::fflush(stdout);
		watching.reset();
		session.reset();
		door.reset();
		service.reset();
		fs::remove_all(dir);
		if (!start_over_answers(rows)) return 1;
	}
	return 0;
}
