// The first open of a CSV step by step: the sniffs, each whole-file pass of
// the reader (the line-end kinds, the "#" scan and the reading of comment
// lines, the blanked copy, the short-year scan, the code-page check and
// rewrite, the scans that confirm or settle the plan) and the import's copy,
// each step's time and how often it ran, over the generated files:
//   the 10M-row, 12-column CSV the other benchmarks share (bench_data.hpp);
//   a 1M-row file of the same columns;
//   its twin with comment lines (one above the header, twenty among the rows);
//   that twin with a "#" inside some values as well;
//   a twin with accented letters in UTF-8, and the same text in Windows-1252;
//   two date columns of different orders beside their ISO twin: the 1M-row
//   file with its time stamps moved to days of their own (the day plus the
//   row's number of days up to 400, at a time of day of its own), and the
//   same file with the days written month first (1/13/2000) and the time
//   stamps day first (13/1/2000 10:00:00), without leading zeros, and again
//   the other way round (the sniffer then reads the time stamps as text);
//   and the same twins of two DATE columns (the time stamps' days alone),
//   the first day first and the second month first;
//   wide files of few rows: 500, 1,000, 3,000 and 6,000 columns of text, of
//   numbers, mixed (every 7th column text, the others integers and reals)
//   and quoted (mixed, its text quoted and holding commas), and 400 columns
//   of text and of numbers over 36 rows.
// The files are written once into $TMPDIR/murvanto-bench.
//
//   build/bench/murvanto_csv_open_bench make          writes the files, prints their paths
//   build/bench/murvanto_csv_open_bench steps [rounds] the step table of every file (median of the rounds)
//   build/bench/murvanto_csv_open_bench steps [rounds] FILE...
//   build/bench/murvanto_csv_open_bench twins [rounds]  the date-order twins beside their ISO twin, with the ratios
//   build/bench/murvanto_csv_open_bench wide [rounds] [rows]  the wide files' step tables, then the whole open
//                                                     by width, to see how it grows with the columns
//   build/bench/murvanto_csv_open_bench wide-make [rows] writes the wide files, prints their paths (for the
//                                                     steps mode of another build)
//   build/bench/murvanto_csv_open_bench open FILE      one first open, for a timer outside the process
//   build/bench/murvanto_csv_open_bench sqlite FILE    SQLite's .import of the file into a new database file
//   build/bench/murvanto_csv_open_bench python FILE    one pass of python's csv module over the file
// The last three are the sides of a paired whole-process timing (run one
// against another, in turn, on a quiet machine).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_data.hpp"
#include "data/sources/csv/csv.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
namespace csv = murvanto::data::csv;

namespace {

constexpr long kSmallRows = 1'000'000;

struct Files {
	fs::path big, plain, comments, hash_values, accented, windows, dates_iso, date_orders, date_orders_swapped, days_iso, day_orders;
};

Files file_names() {
	const fs::path dir = murvanto::bench::bench_folder();
	const std::string small = std::to_string(kSmallRows);
	return {dir / "data-10000000.csv",
	        dir / ("data-" + small + ".csv"),
	        dir / ("data-" + small + "-remarks.csv"),
	        dir / ("data-" + small + "-remarks-hash.csv"),
	        dir / ("data-" + small + "-accented-utf8.csv"),
	        dir / ("data-" + small + "-accented-windows1252.csv"),
	        dir / ("data-" + small + "-two-dates-iso.csv"),
	        dir / ("data-" + small + "-two-dates-orders.csv"),
	        dir / ("data-" + small + "-two-dates-orders-swapped.csv"),
	        dir / ("data-" + small + "-two-days-iso.csv"),
	        dir / ("data-" + small + "-two-days-orders.csv")};
}

// Writes `to` from the lines of `from`, each passed through `change`
// (given its number, the header being 0) and any lines `before` puts ahead
// of it.
template <class Change, class Before>
void rewrite(const fs::path& from, const fs::path& to, Change change, Before before) {
	if (fs::exists(to)) return;
	std::ifstream in(from, std::ios::binary);
	const fs::path partial = to.string() + ".partial";
	std::ofstream out(partial, std::ios::binary);
	std::string line;
	for (long number = 0; std::getline(in, line); ++number) {
		out << before(number);
		out << change(number, line) << '\n';
	}
	out.close();
	fs::rename(partial, to);
}

std::string replaced(std::string line, const std::string& from, const std::string& to) {
	const auto at = line.find(from);
	if (at != std::string::npos) line.replace(at, from.size(), to);
	return line;
}

// The fields of a line of the generated file (it holds no quotes).
std::vector<std::string> fields_of(const std::string& line) {
	std::vector<std::string> out;
	std::size_t start = 0;
	for (std::size_t end = line.find(','); ; end = line.find(',', start)) {
		out.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos) return out;
		start = end + 1;
	}
}

