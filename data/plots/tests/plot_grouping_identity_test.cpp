// The chart statement groups on one key per dimension and writes the bin ends
// and flags from it after grouping. These cases run the same charts the
// direct way (grouping on the start, end and both flags, each written per
// row) and expect the very same rows in the same order, on generated data
// with empty cells, text, non-finite numbers and dates across a year end.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/json/text.hpp"
#include "data/plots/binning.hpp"
#include "data/plots/plot_query.hpp"
#include "data/plots/plot_rows.hpp"
#include "data/plots/tests/plot_test_util.hpp"

namespace murvanto::data::plots {
namespace {

using testing::count_measure;
using testing::exact;
using testing::PlotFixture;
using testing::stat_of;

// The output is the same on every run. Row 0 has x = -50.0 and row 1 has -13.1. The cycles differ
// in length (17 for x, 6 for k, 21 and 19 for the date), so an empty or non-finite cell in one
// column meets varied values in the others.
std::string generated_csv() {
	std::string csv = "x,k,day,flat\n";
	// "a" stands twice, making its group twice as large as each other one; those others tie on
	// count and so exercise the tie-break order.
	const char* kinds[] = {"a", "b", "", "c", "d e", "a"};
	for (int i = 0; i < 240; ++i) {
		std::string x;
		switch (i % 17) {
		case 3: x = ""; break;
		case 7: x = "inf"; break;
		case 11: x = "nan"; break;
		case 13: x = "-inf"; break;
		default: x = std::to_string((i * 37) % 101 - 50) + "." + std::to_string(i % 10);
		}
		// d from 0 to 11 gives 20 to 31 December, and d from 12 to 20 gives 1 to 9 January. The
		// last day stays a single digit, which the fixed "0" before it relies on.
		const int d = i % 21;
		const std::string date = i % 19 == 5 ? ""
		                         : d < 12     ? "2023-12-" + std::to_string(20 + d)
		                                      : "2024-01-0" + std::to_string(d - 11);
		csv += x + "," + kinds[i % 6] + "," + date + ",5\n";
	}
	return csv;
}

// An empty list gives an empty string. With no dimensions the caller's "SELECT *," then keeps a
// trailing comma, which DuckDB accepts.
std::string join(const std::vector<std::string>& items) {
	std::string out;
	for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
	return out;
}

// The direct statement: every bin expression per row, grouped on all four.
std::vector<Json> direct_rows(DataStore& store, const PlotQuery& request) {
	db::Connection& conn = store.connection();
	const auto& columns = store.info().columns;
	std::vector<std::string> mapped, keys, items, natural, conditions;
	static constexpr std::string_view kSuffixes[] = {"", "End", "EndInclusive", "StartExclusive"};
	for (std::size_t i = 0; i < request.dimensions.size(); ++i) {
		const Dimension& dimension = request.dimensions[i];
		const Column& column = *find_column(columns, dimension.column);
		// The filter is the constant TRUE and the statement below reads all of mv_data, so the
		// comparison holds only for requests without filters.
		auto bins = dimension_expressions(conn, columns, "TRUE", dimension, column);
		EXPECT_TRUE(bins) << bins.error().text();
		if (!bins) return {};
		// A non-empty key means the four parts are templates over it. The value goes into the key
		// first, then the finished key into each part, which leaves expressions that can be
		// computed per row. The parentheses keep operator precedence intact after the text is
		// pasted in.
		if (!bins->key.empty()) {
			const std::string key =
			    "(" + substitute(bins->key, kValueToken, "(" + bins->value + ")") + ")";
			for (auto* part : {&bins->start, &bins->end, &bins->end_inclusive, &bins->start_exclusive}) {
				*part = substitute(*part, kKeyToken, key);
			}
		}
		const std::string alias = "__mv_plot_d" + std::to_string(i);
		const std::string* parts[] = {&bins->start, &bins->end, &bins->end_inclusive, &bins->start_exclusive};
		for (std::size_t k = 0; k < 4; ++k) {
			mapped.push_back(*parts[k] + " AS " + alias + std::string(kSuffixes[k]));
			keys.push_back(alias + std::string(kSuffixes[k]));
			// These output names become the JSON keys (d0, d0End, d0EndInclusive,
			// d0StartExclusive), so they must match those of the chart statement for the texts to
			// be equal.
			items.push_back(alias + std::string(kSuffixes[k]) + " AS d" + std::to_string(i) + std::string(kSuffixes[k]));
		}
		// Exact numeric groups are ordered as doubles whatever type the start has; ordered as
		// text, 10 would come before 9.
		const bool numeric_exact = column.kind == VariableKind::Numeric && dimension.binning == Binning::Exact;
		natural.push_back(numeric_exact ? "TRY_CAST(" + alias + " AS DOUBLE)" : alias);
		// A row counts as missing by its bin start alone; the end and flags are not tested.
		if (!request.include_missing) conditions.push_back(alias + " IS NOT NULL");
	}
	std::vector<std::string> measures;
	for (std::size_t j = 0; j < request.measures.size(); ++j) {
		auto expression = measure_expression(columns, request.measures[j]);
		EXPECT_TRUE(expression);
		measures.push_back(*expression);
		items.push_back("CAST(" + *expression + " AS VARCHAR) AS m" + std::to_string(j));
	}
	const std::string direction = request.descending ? "DESC" : "ASC";
	std::vector<std::string> order;
	// Sorts on the first measure's own expression, not on its VARCHAR output, under which 10 would
	// precede 9. A Value sort therefore needs at least one measure.
	if (request.sort == PlotSort::Value) order.push_back("(" + measures.front() + ") " + direction + " NULLS LAST");
	if (request.sort == PlotSort::Count) order.push_back("count(*) " + direction);
	// The dimensions always close the ORDER BY, settling ties between equal values or counts.
	// Missing groups come last in both directions.
	for (const auto& item : natural) order.push_back(item + " " + direction + " NULLS LAST");
	// Bins are computed per row, missing ones dropped, and only then are rows grouped. Without
	// dimensions there is no GROUP BY, so the aggregates give a single row over the whole table.
	const std::string statement =
	    "WITH src AS (SELECT * FROM mv_data), mapped AS (SELECT *," + join(mapped) +
	    " FROM src), eligible AS (SELECT * FROM mapped WHERE " + (conditions.empty() ? "TRUE" : "") +
	    [&] {
		    std::string out;
		    for (const auto& c : conditions) out += (out.empty() ? "" : " AND ") + c;
		    return out;
	    }() +
	    ") SELECT " + join(items) + " FROM eligible" + (keys.empty() ? "" : " GROUP BY " + join(keys)) +
	    (order.empty() ? "" : " ORDER BY " + join(order)) + " LIMIT " + std::to_string(request.limit);
	auto rows = read_rows(conn, statement);
	EXPECT_TRUE(rows) << rows.error().text();
	return rows ? *rows : std::vector<Json>{};
}

// One line per row in the order received, so a single string comparison covers both content and
// order.
std::string text_of(const std::vector<Json>& rows) {
	std::string out;
	for (const auto& row : rows) out += to_compact_json(row) + "\n";
	return out;
}

// The trailing defaults drop missing values and sort naturally, ascending; a case spells out only
// what differs.
struct IdentityCase {
	const char* name;
	std::vector<Dimension> dimensions;
	std::vector<Measure> measures;
	bool include_missing = false;
	PlotSort sort = PlotSort::Natural;
	bool descending = false;
};

TEST(PlotGroupingIdentity, SameRowsAsGroupingOnEveryBinExpression) {
	PlotFixture data(generated_csv());
	const Dimension width{"x", Binning::Width, 7u, {}, {}};
	// Every cell of this column is 5, so its minimum equals its maximum and the range to divide
	// into four has no width.
	const Dimension flat{"flat", Binning::Width, 4u, {}, {}};
	const Dimension quantile{"x", Binning::Quantile, 5u, {}, {}};
	const Dimension month{"day", Binning::Date, {}, Interval::Month, {}};
	const Dimension week{"day", Binning::Date, {}, Interval::Week, {}};
	const Dimension weekday{"day", Binning::Date, {}, {}, DateComponent::DayOfWeek};
	// The count stands first, so it is what the case sorted by value orders on.
	const std::vector<Measure> several = {count_measure(), stat_of(Statistic::Median, "x"),
	                                      stat_of(Statistic::Distinct, "k"), stat_of(Statistic::Mean, "x")};
	const std::vector<IdentityCase> cases = {
	    {"width", {width}, {count_measure()}},
	    {"width with missing", {width}, several, true},
	    {"constant width", {flat}, {count_measure()}, true},
	    {"quantile", {quantile}, several},
	    {"exact text", {exact("k")}, several, true},
	    {"exact number", {exact("x")}, {count_measure()}, true},
	    {"month", {month}, several, true},
	    {"week by count", {week}, {count_measure()}, false, PlotSort::Count, true},
	    {"weekday", {weekday}, {count_measure()}},
	    {"heat map", {exact("k"), width}, several, true},
	    {"heat map by value", {exact("k"), width}, several, false, PlotSort::Value, true},
	    {"no dimension", {}, several},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		PlotQuery query = data.aggregate(c.dimensions, c.measures);
		query.include_missing = c.include_missing;
		query.sort = c.sort;
		query.descending = c.descending;
		// The chart goes through the store's public call, while the expected rows come from the
		// direct statement on the same store.
		auto result = data.store().query_plot(query);
		ASSERT_TRUE(result) << result.error().text();
		const auto expected = direct_rows(data.store(), query);
		// Two empty results would compare equal, so this guards against a case that proves
		// nothing.
		EXPECT_FALSE(expected.empty());
		EXPECT_EQ(text_of(result->rows), text_of(expected));
	}
}

} // namespace
} // namespace murvanto::data::plots
