// Wide files: a CSV of 3,000 columns x 200 rows (every 7th column text, the
// others integers and reals) and an SPSS file of 3,000 variables x 10,000
// cases, each opened, paged at full width and summarised column by column,
// next to plain DuckDB doing the same on the same data at the dataset's
// settings (2 threads, 512 MB, a database file).
//
// Lines and goals:
//   first open      DataStore::open into an empty storage folder, beside
//                   CREATE TABLE AS read_csv of the file (for the SPSS file, of
//                   the CSV that pspp-convert writes from it); both in a child
//                   process of their own, with its peak resident memory. Goal:
//                   within 2x, and the peak within the dataset's 512 MB.
//   full page       query_page of the first 200 rows with every column, beside
//                   the same cells read as text from the plain table. Goal:
//                   within 2x + 50 ms.
//   distributions   every column's distribution with statistics, 64 columns per
//                   call (as the variable panel asks), beside one value count
//                   and one summary statement per column over the plain table.
//                   Goal: within 2x.
// Fixtures are generated once under $TMPDIR/murvanto-bench.
// Run by hand on a quiet machine: build/bench/murvanto_wide_bench [columns] [csv_rows] [sav_cases] [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_data.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
using namespace murvanto;
using namespace murvanto::data;
using murvanto::bench::die;
using murvanto::bench::seconds;

