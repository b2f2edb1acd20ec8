// Chart queries on small files, checked against answers worked out by hand:
// every binning with its end flags, calendar bins across a year boundary and
// a leap day, empty cells with and without includeMissing, measures over
// empty groups, the sorts, truncation, points and their statistics.
#include <gtest/gtest.h>

#include "data/plots/plot_query.hpp"
#include "data/plots/tests/plot_test_util.hpp"

namespace murvanto::data::plots {
namespace {

using testing::count_measure;
using testing::exact;
using testing::PlotFixture;
using testing::stat_of;

// The rows as compact JSON (keys in byte order), one per line.
std::string rows_text(const PlotResult& result) {
	// Each row ends in a newline, so a result without rows gives an empty text, and every expected
	// string below ends in "\n" too.
	std::string out;
	for (const auto& row : result.rows) out += to_compact_json(row) + "\n";
	return out;
}

// Runs a query that has to succeed. EXPECT_TRUE evaluates the streamed error text only on failure,
// so a good result is not asked for its error. After a failure the test goes on with an empty
// PlotResult, which is why callers that index into rows mostly assert the row count first.
PlotResult run_ok(PlotFixture& data, const PlotQuery& query) {
	auto result = data.store().query_plot(query);
	EXPECT_TRUE(result) << result.error().text();
	return result ? *result : PlotResult{};
}

// Runs a query that has to be refused and returns its sentence. If the query succeeds, the
// placeholder text stands in, so the caller's comparison also fails and shows which message was
// expected.
std::string error_of(PlotFixture& data, const PlotQuery& query) {
	auto result = data.store().query_plot(query);
	EXPECT_FALSE(result);
	return result ? std::string("(no error)") : result.error().text();
}

// n: 0 to 10 and one empty cell; c: a category per row.
constexpr const char* kTen = "n,c,flat\n0,a,5\n1,a,5\n2,b,5\n3,b,5\n4,b,5\n5,c,5\n6,c,5\n7,c,5\n8,c,5\n9,d,5\n10,d,5\n,e,\n";

TEST(PlotWidthBins, TenBinsOverZeroToTen) {
	PlotFixture data(kTen);
	// The range 0 to 10 over ten bins gives a width of 1. A value on an edge belongs to the bin it
	// starts, except the maximum: 10 would start an eleventh bin, so the last bin includes its end
	// and counts both 9 and 10.
	auto result = run_ok(data, data.aggregate({{"n", Binning::Width, 10u, {}, {}}}, {count_measure()}));
	EXPECT_EQ(rows_text(result),
	          "{\"d0\":0.0,\"d0End\":1.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":1.0,\"d0End\":2.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":2.0,\"d0End\":3.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":3.0,\"d0End\":4.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":4.0,\"d0End\":5.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":5.0,\"d0End\":6.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":6.0,\"d0End\":7.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":7.0,\"d0End\":8.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":8.0,\"d0End\":9.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\"}\n"
	          "{\"d0\":9.0,\"d0End\":10.0,\"d0EndInclusive\":true,\"d0StartExclusive\":false,\"m0\":\"2\"}\n");
	// All 12 rows match because there is no filter, but the row with an empty n has no bin, so 11
	// are plotted.
	EXPECT_EQ(result.matched_rows, 12u);
	EXPECT_EQ(result.total_rows, 12u);
	EXPECT_EQ(result.plotted_rows, 11u);
	EXPECT_FALSE(result.truncated);
	EXPECT_EQ(result.selection_method, "allGroups");
	EXPECT_EQ(result.dataset_revision, data.store().info().revision);
	// Correlation and slope come with points queries; an aggregate result carries no statistics at
	// all, which differs from statistics that are present but empty.
	EXPECT_FALSE(result.statistics);
}

TEST(PlotWidthBins, EmptyCellsFormAGroupOnlyWhenAskedFor) {
	PlotFixture data(kTen);
	// Two bins of width 5: 0 to 4 are five values, and 5 to 10 are six because the last end is
	// inclusive.
	auto query = data.aggregate({{"n", Binning::Width, 2u, {}, {}}}, {count_measure()});
	EXPECT_EQ(rows_text(run_ok(data, query)),
	          "{\"d0\":0.0,\"d0End\":5.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"5\"}\n"
	          "{\"d0\":5.0,\"d0End\":10.0,\"d0EndInclusive\":true,\"d0StartExclusive\":false,\"m0\":\"6\"}\n");
	// The row with an empty n now forms its own group after the numeric bins, and the plotted
	// count rises from 11 to 12. Its start and end are null, and so is the end flag, while the
	// start flag stays false.
	query.include_missing = true;
	auto with_missing = run_ok(data, query);
	EXPECT_EQ(with_missing.plotted_rows, 12u);
	EXPECT_EQ(rows_text(with_missing),
	          "{\"d0\":0.0,\"d0End\":5.0,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"5\"}\n"
	          "{\"d0\":5.0,\"d0End\":10.0,\"d0EndInclusive\":true,\"d0StartExclusive\":false,\"m0\":\"6\"}\n"
	          "{\"d0\":null,\"d0End\":null,\"d0EndInclusive\":null,\"d0StartExclusive\":false,\"m0\":\"1\"}\n");
}

TEST(PlotWidthBins, EqualValuesMakeOneInclusiveBin) {
	PlotFixture data(kTen);
	// The flat column holds 5 in eleven rows and is empty in the last. Minimum and maximum are
	// equal, so there is no width to divide: one bin runs from 5 to 5, and its end must be
	// inclusive to hold anything. The edges also print as 5 here, not as 5.0.
	auto result = run_ok(data, data.aggregate({{"flat", Binning::Width, {}, {}, {}}}, {count_measure()}));
	EXPECT_EQ(rows_text(result),
	          "{\"d0\":5,\"d0End\":5,\"d0EndInclusive\":true,\"d0StartExclusive\":false,\"m0\":\"11\"}\n");
}

TEST(PlotWidthBins, NoFiniteValueGivesNullBins) {
	PlotFixture data(kTen);
	auto query = data.aggregate({{"n", Binning::Width, {}, {}, {}}}, {count_measure()});
	// Category e is only on the row whose n is empty, so the filter leaves one row and no number
	// to take a minimum or maximum from.
	query.filters = {CategoricalFilter{"c", {"e"}}};
	auto without = run_ok(data, query);
	EXPECT_EQ(without.matched_rows, 1u);
	EXPECT_EQ(without.plotted_rows, 0u);
	EXPECT_TRUE(without.rows.empty());
	// The same single row, once asked for, comes back as the null group instead of failing on the
	// absent range.
	query.include_missing = true;
	EXPECT_EQ(rows_text(run_ok(data, query)),
	          "{\"d0\":null,\"d0End\":null,\"d0EndInclusive\":null,\"d0StartExclusive\":false,\"m0\":\"1\"}\n");
}

TEST(PlotQuantileBins, RepeatedValuesRepeatEdges) {
	// Sorted 1 1 1 1 2 3 4 5: edges 1, 1, 1.5, 3.25, 5; the bin 1 to 1.5 stays empty.
	PlotFixture data("q\n1\n2\n1\n3\n1\n4\n1\n5\n");
	// With eight sorted values the quartile positions are 1.75, 3.5 and 5.25, counted from 0 and
	// interpolated: 1, then halfway from 1 to 2, then a quarter of the way from 3 to 4. Unlike
	// width bins, these include their end and, after the first, exclude their start, so the four
	// ones are counted once, in the bin from 1 to 1. The empty bin gives no row.
	auto result = run_ok(data, data.aggregate({{"q", Binning::Quantile, 4u, {}, {}}}, {count_measure()}));
	EXPECT_EQ(rows_text(result),
	          "{\"d0\":1.0,\"d0End\":1.0,\"d0EndInclusive\":true,\"d0StartExclusive\":false,\"m0\":\"4\"}\n"
	          "{\"d0\":1.5,\"d0End\":3.25,\"d0EndInclusive\":true,\"d0StartExclusive\":true,\"m0\":\"2\"}\n"
	          "{\"d0\":3.25,\"d0End\":5.0,\"d0EndInclusive\":true,\"d0StartExclusive\":true,\"m0\":\"2\"}\n");
}

TEST(PlotQuantileBins, NoFiniteValueGivesNullBins) {
	PlotFixture data(kTen);
	auto query = data.aggregate({{"n", Binning::Quantile, 3u, {}, {}}}, {count_measure()});
	query.filters = {CategoricalFilter{"c", {"e"}}};
	// The null group of quantile bins mirrors that of width bins: here the start flag is null and
	// the end flag is true.
	query.include_missing = true;
	EXPECT_EQ(rows_text(run_ok(data, query)),
	          "{\"d0\":null,\"d0End\":null,\"d0EndInclusive\":true,\"d0StartExclusive\":null,\"m0\":\"1\"}\n");
}

// Across the turn of 2023 and the leap day of 2024. DuckDB truncates a
// moment to a date for day-sized units and longer, and keeps the time for hours.
constexpr const char* kDays = "day,v\n2023-12-31,1\n2024-01-01,2\n2024-01-15,3\n2024-02-29,4\n2024-03-01,5\n";

// Each case gives an interval, a component, both or neither, and lists the groups in their default
// order. One text per case keeps the order under test as well as the counts.
TEST(PlotDateBins, IntervalsAndComponents) {
	PlotFixture data(kDays);
	struct Case {
		std::optional<Interval> interval;
		std::optional<DateComponent> component;
		std::string expected; // d0 and m0 of each group
	};
	// With neither given, the bins are months. Weeks start on Monday: 2023-12-31 is a Sunday and
	// falls in the week of 12-25, while 02-29 and 03-01 share the week of 02-26. Components join
	// years and sort by number, so December 2023 comes last as 12. A component wins over an
	// interval given with it, and Sunday is day 0. Dates without a time all fall in hour 0.
	const Case cases[] = {
	    {{}, {}, "2023-12-01=1 2024-01-01=2 2024-02-01=1 2024-03-01=1 "},
	    {Interval::Year, {}, "2023-01-01=1 2024-01-01=4 "},
	    {Interval::Quarter, {}, "2023-10-01=1 2024-01-01=4 "},
	    {Interval::Week, {},
	     "2023-12-25=1 2024-01-01=1 2024-01-15=1 2024-02-26=2 "},
	    {Interval::Day, {},
	     "2023-12-31=1 2024-01-01=1 2024-01-15=1 2024-02-29=1 "
	     "2024-03-01=1 "},
	    {Interval::Hour, {}, "2023-12-31 00:00:00=1 2024-01-01 00:00:00=1 2024-01-15 00:00:00=1 "
	                         "2024-02-29 00:00:00=1 2024-03-01 00:00:00=1 "},
	    {{}, DateComponent::Year, "2023=1 2024=4 "},
	    {{}, DateComponent::Quarter, "1=4 4=1 "},
	    {{}, DateComponent::Month, "1=2 2=1 3=1 12=1 "},
	    {Interval::Week, DateComponent::DayOfWeek, "0=1 1=2 4=1 5=1 "},
	    {{}, DateComponent::Hour, "0=5 "},
	};
	for (const auto& c : cases) {
		auto result = run_ok(data, data.aggregate({{"day", Binning::Date, {}, c.interval, c.component}},
		                                          {count_measure()}));
		std::string got;
		for (const auto& row : result.rows) {
			const auto& d0 = row.at("d0");
			// Strings are taken without their JSON quotes and other values as compact JSON, so the
			// expected text reads the same for either form of d0. The space after each group also
			// ends the last one.
			got += (d0.is_string() ? d0.get<std::string>() : to_compact_json(d0)) + "=" +
			       row.at("m0").get<std::string>() + " ";
		}
		EXPECT_EQ(got, c.expected);
	}
}

// An end is the start of the next calendar unit and is not included. Months differ in length, so a
// fixed number of days could not give these ends.
TEST(PlotDateBins, IntervalEndsFollowTheCalendar) {
	PlotFixture data(kDays);
	auto months = run_ok(data, data.aggregate({{"day", Binning::Date, {}, {}, {}}}, {count_measure()}));
	ASSERT_EQ(months.rows.size(), 4u);
	EXPECT_EQ(months.rows[0].at("d0End"), "2024-01-01 00:00:00");
	// Row 2 is February 2024, which has 29 days and still ends on March 1.
	EXPECT_EQ(months.rows[2].at("d0End"), "2024-03-01 00:00:00");
	EXPECT_EQ(months.rows[2].at("d0EndInclusive"), false);
	auto days = run_ok(data, data.aggregate({{"day", Binning::Date, {}, Interval::Day, {}}}, {count_measure()}));
	ASSERT_EQ(days.rows.size(), 5u);
	EXPECT_EQ(days.rows[3].at("d0"), "2024-02-29");
	// The bin of the leap day ends on March 1. The start is written as a plain date, the end with
	// a time.
	EXPECT_EQ(days.rows[3].at("d0End"), "2024-03-01 00:00:00");
	auto component = run_ok(data, data.aggregate({{"day", Binning::Date, {}, {}, DateComponent::Month}},
	                                             {count_measure()}));
	// A month number such as 1 can stand for several years, so it has no end on the calendar.
	EXPECT_TRUE(component.rows.at(0).at("d0End").is_null());
}

// g: groups with an empty cell; v: numbers with gaps; t: text.
constexpr const char* kGroups = "g,v,t\n10,1,x\n9,2,y\n100,3,x\n10,4,x\n,5,y\n9,,x\n";

TEST(PlotExact, NumericValuesInNumericOrderAndEmptyCells) {
	PlotFixture data(kGroups);
	// Numeric order gives 9, 10, 100, where text order would give 10, 100, 9. The second row of
	// group 9 has an empty v: it counts in m0 but adds nothing to the sum, so m0 is 2 and m1 is 2.
	auto query = data.aggregate({exact("g")}, {count_measure(), stat_of(Statistic::Sum, "v")});
	auto result = run_ok(data, query);
	EXPECT_EQ(rows_text(result),
	          "{\"d0\":\"9\",\"d0End\":null,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"2\",\"m1\":\"2\"}\n"
	          "{\"d0\":\"10\",\"d0End\":null,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"2\",\"m1\":\"5\"}\n"
	          "{\"d0\":\"100\",\"d0End\":null,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"1\",\"m1\":\"3\"}\n");
	EXPECT_EQ(result.plotted_rows, 5u);
	query.include_missing = true;
	// Descending turns the groups with a value around, but the null group stays last: 100 comes
	// first and the empty g, with its sum of 5, is still row 3.
	query.descending = true;
	auto missing = run_ok(data, query);
	EXPECT_EQ(missing.plotted_rows, 6u);
	ASSERT_EQ(missing.rows.size(), 4u);
	EXPECT_EQ(missing.rows[0].at("d0"), "100");
	EXPECT_TRUE(missing.rows[3].at("d0").is_null());
	EXPECT_EQ(missing.rows[3].at("m1"), "5");
}

TEST(PlotExact, SortByValueAndByCount) {
	PlotFixture data(kGroups);
	// For x the values 1, 3 and 4 and one empty cell sum to 8 over four rows; for y, 2 and 5 sum
	// to 7 over two rows. Text order would put x first, so y in front shows that the value sort
	// took effect.
	auto query = data.aggregate({exact("t")}, {stat_of(Statistic::Sum, "v"), count_measure()});
	query.sort = PlotSort::Value;
	auto by_value = run_ok(data, query);
	ASSERT_EQ(by_value.rows.size(), 2u);
	EXPECT_EQ(by_value.rows[0].at("d0"), "y"); // 7 before 8
	query.sort = PlotSort::Count;
	query.descending = true;
	auto by_count = run_ok(data, query);
	EXPECT_EQ(by_count.rows[0].at("d0"), "x"); // 4 rows before 2
	EXPECT_EQ(by_count.rows[0].at("m1"), "4");
}

TEST(PlotMeasures, OverEmptyGroupsAndTheGrandTotal) {
	PlotFixture data(kGroups);
	auto query = data.aggregate({exact("g")},
	                            {count_measure(), stat_of(Statistic::Mean, "v"), stat_of(Statistic::Valid, "t"),
	                             Measure{"t", Statistic::PercentWhere, {}, "x"},
	                             Measure{"t", Statistic::CountWhere, {}, "x"}});
	// A list that is set but empty asks for one grand total; leaving it unset groups by the
	// dimensions. Dimension g still restricts the rows, so the row with an empty g is out and five
	// remain: the mean is 10 / 4 = 2.5 because one v is empty, and x stands in 4 of 5 rows, which
	// is 80.0 percent.
	query.group_dimensions = std::vector<std::uint64_t>{};
	auto total = run_ok(data, query);
	EXPECT_EQ(rows_text(total), "{\"m0\":\"5\",\"m1\":\"2.5\",\"m2\":\"5\",\"m3\":\"80.0\",\"m4\":\"4\"}\n");
	// No v lies between 50 and 60, yet the total still gives its one row. Counts over nothing are
	// 0, while the mean and the percentage have nothing to divide by and are null.
	query.filters = {NumericFilter{"v", 50.0, 60.0}};
	auto empty = run_ok(data, query);
	EXPECT_EQ(empty.matched_rows, 0u);
	EXPECT_EQ(rows_text(empty), "{\"m0\":\"0\",\"m1\":null,\"m2\":\"0\",\"m3\":null,\"m4\":\"0\"}\n");
}

TEST(PlotMeasures, NumericStatisticsByHand) {
	PlotFixture data("v\n1\n2\n3\n4\n");
	// Without dimensions the whole file is one group. The squared deviations from 2.5 sum to 5,
	// and dividing by 4 gives 1.25, so this is the population deviation, not the sample one.
	// Percentiles interpolate between neighbours: Q1 lies at position 0.75, giving 1.75, and the
	// 0.1 percentile at 0.3, giving 1.3.
	auto query = data.aggregate(
	    {}, {stat_of(Statistic::Median, "v"), stat_of(Statistic::Min, "v"), stat_of(Statistic::Max, "v"),
	         stat_of(Statistic::Stddev, "v"), stat_of(Statistic::Q1, "v"), stat_of(Statistic::Q3, "v"),
	         Measure{"v", Statistic::Percentile, 0.1, {}}, stat_of(Statistic::Distinct, "v")});
	auto result = run_ok(data, query);
	ASSERT_EQ(result.rows.size(), 1u);
	const auto& row = result.rows[0];
	// Measures arrive as strings. Computed ones are compared as numbers, so the test does not
	// depend on how many digits are written.
	EXPECT_EQ(std::stod(row.at("m0").get<std::string>()), 2.5);
	EXPECT_EQ(row.at("m1"), "1");
	EXPECT_EQ(row.at("m2"), "4");
	EXPECT_NEAR(std::stod(row.at("m3").get<std::string>()), std::sqrt(1.25), 1e-12);
	EXPECT_EQ(std::stod(row.at("m4").get<std::string>()), 1.75);
	EXPECT_EQ(std::stod(row.at("m5").get<std::string>()), 3.25);
	EXPECT_NEAR(std::stod(row.at("m6").get<std::string>()), 1.3, 1e-12);
	EXPECT_EQ(row.at("m7"), "4");
}

TEST(PlotGrouping, UngroupedDimensionsOnlyRestrictRows) {
	PlotFixture data(kGroups);
	auto query = data.aggregate({exact("g"), exact("t")}, {count_measure()});
	// Only the second dimension groups. Its keys keep the index from the dimensions list, so they
	// are named d1 and not d0.
	query.group_dimensions = std::vector<std::uint64_t>{1};
	auto result = run_ok(data, query);
	// The row with an empty g is left out: x 4, y 1.
	EXPECT_EQ(rows_text(result),
	          "{\"d1\":\"x\",\"d1End\":null,\"d1EndInclusive\":false,\"d1StartExclusive\":false,\"m0\":\"4\"}\n"
	          "{\"d1\":\"y\",\"d1End\":null,\"d1EndInclusive\":false,\"d1StartExclusive\":false,\"m0\":\"1\"}\n");
	EXPECT_EQ(result.plotted_rows, 5u);
}

TEST(PlotGrouping, TruncationAtTheLimit) {
	PlotFixture data(kTen);
	auto query = data.aggregate({exact("c")}, {count_measure()});
	// Column c has the five categories a to e. A limit equal to the number of groups cuts nothing,
	// so the result must not be marked as truncated.
	query.limit = 5;
	auto exactly = run_ok(data, query);
	EXPECT_EQ(exactly.rows.size(), 5u);
	EXPECT_FALSE(exactly.truncated);
	EXPECT_EQ(exactly.selection_method, "allGroups");
	// One below the number of groups drops e, the last in order, and the selection method changes
	// to say that the groups kept are the first ones.
	query.limit = 4;
	auto cut = run_ok(data, query);
	ASSERT_EQ(cut.rows.size(), 4u);
	EXPECT_TRUE(cut.truncated);
	EXPECT_EQ(cut.selection_method, "orderedGroups");
	EXPECT_EQ(cut.rows.back().at("d0"), "d");
}

TEST(PlotGrouping, AliasesStepAroundColumnNames) {
	// Both columns have names of the form __mv_plot_... and must still group and sum like others:
	// the two rows share the value 1, and 2 + 3 gives 5.
	PlotFixture data("__mv_plot_d0,__mv_plot__x\n1,2\n1,3\n");
	auto result = run_ok(data, data.aggregate({exact("__mv_plot_d0")}, {stat_of(Statistic::Sum, "__mv_plot__x")}));
	EXPECT_EQ(rows_text(result),
	          "{\"d0\":\"1\",\"d0End\":null,\"d0EndInclusive\":false,\"d0StartExclusive\":false,\"m0\":\"5\"}\n");
}

// x, y with an empty and a non-numeric cell; k constant.
constexpr const char* kPoints = "x,y,k,label\n1,2,7,a\n2,4,7,b\n3,6,7,c\n4,,7,d\n5,11,7,e\n";

TEST(PlotPoints, PairsInRowOrderWithStatistics) {
	PlotFixture data(kPoints);
	// Columns come back as d0, d1 and so on by their place in the list, so label is d3. The row
	// with x 4 has an empty y and cannot be drawn: five rows match, four are plotted, and e is at
	// index 3.
	auto query = data.points({"x", "y", "", "label"});
	auto result = run_ok(data, query);
	ASSERT_EQ(result.rows.size(), 4u);
	EXPECT_EQ(to_compact_json(result.rows[0]), "{\"d0\":\"1\",\"d1\":\"2\",\"d2\":null,\"d3\":\"a\",\"id\":\"0\"}");
	EXPECT_EQ(result.rows[3].at("d3"), "e");
	EXPECT_EQ(result.plotted_rows, 4u);
	EXPECT_EQ(result.matched_rows, 5u);
	EXPECT_EQ(result.selection_method, "allPoints");
	ASSERT_TRUE(result.statistics);
	// x 1 2 3 5, y 2 4 6 11: Sxy 19.75 over Sxx 8.75, through the means 2.75 and 5.75.
	EXPECT_NEAR(*result.statistics->slope, 19.75 / 8.75, 1e-12);
	EXPECT_NEAR(*result.statistics->intercept, 5.75 - 19.75 / 8.75 * 2.75, 1e-12);
	const double r = *result.statistics->correlation;
	EXPECT_NEAR(r * r, *result.statistics->r_squared, 1e-12);
	// The square above cannot tell the sign, so r is also checked itself. Syy is 44.75, and 19.75
	// over the root of 8.75 * 44.75 is about 0.998.
	EXPECT_GT(r, 0.99);

	// The limit cuts only the rows sent back. The plotted count and the statistics still cover all
	// four pairs, so a chart's trend line does not change with the limit.
	query.limit = 2;
	auto cut = run_ok(data, query);
	ASSERT_EQ(cut.rows.size(), 2u);
	EXPECT_TRUE(cut.truncated);
	EXPECT_EQ(cut.selection_method, "firstRows");
	EXPECT_EQ(cut.rows[1].at("id"), "1");
	EXPECT_EQ(cut.plotted_rows, 4u);
	EXPECT_EQ(cut.statistics, result.statistics);
}

TEST(PlotPoints, UndefinedStatisticsAreNull) {
	PlotFixture data(kPoints);
	// With k always 7 the spread of x is zero. Slope and correlation both divide by it, so they
	// stay unset although four points are plotted.
	auto constant = run_ok(data, data.points({"k", "y"}));
	EXPECT_EQ(constant.plotted_rows, 4u);
	ASSERT_TRUE(constant.statistics);
	EXPECT_FALSE(constant.statistics->correlation);
	EXPECT_FALSE(constant.statistics->slope);

	auto query = data.points({"x", "y"});
	// Only x = 1 is left, and one point fixes no line. The statistics are then present but equal
	// to the default ones, and the same holds below when no point is left.
	query.filters = {NumericFilter{"x", 0.0, 1.5}};
	auto single = run_ok(data, query);
	EXPECT_EQ(single.plotted_rows, 1u);
	EXPECT_EQ(single.rows.size(), 1u);
	EXPECT_EQ(single.statistics, (PlotStatistics{}));
	query.filters = {NumericFilter{"x", 100.0, 200.0}};
	auto none = run_ok(data, query);
	EXPECT_EQ(none.plotted_rows, 0u);
	EXPECT_TRUE(none.rows.empty());
	EXPECT_EQ(none.statistics, (PlotStatistics{}));
}

// Many of these queries break more than one rule, so the sentence returned shows which check comes
// first. Changing the order of the checks changes these answers even if every rule still holds.
TEST(PlotChecks, EachSentenceInItsOrder) {
	PlotFixture data(kPoints);
	// Builds a fresh valid query for each case, so that a change made for one does not carry into
	// the next.
	const auto agg = [&] { return data.aggregate({exact("x")}, {count_measure()}); };
	std::vector<std::pair<PlotQuery, std::string>> cases;
	const auto add = [&](PlotQuery query, std::string message) { cases.emplace_back(std::move(query), message); };
	{
		// The limit of 0 is wrong too, but the identity is checked first.
		auto q = agg();
		q.dataset_id = "other";
		q.limit = 0;
		add(q, "Dataset identity mismatch");
	}
	for (std::uint32_t limit : {0u, 10001u}) {
		auto q = agg();
		q.limit = limit;
		// Seven dimensions would be refused as well; the limit is checked before the number of
		// fields.
		q.dimensions.assign(7, exact("x"));
		add(q, "Plot limit must be between 1 and 10000");
	}
	{
		auto q = agg();
		q.dimensions.assign(7, exact("x"));
		add(q, "Too many plot fields");
		q = agg();
		q.measures.assign(13, count_measure());
		add(q, "Too many plot fields");
		q = data.points(std::vector<std::string>(13, "x"));
		add(q, "Too many plot fields");
		q = agg();
		q.filters.assign(257, NumericFilter{"x", 0.0, 10.0});
		// Index 5 does not exist among the dimensions either; the number of filters is checked
		// before the grouping indices.
		q.group_dimensions = std::vector<std::uint64_t>{5};
		add(q, "Too many plot fields");
	}
	// The lists hold a repeated index, an index past the two dimensions, and a repeat after valid
	// ones. The column nope and the absent measures are wrong too, but the grouping is checked
	// before both.
	for (const std::vector<std::uint64_t>& groups :
	     {std::vector<std::uint64_t>{0, 0}, std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{0, 1, 1}}) {
		auto q = data.aggregate({exact("x"), exact("nope")}, {});
		q.group_dimensions = groups;
		add(q, "Invalid plot grouping indices");
	}
	{
		// Within one dimension the column is looked up before its bins: nope with 0 bins is
		// reported as unknown.
		auto q = data.aggregate({exact("x"), {"nope", Binning::Width, 0u, {}, {}}}, {});
		add(q, "Unknown plot column: nope");
		for (std::uint32_t bins : {0u, 101u}) {
			// Dimensions are checked one after the other, so the wrong bins of the first are
			// reported before the unknown column of the second.
			q = data.aggregate({{"x", Binning::Width, bins, {}, {}}, exact("nope")}, {});
			add(q, "Plot bins must be between 1 and 100");
			// Dimensions are checked in points mode too.
			q = data.points({"x"});
			q.dimensions = {{"x", Binning::Quantile, bins, {}, {}}};
			add(q, "Plot bins must be between 1 and 100");
		}
	}
	add(data.points({"x"}), "Points require X and Y columns");
	// Axes are also checked from left to right, each for existence and then for type: an unknown
	// first axis hides the text axis after it, and on the next line a text axis hides the unknown
	// one.
	add(data.points({"zz", "label"}), "Unknown plot column: zz");
	add(data.points({"label", "zz"}), "Point axes must be numeric");
	add(data.points({"x", "label"}), "Point axes must be numeric");
	// Columns after the two axes may hold text, as label does above, but they must exist.
	add(data.points({"x", "y", "", "zz"}), "Unknown plot column: zz");
	add(data.aggregate({exact("x")}, {}), "At least one measure is required");
	add(data.aggregate({{"zz", Binning::Date, {}, {}, {}}}, {stat_of(Statistic::Sum, "label")}),
	    "Unknown plot column: zz");
	// Date bins on the number x are wrong too. The measure's column is checked before the binning
	// is matched to its column, which is why the next case needs a valid measure to reach the date
	// sentence.
	add(data.aggregate({{"x", Binning::Date, {}, {}, {}}}, {stat_of(Statistic::Sum, "label")}),
	    "The selected statistic requires a numeric column");
	add(data.aggregate({{"x", Binning::Date, {}, {}, {}}}, {count_measure()}), "Date bins require a date column");
	add(data.aggregate({{"label", Binning::Width, {}, {}, {}}}, {count_measure()}),
	    "Numeric bins require a numeric column");
	add(data.aggregate({{"label", Binning::Quantile, {}, {}, {}}}, {count_measure()}),
	    "Numeric bins require a numeric column");
	for (const auto& [query, message] : cases) EXPECT_EQ(error_of(data, query), message);
}

TEST(PlotChecks, DateBinsOnADateColumnOnly) {
	PlotFixture data(kDays);
	// A date column does not count as numeric, and in the next check a number does not count as a
	// date.
	EXPECT_EQ(error_of(data, data.aggregate({{"day", Binning::Width, {}, {}, {}}}, {count_measure()})),
	          "Numeric bins require a numeric column");
	EXPECT_EQ(error_of(data, data.aggregate({{"v", Binning::Date, {}, {}, {}}}, {count_measure()})),
	          "Date bins require a date column");
}

TEST(PlotChecks, TinyRangeCannotBeBinned) {
	// 5e-324 is the smallest positive double. Divided by 100 it rounds to 0, so the bins would
	// have no width, although minimum and maximum differ.
	PlotFixture data("v\n0\n5e-324\n");
	EXPECT_EQ(error_of(data, data.aggregate({{"v", Binning::Width, 100u, {}, {}}}, {count_measure()})),
	          "Numeric range is too small to bin; use exact values");
}

TEST(PlotChecks, ChangedSourceFailsTheQuery) {
	PlotFixture data(kTen);
	// The file's contents stay the same; moving its modification time after the store was opened
	// is enough to make the query fail. The kind is checked, not the sentence.
	data::testing::shift_mtime(data.source(), 5'000'000'000LL);
	auto result = data.store().query_plot(data.aggregate({exact("c")}, {count_measure()}));
	ASSERT_FALSE(result);
	EXPECT_EQ(result.error().kind, ErrorKind::SourceChanged);
}

} // namespace
} // namespace murvanto::data::plots
