#pragma once
// The generated data set the benchmarks share: 10M rows x 12 mixed columns
// (ids, integers, reals, categories, dates, booleans, free text, some empty
// cells), written once as CSV by DuckDB into $TMPDIR/murvanto-bench, and
// the timing helpers the benchmarks print their figures with.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::bench {

inline std::string generator_sql(long rows) {
	return "SELECT range AS id, (range * 7919) % 1000003 AS int_a, (range % 97) - 48 AS int_b, "
	       "((range * 31) % 10007) / 7.0 AS real_a, CASE WHEN range % 11 = 0 THEN NULL ELSE sqrt(range) END AS real_b, "
	       "'cat_' || (range % 17) AS cat_a, ['north','south','east','west'][(range % 4) + 1] AS cat_b, "
	       "DATE '2000-01-01' + CAST(range % 9000 AS INTEGER) AS day, (range % 3 = 0) AS flag, "
	       "'text ' || md5(range::VARCHAR) AS note, CASE WHEN range % 5 = 0 THEN NULL ELSE 'v' || (range % 1000) END AS sparse, "
	       "TIMESTAMP '2020-01-01 00:00:00' + to_seconds(range % 100000000) AS ts "
	       "FROM range(" + std::to_string(rows) + ")";
}

inline std::filesystem::path bench_folder() { return std::filesystem::temp_directory_path() / "murvanto-bench"; }

// The CSV of `rows` rows, generated when it is not there yet.
inline Result<std::filesystem::path> bench_csv(long rows) {
	const auto dir = bench_folder();
	std::filesystem::create_directories(dir);
	const auto csv = dir / ("data-" + std::to_string(rows) + ".csv");
	if (std::filesystem::exists(csv)) return csv;
	MV_ASSIGN_OR_RETURN(auto db, data::db::Database::open(""));
	MV_ASSIGN_OR_RETURN(auto conn, db->connect());
	MV_RETURN_IF_ERROR(conn->execute("COPY (" + generator_sql(rows) + ") TO " +
	                                 data::plots::quote_literal(csv.string()) + " (FORMAT CSV, HEADER)"));
	return csv;
}

// bench_csv, or the end of the benchmark when the CSV cannot be written.
inline std::filesystem::path generated_csv(long rows) {
	auto csv = bench_csv(rows);
	if (!csv) {
		std::fprintf(stderr, "generate: %s\n", csv.error().text().c_str());
		std::exit(1);
	}
	return *csv;
}

inline double seconds(const std::function<void()>& body) {
	auto start = std::chrono::steady_clock::now();
	body();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median_of(std::vector<double> samples) {
	std::sort(samples.begin(), samples.end());
	return samples[samples.size() / 2];
}

// One side of a paired line: true when it ran, false when it failed (the
// side says what went wrong through its own message).
using Side = std::function<bool()>;

// Both sides of a paired line timed over `rounds` rounds, the order
// alternating from one round to the next so that neither side always runs
// on the pages the other warmed. A raw side that fails once is not run again:
// the line then has no comparison, and says so.
struct Paired {
	double ours = 0;  // median seconds
	double raw = 0;   // median seconds
	double ratio = 0; // median of the rounds' ours/raw
	std::optional<std::string> raw_failure;
	bool compared() const { return !raw_failure; }
};

inline Paired paired(const Side& ours, const std::function<std::optional<std::string>()>& raw, int rounds) {
	std::vector<double> o, r, ratios;
	Paired out;
	for (int i = 0; i < rounds; ++i) {
		double ours_s = 0, raw_s = 0;
		const auto run_ours = [&] { ours_s = seconds([&] { (void)ours(); }); };
		const auto run_raw = [&] {
			if (out.raw_failure) return;
			raw_s = seconds([&] { out.raw_failure = raw(); });
		};
		if (i % 2 == 0) {
			run_raw();
			run_ours();
		} else {
			run_ours();
			run_raw();
		}
		o.push_back(ours_s);
		if (!out.raw_failure) {
			r.push_back(raw_s);
			ratios.push_back(raw_s > 0 ? ours_s / raw_s : 0);
		}
	}
	out.ours = median_of(o);
	if (!out.raw_failure) {
		out.raw = median_of(r);
		out.ratio = median_of(ratios);
	}
	return out;
}

// "ratio 1.02  goal met", "ratio 1.50  GOAL MISSED" or, when the raw side
// failed, "raw failed: no comparison" with the first words of its failure.
// The first line of an engine's failure, cut to `limit` characters.
inline std::string first_words(const std::string& failure, std::size_t limit = 80) {
	return failure.substr(0, std::min(failure.find('\n'), limit));
}

inline std::string verdict(const Paired& p, bool met) {
	if (!p.compared()) return "raw failed: no comparison (" + first_words(*p.raw_failure) + ")";
	char text[64];
	std::snprintf(text, sizeof text, "ratio %5.2f  %s", p.ratio, met ? "goal met" : "GOAL MISSED");
	return text;
}

// Whether every compared line met its goal, and how many had no comparison.
struct Tally {
	bool all_met = true;
	int uncompared = 0;
	void add(const Paired& p, bool met) {
		if (!p.compared()) {
			++uncompared;
		} else {
			all_met = all_met && met;
		}
	}
	void print() const {
		if (uncompared) std::printf("%d line(s) without comparison (raw failed)\n", uncompared);
		std::printf("%s\n", all_met ? (uncompared ? "every compared goal met" : "all goals met") : "some goals missed");
	}
};

[[noreturn]] inline void die(const std::string& what, const Error& error) {
	std::fprintf(stderr, "%s: %s\n", what.c_str(), error.text().c_str());
	std::exit(1);
}

} // namespace murvanto::bench