namespace {

struct ChildRun {
	double seconds = 0;
	double peak_mb = 0;
	bool ok = false;
};

ChildRun in_child(const std::function<int()>& body) {
	std::fflush(stdout);
	ChildRun run;
	run.seconds = seconds([&] {
		const pid_t pid = ::fork();
		if (pid == 0) std::_Exit(body());
		int status = 0;
		struct rusage usage {};
		::wait4(pid, &status, 0, &usage);
		run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
		run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
	});
	return run;
}

void write_wide_csv(const fs::path& path, int columns, int rows) {
	if (fs::exists(path)) return;
	const fs::path partial = path.string() + ".partial";
	{
		std::ofstream out(partial, std::ios::binary);
		for (int c = 0; c < columns; ++c) out << (c ? "," : "") << "c" << c;
		out << "\n";
		std::uint64_t state = 7;
		const auto next = [&] {
			state = state * 6364136223846793005ULL + 1442695040888963407ULL;
			return state >> 33;
		};
		for (int r = 0; r < rows; ++r) {
			for (int c = 0; c < columns; ++c) {
				if (c) out << ",";
				if (c % 7 == 0) {
					out << "txt" << next() % 50 << "x";
				} else if (c % 7 == 3) {
					out << next() % 100000 / 1000.0;
				} else {
					out << next() % 1000;
				}
			}
			out << "\n";
		}
	}
	fs::rename(partial, path);
}

// pspp writes the .sav from a syntax file: numeric variables (every 10th one
// labelled, so categorical), every 7th a string.
void write_wide_sav(const fs::path& path, int variables, int cases) {
	if (fs::exists(path)) return;
	std::string syntax = "INPUT PROGRAM.\n";
	for (int v = 0; v < variables; ++v) {
		syntax += v % 7 == 0 ? "STRING s" + std::to_string(v) + " (A8).\n" : "NUMERIC n" + std::to_string(v) + ".\n";
	}
	syntax += "LOOP #i = 1 TO " + std::to_string(cases) + ".\n";
	for (int v = 0; v < variables; ++v) {
		if (v % 7 == 0) {
			syntax += "COMPUTE s" + std::to_string(v) + " = CONCAT('k', LTRIM(STRING(MOD(#i * " + std::to_string(v + 3) +
			          ", 40), F3))).\n";
		} else {
			syntax += "COMPUTE n" + std::to_string(v) + " = MOD(#i * " + std::to_string(v * 7 + 1) + ", 1000) / " +
			          (v % 3 == 0 ? "8" : "1") + ".\n";
		}
	}
	syntax += "END CASE.\nEND LOOP.\nEND FILE.\nEND INPUT PROGRAM.\n";
	for (int v = 1; v < variables; v += 10) {
		if (v % 7 != 0) syntax += "VALUE LABELS n" + std::to_string(v) + " 0 'zero' 1 'one'.\n";
	}
	syntax += "SAVE OUTFILE='" + path.string() + "'.\n";
	const fs::path script = path.parent_path() / (path.stem().string() + ".sps");
	std::ofstream(script) << syntax;
	std::system(("pspp -b -o /dev/null -O format=txt '" + script.string() + "' > /dev/null").c_str());
}

Result<std::shared_ptr<db::Database>> plain_database(const fs::path& file, bool small_blocks) {
	fs::remove(file);
	fs::remove(file.string() + ".wal");
	db::Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	if (small_blocks) config.options["default_block_size"] = "16384";
	return db::Database::open(file.string(), config);
}

// The plain side's table `t` read from `csv`; false when that fails. Like
// the program, it tries again with small blocks when the usual ones do not
// fit the limit, so both sides are timed on the same kind of database.
bool plain_import(const fs::path& file, const fs::path& csv) {
	for (const bool small_blocks : {false, true}) {
		auto db = plain_database(file, small_blocks);
		if (!db) return false;
		auto conn = (*db)->connect();
		if (!conn) return false;
		if ((*conn)->execute("CREATE TABLE t AS SELECT * FROM read_csv(" + plots::quote_literal(csv.string()) + ")")) {
			return true;
		}
	}
	return false;
}

struct Wide {
	const char* name;
	fs::path source;  // what Murvanto opens
	fs::path csv;     // what the plain side reads
};

void run_wide(const Wide& wide, const fs::path& work, int rounds, murvanto::bench::Tally& tally) {
	std::printf("%s: %s\n", wide.name, wide.source.c_str());
	// first open, alternating, each side in a child of its own
	std::vector<double> ours, raw, ratios;
	double ours_peak = 0, raw_peak = 0;
	bool failed = false;
	for (int round = 0; round < rounds; ++round) {
		const auto open_ours = [&] {
			fs::remove_all(work / "storage");
			return in_child([&] {
				auto store = DataStore::open(wide.source.string(), std::nullopt, work / "storage");
				if (!store) std::fprintf(stderr, "open: %s\n", store.error().text().c_str());
				return store ? 0 : 1;
			});
		};
		const auto open_raw = [&] { return in_child([&] { return plain_import(work / "plain.duckdb", wide.csv) ? 0 : 1; }); };
		ChildRun o, r;
		if (round % 2 == 0) {
			r = open_raw();
			o = open_ours();
		} else {
			o = open_ours();
			r = open_raw();
		}
		failed = failed || !o.ok || !r.ok;
		ours.push_back(o.seconds);
		raw.push_back(r.seconds);
		ratios.push_back(o.seconds / r.seconds);
		ours_peak = std::max(ours_peak, o.peak_mb);
		raw_peak = std::max(raw_peak, r.peak_mb);
	}
	{
		const double ratio = murvanto::bench::median_of(ratios);
		const bool met = !failed && ratio <= 2.0 && ours_peak <= 512;
		tally.add(murvanto::bench::Paired{}, met);
		std::printf("  %-16s ours %9.3f s (peak %6.0f MB)   raw %9.3f s (peak %6.0f MB)   ratio %5.2f  %s\n", "first open",
		            murvanto::bench::median_of(ours), ours_peak, murvanto::bench::median_of(raw), raw_peak, ratio,
		            failed ? "FAILED" : met ? "goal met" : "GOAL MISSED");
	}

	// The store as the first open left it, and the plain table beside it.
	fs::remove_all(work / "storage");
	auto opened = DataStore::open(wide.source.string(), std::nullopt, work / "storage");
	if (!opened) {
		std::printf("  open failed, no page or distribution lines: %s\n", opened.error().text().c_str());
		tally.add(murvanto::bench::Paired{}, false);
		return;
	}
	std::unique_ptr<DataStore> store = std::move(*opened);
	if (!plain_import(work / "plain.duckdb", wide.csv)) {
		std::printf("  plain import failed, no page or distribution lines\n");
		return;
	}
	db::Config settings;
	settings.memory_limit = "512MB";
	settings.threads = 2;
	settings.preserve_insertion_order = true;
	auto plain_db = db::Database::open((work / "plain.duckdb").string(), settings);
	if (!plain_db) die("plain", plain_db.error());
	auto plain = (*plain_db)->connect();
	if (!plain) die("plain", plain.error());
	auto described = (*plain)->query("DESCRIBE t");
	if (!described) die("describe", described.error());
	std::vector<std::pair<std::string, std::string>> plain_columns;
	for (const auto& row : described->rows) plain_columns.emplace_back(*row[0].as_text(), *row[1].as_text());

	std::vector<std::string> ids;
	for (const auto& column : store->info().columns) ids.push_back(column.id);
	std::string cells = "SELECT rowid";
	for (const auto& [name, type] : plain_columns) cells += ",CAST(" + plots::quote_identifier(name) + " AS VARCHAR)";
	cells += " FROM t WHERE rowid < 200 ORDER BY rowid";
	const PageRequest request{store->info().id, ids, {}, {}, 0, 200};
	const auto page = murvanto::bench::paired(
	    [&] {
		    store->clear_caches();
		    auto read = store->query_page(request);
		    if (!read) die("page", read.error());
		    return true;
	    },
	    [&]() -> std::optional<std::string> {
		    auto read = (*plain)->query(cells);
		    if (!read) return read.error().text();
		    return std::nullopt;
	    },
	    rounds);
	{
		const bool met = page.compared() && page.ours <= 2 * page.raw + 0.05;
		tally.add(page, met);
		std::printf("  %-16s ours %9.3f s                  raw %9.3f s                  %s\n", "page 200 x all",
		            page.ours, page.raw, murvanto::bench::verdict(page, met).c_str());
	}

	const auto distributions = murvanto::bench::paired(
	    [&] {
		    store->clear_caches();
		    for (std::size_t start = 0; start < ids.size(); start += 64) {
			    const std::vector<std::string> part(ids.begin() + start, ids.begin() + std::min(ids.size(), start + 64));
			    auto read = store->distributions_with_options(part, {}, DistributionOptions{AutoSampling{}, std::nullopt});
			    if (!read) die("distributions", read.error());
		    }
		    return true;
	    },
	    [&]() -> std::optional<std::string> {
		    for (const auto& [name, type] : plain_columns) {
			    const std::string q = plots::quote_identifier(name);
			    const bool numeric = type == "BIGINT" || type == "DOUBLE";
			    auto counted = (*plain)->query("SELECT " + q + ", count(*) FROM t GROUP BY 1 ORDER BY 2 DESC, 1 LIMIT 257");
			    if (!counted) return counted.error().text();
			    auto summary = (*plain)->query(
			        "SELECT count(" + q + "), count(DISTINCT " + q + ")" +
			        (numeric ? ", min(" + q + "), max(" + q + "), avg(" + q + "), quantile_cont(" + q + ", [0.25,0.5,0.75])"
			                 : std::string()) +
			        " FROM t");
			    if (!summary) return summary.error().text();
		    }
		    return std::nullopt;
	    },
	    rounds);
	{
		const bool met = distributions.compared() && distributions.ours <= 2 * distributions.raw;
		tally.add(distributions, met);
		std::printf("  %-16s ours %9.3f s                  raw %9.3f s                  %s\n", "distributions",
		            distributions.ours, distributions.raw, murvanto::bench::verdict(distributions, met).c_str());
	}
}

} // namespace

