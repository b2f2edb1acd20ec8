// The read plans of wide files with their scans read in long form against
// the same plans with every scan read by the statements of every aggregate:
// over seeded generated files of some sixty-five columns (numbers,
// integers past a double's precision, truth values spelled in words or
// letters, dates in several forms and orders, years of two digits, time
// stamps, numbers parted by spaces, text quoted with the delimiter or a line
// end in it, empty cells, and values of another kind past the sniffer's
// sample), the sampled plan and the whole-file plan must be the same either
// way: the same columns of the same types, the same read and the same lines
// and names noted.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/sources/csv/csv.hpp"
#include "data/sources/csv/long_scan.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::csv {
namespace {

using testing::TempDir;
using testing::write_file;

std::string n(long long v) { return std::to_string(v); }

constexpr int kStyles = 12;

// A value of a column of `style`; `odd` now and then for one of another kind.
std::string value_of(std::mt19937& rng, int style, bool odd) {
	const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
	if (rng() % 25 == 0 && style != 3) return "";
	if (odd) return pick({"x", "n/a", "12/31/2020", "31/12/2020", "2020-13-01", "1 2 3", "true", "9007199254740993", "\"a, b\""});
	const int y = 1950 + static_cast<int>(rng() % 70), m = 1 + static_cast<int>(rng() % 12), d = 1 + static_cast<int>(rng() % 28);
	const auto two = [](int v) { return (v < 10 ? "0" : "") + n(v); };
	switch (style) {
	case 0: return n(static_cast<long long>(rng() % 200000) - 100000);
	case 1: return n(static_cast<long long>(rng() % 10000)) + "." + n(static_cast<long long>(rng() % 100));
	case 2: return rng() % 60 == 0 ? "9007199254740993" : n(static_cast<long long>(rng() % 1000)) + ".5";
	case 3: return pick({"true", "false", "yes", "no"});
	case 4: return pick({"T", "F"});
	case 5: return n(y) + "-" + two(m) + "-" + two(d);
	case 6: return n(d) + "/" + n(m) + "/" + n(y);
	case 7: return n(m) + "/" + n(d) + "/" + n(y) + " " + n(static_cast<long long>(rng() % 24)) + ":" + two(static_cast<int>(rng() % 60));
	case 8: return two(d) + "." + two(m) + "." + two(y % 100);
	case 9: return n(y) + "-" + two(m) + "-" + two(d) + " " + two(static_cast<int>(rng() % 24)) + ":00:00";
	case 10: return "\"" + pick({"north, river", "blue\nstone", "say \"\"hi\"\"", "quiet"}) + " " + n(static_cast<long long>(rng() % 90)) + "\"";
	default: return pick({"w", "word ", "1 2 3", "x1", "market"}) + n(static_cast<long long>(rng() % 40));
	}
}

// A file of `width` columns and `rows` rows; unless `plain`, past `sample`
// rows some columns hold a value of another kind. A plain file holds only
// the kinds the sampled plan confirms.
std::string generated_file(std::mt19937& rng, std::size_t width, int rows, int sample, bool plain) {
	static const std::vector<int> plain_styles = {0, 1, 3, 5, 9, 10, 11};
	std::vector<int> styles;
	std::string text;
	for (std::size_t c = 0; c < width; ++c) {
		styles.push_back(plain ? plain_styles[rng() % plain_styles.size()] : static_cast<int>(rng() % kStyles));
		text += (c ? ",c" : "c") + n(static_cast<long long>(c));
	}
	text += "\n";
	std::vector<std::size_t> late;
	for (int k = plain ? 0 : static_cast<int>(rng() % 4); k > 0; --k) late.push_back(rng() % width);
	const int late_row = sample + static_cast<int>(rng() % std::max(1, rows - sample));
	for (int row = 0; row < rows; ++row) {
		for (std::size_t c = 0; c < width; ++c) {
			const bool odd = row == late_row && std::find(late.begin(), late.end(), c) != late.end();
			text += (c ? "," : "") + value_of(rng, styles[c], odd);
		}
		text += "\n";
	}
	return text;
}

// A plan as text, or its failure.
std::string shown(const Result<ReadPlan>& plan, bool sampled) {
	if (!plan) return "failed: " + plan.error().text();
	std::string out = plan->source_expression + "\n" + (plan->exact_integers ? "exact integers" : "") +
	                  (sampled ? " sampled" : "") + "\n" + plan->delimiter + plan->quote + plan->escape + plan->comment;
	for (const auto& column : plan->columns) out += "\n" + column.name + ":" + column.type;
	for (auto line : plan->title_lines) out += " title " + n(static_cast<long long>(line));
	for (auto line : plan->remark_lines) out += " remark " + n(static_cast<long long>(line));
	for (const auto& name : plan->made_names) out += " made " + name;
	return out + (plan->row_names ? " row names" : "");
}

struct Plans {
	std::string sampled;
	std::string whole;
};

Plans plans_of(db::Connection& conn, const std::string& path, int sample) {
	bool sampled = false;
	const auto first = plan_read(conn, path, &sampled, static_cast<std::uint64_t>(sample));
	return {shown(first, sampled), shown(plan_read_whole(conn, path), false)};
}

TEST(CsvWidePlans, LongReadsPlanAsTheStatementsOfEveryAggregate) {
	TempDir dir;
	std::mt19937 rng(20261220);
	auto conn = testing::memory_connection();
	int scans = 0, whole_scans = 0, sampled = 0, typed = 0;
	for (int file = 0; file < 6; ++file) {
		const std::size_t width = 64 + rng() % 6;
		const int sample = 20 + static_cast<int>(rng() % 20);
		const int rows = file == 3 ? 2100 : sample + 5 + static_cast<int>(rng() % 30);
		const auto path = (dir / ("wide" + n(file) + ".csv")).string();
		write_file(path, generated_file(rng, width, rows, sample, file % 2 == 0));
		SCOPED_TRACE("file " + n(file) + ": " + n(static_cast<long long>(width)) + " columns, " + n(rows) + " rows");
		set_long_reads_for_tests(false);
		const Plans every_aggregate = plans_of(*conn, path, sample);
		set_long_reads_for_tests(true);
		record_steps([&](std::string_view step, double) {
			scans += step == "sample confirmation scan";
			whole_scans += step == "whole-file scan";
		});
		const Plans long_reads = plans_of(*conn, path, sample);
		record_steps({});
		EXPECT_EQ(long_reads.sampled, every_aggregate.sampled);
		EXPECT_EQ(long_reads.whole, every_aggregate.whole);
		sampled += long_reads.sampled.find(" sampled\n") != std::string::npos;
		for (const char* type : {":DATE", ":TIMESTAMP", ":BOOLEAN", ":DOUBLE"}) typed += long_reads.whole.find(type) != std::string::npos;
	}
	// Both plans, and both scans, with typed columns to settle.
	EXPECT_GT(scans, 2) << scans;
	EXPECT_GT(whole_scans, 4) << whole_scans;
	EXPECT_GT(sampled, 1) << sampled;
	EXPECT_GT(typed, 15) << typed;
}

} // namespace
} // namespace murvanto::data::csv