// The date `days` days after the ISO date `iso`, and a time of day of
// `seconds` seconds after midnight, in ISO form.
std::string iso_time_stamp(const std::string& iso, int days, int seconds) {
	namespace chr = std::chrono;
	const chr::year_month_day day{chr::year(std::stoi(iso.substr(0, 4))), chr::month(std::stoi(iso.substr(5, 2))),
	                              chr::day(std::stoi(iso.substr(8, 2)))};
	const chr::year_month_day moved{chr::sys_days(day) + chr::days(days)};
	char out[32];
	std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", int(moved.year()), unsigned(moved.month()),
	              unsigned(moved.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
	return out;
}

// An ISO date ("2020-01-13", a time of day after it kept) written day first
// or month first without leading zeros ("13/1/2020", "1/13/2020").
std::string reordered_date(const std::string& iso, bool day_first) {
	if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
	const std::string year = iso.substr(0, 4);
	const std::string month = std::to_string(std::stoi(iso.substr(5, 2)));
	const std::string day = std::to_string(std::stoi(iso.substr(8, 2)));
	return (day_first ? day + "/" + month : month + "/" + day) + "/" + year + iso.substr(10);
}

// A line of the generated file with its fields changed by `change`.
template <class Change>
std::string with_fields(const std::string& line, Change change) {
	auto fields = fields_of(line);
	if (fields.size() != 12) return line;
	change(fields);
	std::string out;
	for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
	return out;
}

Files make_files() {
	const Files files = file_names();
	(void)murvanto::bench::generated_csv(10'000'000);
	(void)murvanto::bench::generated_csv(kSmallRows);
	const auto same = [](long, const std::string& line) { return line; };
	const auto comment_lines = [](long number) -> std::string {
		if (number == 0) return "# generated rows of twelve columns\n";
		if (number % (kSmallRows / 20) == kSmallRows / 40) return "# checkpoint " + std::to_string(number) + "\n";
		return "";
	};
	rewrite(files.plain, files.comments, same, comment_lines);
	// Every thousandth note holds a "#" (a letter there, not a comment).
	rewrite(
	    files.plain, files.hash_values,
	    [](long number, const std::string& line) {
		    return number > 0 && number % 1000 == 0 ? replaced(line, ",text ", ",text #") : line;
	    },
	    comment_lines);
	const auto none = [](long) { return std::string(); };
	// A quarter of the rows name the east with an accent: "éste".
	rewrite(files.plain, files.accented,
	        [](long, const std::string& line) { return replaced(line, ",east,", ",\xC3\xA9ste,"); }, none);
	rewrite(files.plain, files.windows,
	        [](long, const std::string& line) { return replaced(line, ",east,", ",\xE9ste,"); }, none);
	// The time stamps (the 12th column) on days of their own.
	rewrite(
	    files.plain, files.dates_iso,
	    [](long number, const std::string& line) {
		    if (number == 0) return line;
		    return with_fields(line, [&](std::vector<std::string>& fields) {
			    fields[11] = iso_time_stamp(fields[7], int(number % 400), int(number * 7919 % 86400));
		    });
	    },
	    none);
	// Then the days (the 8th column) and the time stamps in two orders.
	const auto reordered = [](bool days_first) {
		return [days_first](long number, const std::string& line) {
			if (number == 0) return line;
			return with_fields(line, [&](std::vector<std::string>& fields) {
				fields[7] = reordered_date(fields[7], !days_first);
				fields[11] = reordered_date(fields[11], days_first);
			});
		};
	};
	rewrite(files.dates_iso, files.date_orders, reordered(true), none);
	rewrite(files.dates_iso, files.date_orders_swapped, reordered(false), none);
	rewrite(
	    files.dates_iso, files.days_iso,
	    [](long number, const std::string& line) {
		    if (number == 0) return line;
		    return with_fields(line, [](std::vector<std::string>& fields) { fields[11] = fields[11].substr(0, 10); });
	    },
	    none);
	rewrite(
	    files.days_iso, files.day_orders,
	    [](long number, const std::string& line) {
		    if (number == 0) return line;
		    return with_fields(line, [](std::vector<std::string>& fields) {
			    fields[7] = reordered_date(fields[7], true);
			    fields[11] = reordered_date(fields[11], false);
		    });
	    },
	    none);
	return files;
}

// The wide files: `kind` "text", "numbers", "mixed" (every 7th column
// text) or "quoted" (mixed, its text in quotes, holding the delimiter),
// `columns` x `rows`. Text values are a few words from a small vocabulary
// with a number, some of them empty; numbers are integers and reals in turn.
fs::path wide_file(const std::string& kind, int columns, int rows) {
	const fs::path path = murvanto::bench::bench_folder() /
	                      ("wide-" + kind + "-" + std::to_string(columns) + "x" + std::to_string(rows) + ".csv");
	if (fs::exists(path)) return path;
	fs::create_directories(path.parent_path());
	const fs::path partial = path.string() + ".partial";
	{
		std::ofstream out(partial, std::ios::binary);
		for (int c = 0; c < columns; ++c) out << (c ? "," : "") << "col_" << c;
		out << "\n";
		std::uint64_t state = 11;
		const auto next = [&] {
			state = state * 6364136223846793005ULL + 1442695040888963407ULL;
			return state >> 33;
		};
		static const char* const kWords[] = {"north", "river", "blue", "market", "quiet", "stone", "seven", "open"};
		for (int r = 0; r < rows; ++r) {
			for (int c = 0; c < columns; ++c) {
				if (c) out << ",";
				const bool text = kind == "text" || ((kind == "mixed" || kind == "quoted") && c % 7 == 0);
				if (text) {
					const auto n = next();
					if (n % 13 == 0) continue;
					const char* quote = kind == "quoted" ? "\"" : "";
					out << quote << kWords[n % 8] << " " << kWords[(n >> 3) % 8] << (kind == "quoted" ? ", " : " ")
					    << n % 500 << quote;
				} else if (c % 2 == 0) {
					out << next() % 100000;
				} else {
					out << next() % 1000000 / 100.0;
				}
			}
			out << "\n";
		}
	}
	fs::rename(partial, path);
	return path;
}

struct WideFile {
	std::string kind;
	int columns;
	int rows;
	fs::path path;
};

std::vector<WideFile> wide_files(int rows) {
	std::vector<WideFile> out;
	for (const std::string kind : {"text", "numbers", "mixed", "quoted"}) {
		for (const int columns : {500, 1000, 3000, 6000}) out.push_back({kind, columns, rows, wide_file(kind, columns, rows)});
	}
	for (const std::string kind : {"text", "numbers"}) out.push_back({kind, 400, 36, wide_file(kind, 400, 36)});
	return out;
}

struct Open {
	double total = 0;
	std::map<std::string, std::pair<double, int>> steps; // seconds, runs
	std::optional<std::string> failure;                   // why the open failed, if it did
};

Open open_once(const fs::path& file, const fs::path& storage) {
	fs::remove_all(storage);
	Open out;
	csv::record_steps([&](std::string_view step, double seconds) {
		auto& [time, runs] = out.steps[std::string(step)];
		time += seconds;
		++runs;
	});
	const auto start = std::chrono::steady_clock::now();
	auto store = murvanto::data::DataStore::open(file.string(), std::nullopt, storage);
	if (store) {
		// Closing writes the imported table out (the engine's checkpoint).
		const auto closing = std::chrono::steady_clock::now();
		store->reset();
		out.steps["closing (checkpoint)"] = {
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count(), 1};
	}
	out.total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	if (!store) out.failure = store.error().text();
	csv::record_steps({});
	fs::remove_all(storage);
	return out;
}

// open_once, or the end of the benchmark when the open fails.
Open opened_once(const fs::path& file, const fs::path& storage) {
	Open open = open_once(file, storage);
	if (open.failure) {
		std::fprintf(stderr, "open %s: %s\n", file.c_str(), open.failure->c_str());
		std::exit(1);
	}
	return open;
}

fs::path storage_folder() { return murvanto::bench::bench_folder() / "csv-open-storage"; }

// The median whole first open of `file`, after its step table. An open that
// fails ends the benchmark, unless `failures_allowed`: the table then says
// why and the answer is nullopt.
std::optional<double> print_steps(const fs::path& file, int rounds, bool failures_allowed = false) {
	std::vector<Open> opens;
	for (int i = 0; i < rounds; ++i) {
		if (!failures_allowed) {
			opens.push_back(opened_once(file, storage_folder()));
			continue;
		}
		opens.push_back(open_once(file, storage_folder()));
		if (opens.back().failure) {
			std::printf("\n%s: the open failed after %.3f s: %s\n", file.filename().c_str(), opens.back().total,
			            opens.back().failure->c_str());
			return std::nullopt;
		}
	}
	std::vector<std::string> names;
	for (const auto& open : opens) {
		for (const auto& [name, step] : open.steps) {
			if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
		}
	}
	std::printf("\n%s (%.0f MB), median of %d opens\n", file.filename().c_str(), fs::file_size(file) / 1e6, rounds);
	std::printf("| %-32s | %5s | %10s |\n", "step", "runs", "time");
	std::printf("|%s|%s|%s|\n", std::string(34, '-').c_str(), std::string(7, '-').c_str(), std::string(12, '-').c_str());
	double steps_total = 0;
	for (const auto& name : names) {
		std::vector<double> times;
		int runs = 0;
		for (const auto& open : opens) {
			const auto found = open.steps.find(name);
			times.push_back(found == open.steps.end() ? 0.0 : found->second.first);
			runs = std::max(runs, found == open.steps.end() ? 0 : found->second.second);
		}
		const double median = murvanto::bench::median_of(times);
		steps_total += median;
		std::printf("| %-32s | %5d | %8.3f s |\n", name.c_str(), runs, median);
	}
	std::vector<double> totals;
	for (const auto& open : opens) totals.push_back(open.total);
	const double total = murvanto::bench::median_of(totals);
	std::printf("| %-32s | %5s | %8.3f s |\n", "rest of the open", "", std::max(0.0, total - steps_total));
	std::printf("| %-32s | %5s | %8.3f s |\n", "whole first open", "", total);
	return total;
}

[[noreturn]] void run(const std::vector<std::string>& argv) {
	std::vector<char*> args;
	for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
	args.push_back(nullptr);
	::execvp(args.front(), args.data());
	std::perror(args.front());
	std::_Exit(127);
}

} // namespace

