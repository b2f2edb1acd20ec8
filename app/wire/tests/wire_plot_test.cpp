// The chart requests read by the channel's rules, and the chart answer's form.
#include "app/wire/wire_plot.hpp"

#include <gtest/gtest.h>

namespace murvanto::app::wire {
namespace {

using namespace data::plots;

// The base that the tests below alter one member at a time. It has to read without error itself,
// or their refusals would prove nothing.
constexpr const char* kMinimal = R"({"datasetId":"d","filters":[],"mode":"aggregate","dimensions":[],"measures":[],"limit":5})";

// Gives "read" or the reader's message, and takes a string so that altered queries can be passed
// as dumped text.
std::string plot_reason(const std::string& json) {
	auto decoded = read_plot_query(Json::parse(json));
	return decoded ? "read" : decoded.error();
}

// Reads the minimal query for its defaults, then groupDimensions in its three forms, then a query
// with nearly everything set.
TEST(WirePlotQuery, DefaultsAndGrouping) {
	auto query = read_plot_query(Json::parse(kMinimal));
	ASSERT_TRUE(query) << query.error();
	EXPECT_EQ(query->dataset_id, "d");
	EXPECT_EQ(query->mode, PlotMode::Aggregate);
	EXPECT_TRUE(query->point_columns.empty());
	EXPECT_FALSE(query->include_missing);
	EXPECT_EQ(query->sort, PlotSort::Natural);
	EXPECT_FALSE(query->descending);
	EXPECT_FALSE(query->group_dimensions);
	EXPECT_EQ(query->limit, 5u);

	Json json = Json::parse(kMinimal);
	// An empty list and no list are different answers: the first gives an optional that holds an
	// empty vector, the second an empty optional. Null counts as no list.
	json["groupDimensions"] = Json::array();
	auto empty = read_plot_query(json);
	ASSERT_TRUE(empty) << empty.error();
	EXPECT_EQ(empty->group_dimensions, std::optional<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{}));
	json["groupDimensions"] = nullptr;
	EXPECT_FALSE(read_plot_query(json)->group_dimensions);

