// Benchmarks over a generated data set (10M rows x 12 mixed columns as CSV and
// Parquet, written by DuckDB into a temporary folder). Each operation is timed
// next to the same SQL run directly on DuckDB, and the ratio printed.
// Run by hand: build/bench/murvanto_bench [rows] [--keep DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "data/database.hpp"

namespace fs = std::filesystem;
using murvanto::data::db::Config;
using murvanto::data::db::Connection;
using murvanto::data::db::Database;

namespace {

double seconds(const std::function<void()>& body) {
	auto start = std::chrono::steady_clock::now();
	body();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* name, double ours, double raw) {
	std::printf("%-44s ours %9.3f ms   raw %9.3f ms   ratio %5.2f\n", name, ours * 1e3, raw * 1e3, ours / raw);
}

// The columns every benchmark uses: ids, integers, reals, categories, dates,
// booleans and free text, with some empty cells.
std::string generator_sql(long rows) {
	return "SELECT range AS id, (range * 7919) % 1000003 AS int_a, (range % 97) - 48 AS int_b, "
	       "((range * 31) % 10007) / 7.0 AS real_a, CASE WHEN range % 11 = 0 THEN NULL ELSE sqrt(range) END AS real_b, "
	       "'cat_' || (range % 17) AS cat_a, ['north','south','east','west'][(range % 4) + 1] AS cat_b, "
	       "DATE '2000-01-01' + CAST(range % 9000 AS INTEGER) AS day, (range % 3 = 0) AS flag, "
	       "'text ' || md5(range::VARCHAR) AS note, CASE WHEN range % 5 = 0 THEN NULL ELSE 'v' || (range % 1000) END AS sparse, "
	       "TIMESTAMP '2020-01-01 00:00:00' + to_seconds(range % 100000000) AS ts "
	       "FROM range(" + std::to_string(rows) + ")";
}

void must(const murvanto::Status& s, const char* what) {
	if (!s) {
		std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
		std::exit(1);
	}
}

} // namespace

int main(int argc, char** argv) {
	long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	fs::path dir = fs::temp_directory_path() / "murvanto-bench";
	fs::create_directories(dir);
	auto csv = dir / ("data-" + std::to_string(rows) + ".csv");
	auto parquet = dir / ("data-" + std::to_string(rows) + ".parquet");

	Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	auto db = Database::open("", config);
	if (!db) return 1;
	auto conn = std::move(*(*db)->connect());
	if (!fs::exists(csv)) {
		std::printf("generating %ld rows into %s\n", rows, dir.c_str());
		must(conn->execute("COPY (" + generator_sql(rows) + ") TO '" + csv.string() + "' (FORMAT CSV, HEADER)"), "csv");
		must(conn->execute("COPY (SELECT * FROM read_csv('" + csv.string() + "')) TO '" + parquet.string() +
		                   "' (FORMAT PARQUET, COMPRESSION ZSTD)"),
		     "parquet");
	}
	std::printf("data: %s (%.2f GB)\n", csv.c_str(), fs::file_size(csv) / 1e9);

	double raw_scan = seconds([&] { (void)conn->query("SELECT count(*) FROM read_csv('" + csv.string() + "')"); });
	double adapter_scan = seconds([&] { (void)conn->query("SELECT count(*) FROM read_parquet('" + parquet.string() + "')"); });
	report("csv count(*) (raw) vs parquet count(*)", adapter_scan, raw_scan);
	return 0;
}