int main(int argc, char** argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const std::string mode = argc > 1 ? argv[1] : "steps";
	if (mode == "make") {
		const Files files = make_files();
		for (const auto* path : {&files.big, &files.plain, &files.comments, &files.hash_values, &files.accented,
		                         &files.windows, &files.dates_iso, &files.date_orders,
		                         &files.date_orders_swapped, &files.days_iso, &files.day_orders}) {
			std::printf("%s\n", path->c_str());
		}
		return 0;
	}
	if (mode == "steps") {
		const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
		std::vector<fs::path> paths;
		for (int i = 3; i < argc; ++i) paths.emplace_back(argv[i]);
		if (paths.empty()) {
			const Files files = make_files();
			paths = {files.big,      files.plain,   files.comments,   files.hash_values,
			         files.accented, files.windows, files.dates_iso, files.date_orders, files.date_orders_swapped,
			         files.days_iso, files.day_orders};
		}
		for (const auto& path : paths) (void)print_steps(path, rounds);
		return 0;
	}
	if (mode == "twins") {
		// Goal: the file of two date orders opens within 1.3x of its ISO twin.
		const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
		const Files files = make_files();
		const double iso = *print_steps(files.dates_iso, rounds);
		const double orders = *print_steps(files.date_orders, rounds);
		const double swapped = *print_steps(files.date_orders_swapped, rounds);
		const double days_iso = *print_steps(files.days_iso, rounds);
		const double days = *print_steps(files.day_orders, rounds);
		std::printf("\n");
		for (const auto& [what, seconds, twin] :
		     {std::tuple{"days month first, time stamps day first", orders, iso},
		      std::tuple{"days day first, time stamps month first", swapped, iso},
		      std::tuple{"two DATE columns, day first and month first", days, days_iso}}) {
			const double ratio = twin > 0 ? seconds / twin : 0;
			std::printf("two date columns of different orders (%s) against the ISO twin: ratio %.2f  %s\n", what,
			            ratio, ratio <= 1.3 ? "goal met" : "GOAL MISSED");
		}
		return 0;
	}
	if (mode == "wide-make") {
		const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
		for (const auto& file : wide_files(rows)) std::printf("%s\n", file.path.c_str());
		return 0;
	}
	if (mode == "wide") {
		// Goals: 6,000 columns of 20 rows open in under 3 s, 400 text columns
		// over 36 rows in under 0.5 s, and the open grows at most linearly
		// with the columns (the time per 1,000 columns stays flat).
		const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
		const int rows = argc > 3 ? std::max(1, std::atoi(argv[3])) : 20;
		const auto files = wide_files(rows);
		std::vector<std::optional<double>> totals;
		for (const auto& file : files) totals.push_back(print_steps(file.path, rounds, true));
		std::printf("\n| %-8s | %7s | %4s | %10s | %16s |\n", "kind", "columns", "rows", "whole open", "per 1000 columns");
		std::printf("|%s|%s|%s|%s|%s|\n", std::string(10, '-').c_str(), std::string(9, '-').c_str(),
		            std::string(6, '-').c_str(), std::string(12, '-').c_str(), std::string(18, '-').c_str());
		for (std::size_t i = 0; i < files.size(); ++i) {
			if (!totals[i]) {
				std::printf("| %-8s | %7d | %4d | %10s | %16s |\n", files[i].kind.c_str(), files[i].columns, files[i].rows,
				            "failed", "");
				continue;
			}
			std::printf("| %-8s | %7d | %4d | %8.3f s | %14.3f s |\n", files[i].kind.c_str(), files[i].columns,
			            files[i].rows, *totals[i], *totals[i] * 1000.0 / files[i].columns);
		}
		const auto met = [&](std::size_t i, double goal) { return totals[i] && *totals[i] < goal ? "goal met" : "GOAL MISSED"; };
		for (std::size_t i = 0; i < files.size(); ++i) {
			const auto& file = files[i];
			if (file.columns == 6000 && file.rows == 20) {
				std::printf("%s, 6000 columns x 20 rows under 3 s: %s\n", file.kind.c_str(), met(i, 3));
			}
			if (file.columns == 400 && file.kind == "text") {
				std::printf("text, 400 columns x 36 rows under 0.5 s: %s\n", met(i, 0.5));
			}
		}
		return 0;
	}
	if (argc < 3) {
		std::fprintf(stderr, "usage: %s make | steps [rounds] [FILE...] | twins [rounds] | wide [rounds] [rows] | wide-make [rows] | open|sqlite|python FILE\n", argv[0]);
		return 2;
	}
	const fs::path file = argv[2];
	if (mode == "open") {
		const Open open = opened_once(file, storage_folder() / std::to_string(::getpid()));
		std::printf("%.3f\n", open.total);
		return 0;
	}
	if (mode == "scans") {
		// What one parallel read of the file costs as text and typed, beside
		// the steps that read it so.
		murvanto::data::db::Config config;
		config.memory_limit = "512MB";
		config.threads = 2;
		config.preserve_insertion_order = true;
		auto db = murvanto::data::db::Database::open("", config);
		if (!db) murvanto::bench::die("database", db.error());
		auto conn = (*db)->connect();
		if (!conn) murvanto::bench::die("connect", conn.error());
		auto plan = csv::plan_read(**conn, file.string());
		if (!plan) murvanto::bench::die("plan", plan.error());
		auto dialect = csv::sniff(**conn, file.string(), false, {.sampled = true});
		if (!dialect) murvanto::bench::die("sniff", dialect.error());
		std::vector<csv::CsvColumn> text = plan->columns;
		for (auto& column : text) column.type = "VARCHAR";
		const auto timed = [&](const char* what, const std::string& sql) {
			const double s = murvanto::bench::seconds([&] {
				if (auto done = (*conn)->query(sql); !done) murvanto::bench::die(what, done.error());
			});
			std::printf("%-40s %8.3f s\n", what, s);
		};
		std::printf("%s\n", plan->source_expression.c_str());
		timed("count(*) read as text", "SELECT count(*) FROM " + csv::read_expression(file.string(), *dialect, text));
		timed("count(*) read typed", "SELECT count(*) FROM " + plan->source_expression);
		timed("every column read as text", "SELECT count(*), " + [&] {
			std::string out;
			for (std::size_t i = 0; i < text.size(); ++i) out += std::string(i ? "," : "") + "max(length(\"" + text[i].name + "\"))";
			return out;
		}() + " FROM " + csv::read_expression(file.string(), *dialect, text));
		timed("every column read typed", "SELECT count(*), " + [&] {
			std::string out;
			for (std::size_t i = 0; i < text.size(); ++i) out += std::string(i ? "," : "") + "max(\"" + text[i].name + "\")";
			return out;
		}() + " FROM " + plan->source_expression);
		return 0;
	}
	if (mode == "sqlite") {
		const fs::path database = murvanto::bench::bench_folder() / ("sqlite-" + std::to_string(::getpid()) + ".db");
		fs::remove(database);
		// The database goes when the import ends: sqlite3 runs as a child.
		const std::string line = "sqlite3 '" + database.string() + "' \".import --csv '" + file.string() +
		                         "' t\" && rm -f '" + database.string() + "'";
		run({"/bin/sh", "-c", line});
	}
	if (mode == "python") {
		run({"/usr/bin/python3", "-c",
		     "import csv, sys\nn = 0\nwith open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
		     "    for row in csv.reader(f):\n        n += 1\nprint(n)\n",
		     file.string()});
	}
	std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
	return 2;
}
