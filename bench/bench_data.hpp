#pragma once
// What the benchmarks share: the generated data set's columns (ids, integers,
// reals, categories, dates, booleans and free text, with some empty cells),
// the generation of its CSV, and the reporting helpers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

[[noreturn]] inline void die(const std::string& what, const Error& error) {
	std::fprintf(stderr, "%s: %s\n", what.c_str(), error.text().c_str());
	std::exit(1);
}

inline double median_of(std::vector<double> samples) {
	std::sort(samples.begin(), samples.end());
	return samples[samples.size() / 2];
}

// The CSV of `rows` generated rows in `dir`, written when it is not there yet.
inline std::filesystem::path generated_csv(const std::filesystem::path& dir, long rows) {
	std::filesystem::create_directories(dir);
	const auto csv = dir / ("data-" + std::to_string(rows) + ".csv");
	if (std::filesystem::exists(csv)) return csv;
	std::printf("generating %ld rows into %s\n", rows, csv.c_str());
	auto db = data::db::Database::open("");
	if (!db) die("memory database", db.error());
	auto conn = (*db)->connect();
	if (!conn) die("connect", conn.error());
	auto written = (*conn)->execute("COPY (" + generator_sql(rows) + ") TO " +
	                                data::plots::quote_literal(csv.string()) + " (FORMAT CSV, HEADER)");
	if (!written) die("generate", written.error());
	return csv;
}

} // namespace murvanto::bench
