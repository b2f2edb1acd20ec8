// An edited file reopened after its enrichment answered every row: a CSV of
// N rows whose N answers are stored (each cell succeeded and applied, with
// its history entry, its value in the table), one row then edited and the
// file opened again through the front door. The carry-over (the new
// session's engine, the copy of the old job store, the result columns, the
// settling and the write of the carried values) is timed from the store's
// "prepare" to the session's "restore", beside a bare bulk write of the same
// values into DuckDB: staged with the appender and written by one
// UPDATE ... FROM, at the dataset's settings. Rounds alternate the sides;
// each round edits another row, so each carries the previous version's work.
// Meanwhile another dataset's commands (its page and its enrichments) are
// asked every few milliseconds; the longest answer is reported. What the
// runs' counts cost is shown apart: the time of their recounts after the
// copy's and the settling's bulk writes (inside the steps above them), and
// their share of the new store's bytes. Run by hand:
//   murvanto_carry_over_bench [rows...]   (default 1000 10000 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"
#include "app/testing/test_calls.hpp"
#include "bench/bench_data.hpp"
#include "bench/enrichment_fixtures.hpp"
#include "common/crash_points.hpp"
#include "data/db/database.hpp"
#include "data/store/store.hpp"

using namespace murvanto;
using namespace murvanto::app;
namespace fs = std::filesystem;

namespace {

using bench::people;
using bench::seed_answers;
using bench::stop;
using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
	return std::chrono::duration<double>(to - from).count();
}

// The moments an open passes: its progress phases and the carry-over's steps.
class Marks final : public EventSink {
public:
	void emit(const std::string&, const Json& payload) override {
		if (payload.contains("phase")) mark(payload.at("phase").get<std::string>());
	}
	void mark(const std::string& name) {
		std::lock_guard lock(mutex_);
		marks_.emplace_back(name, Clock::now());
	}
	void clear() {
		std::lock_guard lock(mutex_);
		marks_.clear();
	}
	// The time spent from each pass of `first` to the next of `second`.
	double total_between(const std::string& first, const std::string& second) {
		std::lock_guard lock(mutex_);
		double total = 0;
		std::optional<Clock::time_point> from;
		for (const auto& [name, at] : marks_) {
			if (name == first) from = at;
			if (name == second && from) {
				total += std::chrono::duration<double>(at - *from).count();
				from.reset();
			}
		}
		return total;
	}
	// The last time `name` was passed.
	std::optional<Clock::time_point> at(const std::string& name) {
		std::lock_guard lock(mutex_);
		for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
			if (it->first == name) return it->second;
		}
		return std::nullopt;
	}

private:
	std::mutex mutex_;
	std::vector<std::pair<std::string, Clock::time_point>> marks_;
};

Json open_file(FrontDoor& door, const fs::path& path) {
	auto opened = testing::call(door, "open_dataset", {{"path", path.string()}, {"sheet", nullptr}, {"requestId", "bench"}},
	                            std::chrono::minutes(30));
	if (!opened.reply) stop("open " + path.string(), testing::text_of(opened));
	return *opened.reply;
}

// The bare write: N values staged and written over N stored ones by one
// UPDATE ... FROM, in a database of the dataset's settings.
class BareWrite {
public:
	BareWrite(const fs::path& dir, int rows) : rows_(rows) {
		data::db::Config config;
		config.memory_limit = "512MB";
		config.threads = 2;
		config.preserve_insertion_order = true;
		auto db = data::db::Database::open((dir / "bare.duckdb").string(), config);
		if (!db) stop("bare database", db.error().text());
		db_ = *db;
		auto conn = db_->connect();
		if (!conn) stop("bare connection", conn.error().text());
		conn_ = std::move(*conn);
		Status made = conn_->execute(
		    "CREATE TABLE mv_results (rid UBIGINT, col VARCHAR, value VARCHAR NOT NULL, PRIMARY KEY (rid, col));"
		    "INSERT INTO mv_results SELECT range, 'greet', to_json('old ' || range) FROM range(" +
		    std::to_string(rows) + ")");
		if (!made) stop("bare table", made.error().text());
	}
	std::optional<std::string> run() {
		++round_;
		auto body = [&]() -> Status {
			MV_RETURN_IF_ERROR(conn_->begin());
			MV_RETURN_IF_ERROR(conn_->execute("CREATE OR REPLACE TEMP TABLE stage (rid UBIGINT, col VARCHAR, value VARCHAR)"));
			{
				MV_ASSIGN_OR_RETURN(auto appender, conn_->appender("stage"));
				for (int row = 0; row < rows_; ++row) {
					MV_RETURN_IF_ERROR(appender->append_row(
					    {static_cast<std::uint64_t>(row), "greet",
					     "\"hi person" + std::to_string(row) + " " + std::to_string(round_) + "\""}));
				}
				MV_RETURN_IF_ERROR(appender->close());
			}
			MV_RETURN_IF_ERROR(conn_->execute(
			    "UPDATE mv_results SET value=s.value FROM stage s WHERE mv_results.rid=s.rid AND mv_results.col=s.col"));
			MV_RETURN_IF_ERROR(conn_->execute("DROP TABLE stage"));
			return conn_->commit();
		};
		if (Status done = body(); !done) {
			(void)conn_->rollback();
			return done.error().text();
		}
		return std::nullopt;
	}

private:
	int rows_;
	int round_ = 0;
	std::shared_ptr<data::db::Database> db_;
	std::unique_ptr<data::db::Connection> conn_;
};

} // namespace

