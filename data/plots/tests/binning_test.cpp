// Measure expressions and their checks in order; dimension bins are checked on
// real data in plot_query_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/plots/binning.hpp"

namespace murvanto::data::plots {
namespace {

// One column of each kind used below: "n" takes the numeric statistics, while "c" and "d" are what
// those statistics must refuse.
const std::vector<Column> kColumns = {
    {"n", "n", "DOUBLE", VariableKind::Numeric, std::nullopt},
    {"c", "c", "VARCHAR", VariableKind::Categorical, std::nullopt},
    {"d", "d", "DATE", VariableKind::Date, std::nullopt},
};

// A DOUBLE column is checked finite as it stands: no cast to read it again.
const std::string kN = "CASE WHEN isfinite(\"n\") THEN \"n\" END";

// The column comes second here but first in Measure. To give a value without a percentile, pass
// nullopt for the percentile.
Measure measure(Statistic stat, std::optional<std::string> column = std::nullopt,
                std::optional<double> percentile = std::nullopt, std::optional<std::string> value = std::nullopt) {
	return Measure{std::move(column), stat, percentile, std::move(value)};
}

// Compares the SQL text exactly, so even a change of spacing in the generated expression fails
// here. Count ignores its column, which is why the unknown "nope" is accepted. The numeric
// aggregates read the finite form, whose NULLs they skip; Valid and Distinct read the raw column,
// so infinities and NaN still count there. A percentile of 0.0000001 has to be written out in
// full, not as 1e-07. The value of 16384 characters is the longest accepted; the next test refuses
// 16385.
TEST(MeasureExpression, EachStatistic) {
	struct Case {
		Measure measure;
		std::string expected;
	};
	const Case cases[] = {
	    {measure(Statistic::Count), "count(*)"},
	    {measure(Statistic::Count, "nope"), "count(*)"},
	    {measure(Statistic::Valid, "c"), "count(\"c\")"},
	    {measure(Statistic::Distinct, "c"), "count(DISTINCT \"c\")"},
	    {measure(Statistic::Sum, "n"), "sum(" + kN + ")"},
	    {measure(Statistic::Mean, "n"), "avg(" + kN + ")"},
	    {measure(Statistic::Median, "n"), "median(" + kN + ")"},
	    {measure(Statistic::Min, "n"), "min(" + kN + ")"},
	    {measure(Statistic::Max, "n"), "max(" + kN + ")"},
	    {measure(Statistic::Stddev, "n"), "stddev_pop(" + kN + ")"},
	    {measure(Statistic::Q1, "n"), "quantile_cont(" + kN + ",0.25)"},
	    {measure(Statistic::Q3, "n"), "quantile_cont(" + kN + ",0.75)"},
	    {measure(Statistic::Percentile, "n", 0.0), "quantile_cont(" + kN + ",0)"},
	    {measure(Statistic::Percentile, "n", 1.0), "quantile_cont(" + kN + ",1)"},
	    {measure(Statistic::Percentile, "n", 0.0000001), "quantile_cont(" + kN + ",0.0000001)"},
	    {measure(Statistic::CountWhere, "c", std::nullopt, "O'Brien"),
	     "count(*) FILTER (WHERE CAST(\"c\" AS VARCHAR)='O''Brien')"},
	    {measure(Statistic::PercentWhere, "d", std::nullopt, "x"),
	     "100.0 * count(*) FILTER (WHERE CAST(\"d\" AS VARCHAR)='x') / NULLIF(count(*),0)"},
	    {measure(Statistic::CountWhere, "c", std::nullopt, std::string(16384, 'a')),
	     "count(*) FILTER (WHERE CAST(\"c\" AS VARCHAR)='" + std::string(16384, 'a') + "')"},
	};
	for (const auto& c : cases) {
		auto got = measure_expression(kColumns, c.measure);
		// Stops before the result is dereferenced, since a refused measure holds an error and no
		// text.
		ASSERT_TRUE(got) << c.expected << ": " << got.error().text();
		EXPECT_EQ(*got, c.expected);
	}
}

// The message tells which check fired, so a case that breaks two rules pins their order:
// CountWhere on "zz" lacks both a known column and a value, and must report the column. Percentile
// on "c" carries a valid 0.5, leaving the kind as its only fault. NaN has its own case because
// every ordered comparison with it is false: a test for p < 0 or p > 1 alone would let it through.
TEST(MeasureExpression, ChecksInOrder) {
	const double nan = std::numeric_limits<double>::quiet_NaN();
	struct Case {
		Measure measure;
		std::string message;
	};
	const Case cases[] = {
	    {measure(Statistic::Sum), "A measure column is required"},
	    {measure(Statistic::Sum, "zz"), "Unknown plot column: zz"},
	    // The lookup comes before the value check, the value check before the kind.
	    {measure(Statistic::CountWhere, "zz"), "Unknown plot column: zz"},
	    {measure(Statistic::CountWhere, "c"), "A value is required for conditional statistics"},
	    {measure(Statistic::PercentWhere, "c"), "A value is required for conditional statistics"},
	    {measure(Statistic::CountWhere, "c", std::nullopt, std::string(16385, 'a')), "Statistic value is too long"},
	    {measure(Statistic::Sum, "c"), "The selected statistic requires a numeric column"},
	    {measure(Statistic::Median, "d"), "The selected statistic requires a numeric column"},
	    {measure(Statistic::Percentile, "c", 0.5), "The selected statistic requires a numeric column"},
	    {measure(Statistic::Percentile, "n"), "Percentile is required"},
	    {measure(Statistic::Percentile, "n", 1.5), "Percentile must be between zero and one"},
	    {measure(Statistic::Percentile, "n", -0.1), "Percentile must be between zero and one"},
	    {measure(Statistic::Percentile, "n", nan), "Percentile must be between zero and one"},
	    {measure(Statistic::Percentile, "n", INFINITY), "Percentile must be between zero and one"},
	};
	for (const auto& c : cases) {
		auto got = measure_expression(kColumns, c.measure);
		ASSERT_FALSE(got) << c.message;
		EXPECT_EQ(got.error().text(), c.message);
		EXPECT_EQ(got.error().kind, ErrorKind::Message);
	}
}

// The argument is an identifier already quoted, here the column a"b, and goes into the SQL
// unchanged. TRY_CAST gives NULL for text that is no number, and the CASE without ELSE gives NULL
// for infinities and NaN, so every unusable cell ends up the same way.
TEST(FiniteValue, ReadsAnyCellAsFiniteDouble) {
	EXPECT_EQ(finite_value("\"a\"\"b\""),
	          "CASE WHEN isfinite(TRY_CAST(\"a\"\"b\" AS DOUBLE)) THEN TRY_CAST(\"a\"\"b\" AS DOUBLE) END");
}

} // namespace
} // namespace murvanto::data::plots