int main(int argc, char** argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const int columns = argc > 1 ? std::atoi(argv[1]) : 3000;
	const int csv_rows = argc > 2 ? std::atoi(argv[2]) : 200;
	const int sav_cases = argc > 3 ? std::atoi(argv[3]) : 10000;
	const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
	const fs::path dir = murvanto::bench::bench_folder();
	fs::create_directories(dir);
	const fs::path work = dir / ("wide-work-" + std::to_string(::getpid()));
	fs::create_directories(work);

	const std::string size = std::to_string(columns) + "x";
	const fs::path csv = dir / ("wide-" + size + std::to_string(csv_rows) + ".csv");
	write_wide_csv(csv, columns, csv_rows);
	const fs::path sav = dir / ("wide-" + size + std::to_string(sav_cases) + ".sav");
	write_wide_sav(sav, columns, sav_cases);
	const fs::path sav_csv = dir / ("wide-" + size + std::to_string(sav_cases) + ".sav.csv");
	if (fs::exists(sav) && !fs::exists(sav_csv)) {
		std::system(("pspp-convert '" + sav.string() + "' '" + sav_csv.string() + "'").c_str());
	}

	murvanto::bench::Tally tally;
	run_wide({"CSV", csv, csv}, work, rounds, tally);
	if (fs::exists(sav_csv)) {
		run_wide({"SPSS", sav, sav_csv}, work, rounds, tally);
	} else {
		std::printf("SPSS: pspp could not write %s; no SPSS lines\n", sav.c_str());
	}
	tally.print();
	fs::remove_all(work);
	return 0;
}