int main(int argc, char** argv) {
	std::vector<int> sizes;
	for (int idx = 1; idx < argc; ++idx) sizes.push_back(std::atoi(argv[idx]));
	if (sizes.empty()) sizes = {1000, 10000, 100000};
	constexpr int kRounds = 3;
	auto marks = std::make_shared<Marks>();
	set_crash_point_hook([marks](std::string_view point) { marks->mark(std::string(point)); });
	// The steps of the carry-over, as the step table shows them.
	const std::vector<std::pair<const char*, const char*>> steps = {
	    {"prepare", "carry-over copying"},       {"carry-over copying", "carry-over copied"},
	    {"carry-over copied", "carry-over settling"},
	    {"carry-over settling", "carry-over settled"}, {"carry-over settled", "carry-over written"},
	    {"carry-over written", "carry-over committed"}, {"carry-over committed", "restore"}};
	bench::Tally tally;
	for (int rows : sizes) {
		const fs::path dir = fs::temp_directory_path() / ("mv-carry-over-bench-" + std::to_string(::getpid()));
		fs::remove_all(dir);
		fs::create_directories(dir / "projects");
		std::ofstream(dir / "other.csv") << people(1000, -1, 0);
		std::ofstream(dir / "people.csv") << people(rows, -1, 0);
		auto service = std::make_shared<AppService>(dir / "projects");
		auto door = make_dispatcher(service, marks, command_table());
		const std::string other = open_file(*door, dir / "other.csv").at("id").get<std::string>();
		const std::string dataset = open_file(*door, dir / "people.csv").at("id").get<std::string>();
		Json definition = {{"id", "greet"},        {"name", "Saludo"},           {"provider", "gemini"},
		                   {"model", "gemini-3.8-flash"}, {"prompt", "Greet {{name}}"}, {"inputColumns", {"name"}},
		                   {"outputColumn", "greet"}, {"outputKind", "text"},    {"dependsOn", Json::array()},
		                   {"revision", 0}};
		auto saved = testing::call(*door, "save_enrichment", {{"datasetId", dataset}, {"definition", definition}});
		if (!saved.reply) stop("save", testing::text_of(saved));
		bench::seed_answers(*service, dataset, rows);
		BareWrite bare(dir, rows);

		std::vector<double> ours, raw, ratios, waits;
		std::map<std::string, std::vector<double>> step_seconds;
		std::vector<double> counts_seconds;
		bench::StoreBytes bytes;
		std::optional<std::string> raw_failure;
		std::string notice;
		for (int round = 0; round < kRounds; ++round) {
			auto run_ours = [&] {
				std::ofstream(dir / "people.csv", std::ios::trunc) << people(rows, round + 1, round);
				marks->clear();
				bench::OtherDatasetProber prober(*door, other);
				Json opened = open_file(*door, dir / "people.csv");
				waits.push_back(prober.take_longest_ms());
				if (prober.failures()) stop("other dataset", "a command failed during the carry-over");
				notice = opened.value("notice", "");
				auto from = marks->at("prepare");
				auto to = marks->at("restore");
				if (!from || !to) stop("marks", "the open sent no prepare or restore");
				ours.push_back(seconds_between(*from, *to));
				for (const auto& [first, second] : steps) {
					auto a = marks->at(first);
					auto b = marks->at(second);
					if (a && b) step_seconds[std::string(first) + " -> " + second].push_back(seconds_between(*a, *b));
				}
				counts_seconds.push_back(marks->total_between("bulk write counting", "bulk write counted"));
				bytes = bench::store_bytes(bench::newest_job_store(dir / "projects"));
			};
			auto run_raw = [&] {
				if (raw_failure) return;
				const double took = bench::seconds([&] { raw_failure = bare.run(); });
				if (!raw_failure) raw.push_back(took);
			};
			if (round % 2 == 0) {
				run_raw();
				run_ours();
			} else {
				run_ours();
				run_raw();
			}
			if (!raw_failure) ratios.push_back(ours.back() / raw.back());
		}
		if (notice.find(std::to_string(rows - kRounds) + " siguen respondidas") == std::string::npos)
			stop("notice", "the carry-over did not keep the unedited answers: " + notice);

		bench::Paired line;
		line.ours = bench::median_of(ours);
		if (raw_failure) {
			line.raw_failure = raw_failure;
		} else {
			line.raw = bench::median_of(raw);
			line.ratio = bench::median_of(ratios);
		}
		const double longest_wait = *std::max_element(waits.begin(), waits.end());
		const bool met = line.compared() && line.ratio <= 2.0 && line.ours < 10.0 && longest_wait <= 100.0;
		tally.add(line, met);
		std::printf("carry-over of %6d answered cells   ours %9.3f s   raw %7.3f s   %s (goal 2.00, under 10 s)   "
		            "other dataset's longest answer %.1f ms (goal 100)\n",
		            rows, line.ours, line.raw, bench::verdict(line, met).c_str(), longest_wait);
		for (const auto& [first, second] : steps) {
			auto found = step_seconds.find(std::string(first) + " -> " + second);
			if (found == step_seconds.end()) continue;
			std::printf("    %-44s %9.3f s\n", found->first.c_str(), bench::median_of(found->second));
		}
		std::printf("    %-44s %9.3f s   (within the copy and the settling)\n", "runs' counts, recounted once per bulk write",
		            bench::median_of(counts_seconds));
		std::printf("    new job store %.1f MB, of which the runs' counts %.1f MB\n", bytes.total / 1e6, bytes.counts / 1e6);
		std::fflush(stdout);
		door.reset();
		service.reset();
		fs::remove_all(dir);
	}
	tally.print();
	return 0;
}