	// Nulls inside dimensions and measures stand for absent members, and the unknown "extra" and
	// "name" are skipped at both levels. The sort is given in the object form of a variant,
	// {"value":null}, instead of the plain string.
	auto full = read_plot_query(Json::parse(
	    R"({"datasetId":"d","filters":[{"kind":"numeric","column":"a","min":1}],"mode":"points",
	        "dimensions":[{"column":"t","binning":"date","interval":"week","component":null},
	                      {"column":"n","binning":"width","bins":12,"extra":1}],
	        "measures":[{"stat":"count"},{"column":"c","stat":"percentWhere","value":"x","percentile":null},
	                    {"column":"n","stat":"percentile","percentile":0.9}],
	        "pointColumns":["x","y",""],"limit":20000,"includeMissing":true,"sort":{"value":null},
	        "descending":true,"groupDimensions":[1,0],"name":"ignored"})"));
	ASSERT_TRUE(full) << full.error();
	EXPECT_EQ(full->mode, PlotMode::Points);
	ASSERT_EQ(full->dimensions.size(), 2u);
	EXPECT_EQ(full->dimensions[0], (Dimension{"t", Binning::Date, {}, Interval::Week, {}}));
	// The bin count belongs to this width binning, while the date dimension before it has an
	// interval and no bins.
	EXPECT_EQ(full->dimensions[1], (Dimension{"n", Binning::Width, 12u, {}, {}}));
	ASSERT_EQ(full->measures.size(), 3u);
	// A count needs no column, so the column stays empty instead of causing a missing field error.
	EXPECT_EQ(full->measures[0], (Measure{{}, Statistic::Count, {}, {}}));
	EXPECT_EQ(full->measures[1], (Measure{"c", Statistic::PercentWhere, {}, "x"}));
	EXPECT_EQ(full->measures[2], (Measure{"n", Statistic::Percentile, 0.9, {}}));
	// The empty third name is kept: reading does not check that a column name makes sense.
	EXPECT_EQ(full->point_columns, (std::vector<std::string>{"x", "y", ""}));
	EXPECT_EQ(full->limit, 20000u);
	EXPECT_TRUE(full->include_missing);
	EXPECT_EQ(full->sort, PlotSort::Value);
	// The order 1, 0 is kept and not sorted.
	EXPECT_EQ(full->group_dimensions, (std::optional<std::vector<std::uint64_t>>(std::vector<std::uint64_t>{1, 0})));
	ASSERT_EQ(full->filters.size(), 1u);
}

TEST(WirePlotQuery, EveryEnumerationValueReads) {
	const auto names = [](auto values) { return std::vector<std::string_view>(values.begin(), values.end()); };
	// Walks the name table itself, so a statistic added there is covered without a change here.
	// The measure has no column, percentile or value, which shows that reading checks the name
	// alone and not what the statistic needs.
	for (auto stat : names(kStatisticNames)) {
		Json json = Json::parse(kMinimal);
		// The inner braces make one object with one member, and the array call around them keeps
		// it a list of one measure.
		json["measures"] = Json::array({{{"stat", stat}}});
		EXPECT_EQ(plot_reason(json.dump()), "read") << stat;
	}
	// The component is given without an interval, and the next loop does the reverse, so neither
	// depends on the other.
	for (auto component : names(kDateComponentNames)) {
		Json json = Json::parse(kMinimal);
		json["dimensions"] = Json::array({{{"column", "d"}, {"binning", "date"}, {"component", component}}});
		EXPECT_EQ(plot_reason(json.dump()), "read") << component;
	}
	for (auto interval : names(kIntervalNames)) {
		Json json = Json::parse(kMinimal);
		json["dimensions"] = Json::array({{{"column", "d"}, {"binning", "date"}, {"interval", interval}}});
		EXPECT_EQ(plot_reason(json.dump()), "read") << interval;
	}
}

TEST(WirePlotQuery, Refusals) {
	// Starts from a fresh copy on each call, so no row carries over a change from another.
	const auto with = [](const char* key, Json value) {
		Json json = Json::parse(kMinimal);
		json[key] = std::move(value);
		return json.dump();
	};
	Json no_limit = Json::parse(kMinimal);
	// Done by hand, since the helper above can set a member but not remove one.
	no_limit.erase("limit");
	struct Case {
		std::string json;
		std::string expected;
	};
	// The limit 4294967296 is 2^32, one more than a u32 can hold, and the same bound applies to
	// bins. Elements of groupDimensions are u64, so there -1 is refused with that name. The
	// two-element dimension is too short, because the array form cannot leave trailing members
	// out.
	const Case cases[] = {
	    {with("limit", 4294967296ll), "invalid value: integer `4294967296`, expected u32"},
	    {with("limit", -1), "invalid value: integer `-1`, expected u32"},
	    {with("limit", 1.5), "invalid type: floating point `1.5`, expected u32"},
	    {no_limit.dump(), "missing field `limit`"},
	    {with("pointColumns", nullptr), "invalid type: null, expected a sequence"},
	    {with("groupDimensions", Json::array({-1})), "invalid value: integer `-1`, expected u64"},
	    {with("mode", "Points"), "unknown variant `Points`, expected `aggregate` or `points`"},
	    {with("measures", Json::array({{{"column", "a"}}})), "missing field `stat`"},
	    {with("dimensions", Json::array({{{"column", "d"}, {"binning", "date"}, {"component", "DayOfWeek"}}})),
	     "unknown variant `DayOfWeek`"},
	    {with("dimensions", Json::array({{{"column", "d"}, {"binning", "width"}, {"bins", 4294967296ll}}})),
	     "invalid value: integer `4294967296`, expected u32"},
	    {with("dimensions", Json::array({Json::array({"d", "exact"})})), "invalid length 2"},
	};
	for (const auto& c : cases) {
		const std::string got = plot_reason(c.json);
		// Only the start is compared, because some rows give just the beginning of a message, such
		// as "invalid length 2" without what was expected.
		EXPECT_TRUE(got.starts_with(c.expected)) << c.json << "\n" << got;
	}
	// All elements of a dimension's array form, absent values as null.
	EXPECT_EQ(plot_reason(with("dimensions", Json::array({Json::array({"d", "exact", nullptr, nullptr, nullptr})}))),
	          "read");
}

TEST(WireExportPlot, ReadsAndRefuses) {
	auto read = read_export_plot(
	    Json::parse(R"({"path":"/tmp/a.png","format":"png","encoding":"base64","content":"AA==","name":"chart"})"));
	ASSERT_TRUE(read) << read.error();
	// The content stays the base64 text "AA==", so decoding it is left to whoever uses the record.
	// The extra "name" is skipped.
	EXPECT_EQ(*read, (ExportPlot{"/tmp/a.png", ChartFormat::Png, ChartEncoding::Base64, "AA=="}));
	// The encoding is required for svg too and is not derived from the format. The empty content
	// is not what gets refused.
	auto missing = read_export_plot(Json::parse(R"({"path":"/tmp/a.svg","format":"svg","content":""})"));
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error(), "missing field `encoding`");
	auto format = read_export_plot(Json::parse(R"({"path":"p","format":"pdf","encoding":"utf8","content":""})"));
	ASSERT_FALSE(format);
	EXPECT_TRUE(format.error().starts_with("unknown variant `pdf`")) << format.error();
}

TEST(WirePlotResult, KeysInOrderAndStatisticsOnlyWhenPresent) {
	PlotResult result;
	// The row is copied into the answer unchanged, so the measure "2" stays a string and does not
	// become a number.
	result.rows = {Json::parse(R"({"d0":"a","m0":"2"})")};
	result.matched_rows = 3;
	result.total_rows = 4;
	result.plotted_rows = 2;
	result.dataset_revision = "r1";
	result.selection_method = "allGroups";
	EXPECT_EQ(to_compact_json(to_value(result)),
	          R"({"rows":[{"d0":"a","m0":"2"}],"matchedRows":3,"totalRows":4,"plottedRows":2,"truncated":false,)"
	          R"("datasetRevision":"r1","selectionMethod":"allGroups"})");
	// The counts set above stay at 3, 4 and 2 although the rows are now gone: they are written as
	// given, not worked out from the row list.
	result.rows.clear();
	result.truncated = true;
	result.selection_method = "firstRows";
	// Once statistics exist, a value that could not be given is written as null: the empty
	// intercept keeps its key. When statistics as a whole are absent, as in the first text, the
	// key is left out.
	result.statistics = PlotStatistics{0.5, 2.0, std::nullopt, 0.25};
	EXPECT_EQ(to_compact_json(to_value(result)),
	          R"({"rows":[],"matchedRows":3,"totalRows":4,"plottedRows":2,"truncated":true,"datasetRevision":"r1",)"
	          R"("selectionMethod":"firstRows","statistics":{"correlation":0.5,"slope":2.0,"intercept":null,)"
	          R"("rSquared":0.25}})");
}

} // namespace
} // namespace murvanto::app::wire
