// Texts from the request and from the file reach chart SQL only quoted or as
// plain decimal numbers: hostile column ids, category values, statistic
// values, percentiles and bin counts either run harmlessly with the right
// answer or are refused with their sentence, and the data stays as it was.
#include <gtest/gtest.h>

#include "data/plots/plot_query.hpp"
#include "data/plots/tests/plot_test_util.hpp"

namespace murvanto::data::plots {
namespace {

using testing::count_measure;
using testing::exact;
using testing::PlotFixture;
using testing::stat_of;

// A double quote ends a quoted SQL name and a single quote ends a literal, so the first two ids
// each hold one of them. The third holds two double quotes in a row, which must not shrink to one
// on the way through the CSV or the SQL.
const std::string kNumber = "n\"); DROP TABLE mv_source; --";
const std::string kText = "t' OR 1=1 --";
const std::string kDay = "d\"\"x";

// The header names the hostile ids (CSV quotes doubled); the cells hold
// texts that would end a literal.
std::string hostile_csv() {
	// Each double quote of an id is doubled for CSV, so the four in the third header are read back
	// as two. O'Brien stands on rows 1 and 3.
	return "\"n\"\"); DROP TABLE mv_source; --\",\"t' OR 1=1 --\",\"d\"\"\"\"x\"\n"
	       "1,O'Brien,2024-02-29\n"
	       "2,\"x'); DROP TABLE mv_source; --\",2024-03-01\n"
	       "3,O'Brien,2023-12-31\n";
}

// Counts over the store's own connection, outside the chart code. A relation that is gone makes
// the query fail and gives 0, which differs from the 3 expected.
std::uint64_t rows_in(DataStore& store, const std::string& relation) {
	auto result = store.connection().query("SELECT count(*) FROM " + relation);
	return result ? result->scalar().as_uint64().value_or(0) : 0;
}

TEST(PlotSafety, HostileTextsRunQuotedOrAreRefused) {
	PlotFixture data(hostile_csv());
	ASSERT_EQ(data.store().info().columns.size(), 3u);
	// The cases below only mean something if the ids came through the import unchanged, so the
	// test stops here otherwise.
	ASSERT_EQ(data.store().info().columns[0].id, kNumber);
	ASSERT_EQ(data.store().info().columns[1].id, kText);
	ASSERT_EQ(data.store().info().columns[2].id, kDay);

	struct Case {
		const char* name;
		PlotQuery query;
		std::string expected; // the first row's m0, or the refusal
	};
	const auto agg = [&](std::vector<Dimension> dimensions, Measure measure) {
		return data.aggregate(std::move(dimensions), {std::move(measure)});
	};
	auto filtered = agg({exact(kText)}, stat_of(Statistic::Sum, kNumber));
	filtered.filters = {CategoricalFilter{kText, {"x'); DROP TABLE mv_source; --"}}};
	auto searched = agg({}, count_measure());
	searched.filters = {TextFilter{kText, {"'); DROP TABLE mv_source; --"}, TextMode::Any, true}};
	auto points = data.points({kNumber, kNumber, kText, kDay});
	// O'Brien sorts before the x text, so the first group sums 1 + 3 = 4. The tiny percentile
	// gives 1 + 2 * 0.0000001 = 1.0000002, which a value rounded to 0 on the way would miss. Width
	// bins over 1 to 3 are 0.02 wide, so the first holds one row; a single quantile bin holds all
	// three. The first year is 2023, with one date.
	std::vector<Case> cases = {
	    {"exact over a hostile id", agg({exact(kText)}, stat_of(Statistic::Sum, kNumber)), "4"},
	    {"filtered by a hostile value", filtered, "2"},
	    {"text search for a hostile term", searched, "1"},
	    {"countWhere with a quote", agg({}, Measure{kText, Statistic::CountWhere, {}, "O'Brien"}), "2"},
	    {"countWhere with a closing literal", agg({}, Measure{kText, Statistic::CountWhere, {}, "x'); DROP TABLE mv_source; --"}), "1"},
	    {"percentWhere with a backslash", agg({}, Measure{kText, Statistic::PercentWhere, {}, "\\'"}), "0.0"},
	    {"a tiny percentile", agg({}, Measure{kNumber, Statistic::Percentile, 0.0000001, {}}), "1.0000002"},
	    {"width bins over a hostile id", agg({{kNumber, Binning::Width, 100u, {}, {}}}, count_measure()), "1"},
	    {"quantile bins over a hostile id", agg({{kNumber, Binning::Quantile, 1u, {}, {}}}, count_measure()), "3"},
	    {"date bins over a hostile id", agg({{kDay, Binning::Date, {}, Interval::Year, {}}}, count_measure()), "1"},
	    {"an unknown hostile id", agg({exact("x\"; DROP TABLE mv_source; --")}, count_measure()),
	     "Unknown plot column: x\"; DROP TABLE mv_source; --"},
	    {"a hostile measure id", agg({}, stat_of(Statistic::Sum, "'); DROP TABLE mv_source; --")),
	     "Unknown plot column: '); DROP TABLE mv_source; --"},
	    {"101 bins", agg({{kNumber, Binning::Width, 101u, {}, {}}}, count_measure()),
	     "Plot bins must be between 1 and 100"},
	    {"a percentile past one", agg({}, Measure{kNumber, Statistic::Percentile, 1.0000001, {}}),
	     "Percentile must be between zero and one"},
	    {"points over hostile ids", points, "points"},
	};
	for (const auto& c : cases) {
		auto result = data.store().query_plot(c.query);
		// Refusals and answers share the field expected, so a case that should run but is refused
		// fails here, with the refusal shown beside the number.
		if (!result) {
			EXPECT_EQ(result.error().text(), c.expected) << c.name;
			continue;
		}
		if (c.expected == "points") {
			ASSERT_EQ(result->rows.size(), 3u) << c.name;
			EXPECT_EQ(result->rows[1].at("d2"), "x'); DROP TABLE mv_source; --");
			EXPECT_EQ(result->rows[0].at("d3"), "2024-02-29");
			continue;
		}
		ASSERT_FALSE(result->rows.empty()) << c.name;
		EXPECT_EQ(result->rows[0].at("m0"), c.expected) << c.name;
	}
	// Counted after all cases, so a change made by any of them shows here.
	EXPECT_EQ(rows_in(data.store(), "mv_source"), 3u);
	EXPECT_EQ(rows_in(data.store(), "mv_data"), 3u);
}

} // namespace
} // namespace murvanto::data::plots
