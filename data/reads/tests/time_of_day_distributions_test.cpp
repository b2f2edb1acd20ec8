// Distributions of columns of times of day (TIME, TIME WITH TIME ZONE and the
// nanosecond TIME of Parquet files): each value counts, and the histogram
// spans the day, its edges the milliseconds of each time after midnight.
#include <gtest/gtest.h>

#include "data/reads/distributions.hpp"
#include "data/store/store.hpp"
#include "data/testing/parquet_writer.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
namespace parquet = testing::parquet;
using testing::open_ok;
using testing::TempDir;

constexpr double kHour = 3'600'000.0;

DistributionOptions full_options() { return DistributionOptions{FullSampling{}, std::nullopt}; }

const Distribution* find(const DistributionResult& result, const std::string& column) {
	for (const auto& distribution : result.variables) {
		if (distribution.column == column) return &distribution;
	}
	return nullptr;
}

// One row at 10:30:00 in each unit a Parquet TIME may have, local and in
// UTC; DuckDB's writer knows only microseconds, so the file is built byte by
// byte as other writers lay it out (the old annotation beside the logical
// type where one exists). The page shows each as the time it holds.
TEST(TimeOfDayDistributions, EachParquetUnitCountsItsValue) {
	using Unit = parquet::Column::TimeUnit;
	const struct {
		const char* name;
		parquet::Physical physical;
		std::optional<std::int32_t> converted;
		Unit unit;
		bool utc;
		std::string value;
		const char* shown;
	} cases[] = {
	    {"time_ms", parquet::Physical::Int32, 7, Unit::Millis, false, parquet::int32(37'800'000), "10:30:00"},
	    {"time_us", parquet::Physical::Int64, 8, Unit::Micros, false, parquet::int64(37'800'000'000), "10:30:00"},
	    {"time_ns", parquet::Physical::Int64, std::nullopt, Unit::Nanos, false, parquet::int64(37'800'000'000'000),
	     "10:30:00"},
	    {"utc_ms", parquet::Physical::Int32, 7, Unit::Millis, true, parquet::int32(37'800'000), "10:30:00+00"},
	    {"utc_us", parquet::Physical::Int64, 8, Unit::Micros, true, parquet::int64(37'800'000'000), "10:30:00+00"},
	    {"utc_ns", parquet::Physical::Int64, std::nullopt, Unit::Nanos, true, parquet::int64(37'800'000'000'000),
	     "10:30:00+00"},
	};
	std::vector<parquet::Column> columns;
	std::vector<std::string> ids;
	for (const auto& c : cases) {
		parquet::Column column{c.name, c.physical, c.converted, false, {c.value}};
		column.time_logical_type = parquet::Column::Time{c.unit, c.utc};
		columns.push_back(std::move(column));
		ids.push_back(c.name);
	}
	TempDir dir;
	testing::write_file(dir / "times.parquet", parquet::file(columns));
	auto store = open_ok(dir / "times.parquet", dir / "storage");
	ASSERT_TRUE(store);
	auto page = store->query_page({store->info().id, ids, {}, {}, 0, 1});
	ASSERT_TRUE(page) << page.error().text();
	ASSERT_EQ(page->rows.size(), 1u);
	auto result = store->distributions_with_options(ids, {}, full_options());
	ASSERT_TRUE(result) << result.error().text();

	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(page->rows[0].values.at(c.name), Json(c.shown));
		const Distribution* d = find(*result, c.name);
		ASSERT_TRUE(d);
		EXPECT_EQ(d->kind, VariableKind::Date);
		// One value: one bin from it, 1 wide, and no bin of empty values.
		ASSERT_EQ(d->bins.size(), 1u);
		EXPECT_EQ(d->bins[0].left, 10.5 * kHour);
		EXPECT_EQ(d->bins[0].right, 10.5 * kHour + 1);
		EXPECT_EQ(d->bins[0].background, 1u);
		ASSERT_TRUE(d->statistics);
		EXPECT_EQ(d->statistics->count, 1u);
		EXPECT_EQ(d->statistics->missing, 0u);
		EXPECT_EQ(d->statistics->distinct, 1u);
		for (const auto& text : {d->statistics->min, d->statistics->p25, d->statistics->median, d->statistics->mean,
		                         d->statistics->p75, d->statistics->max}) {
			EXPECT_EQ(text, std::optional<std::string>("10:30:00"));
		}
	}
}

// 01:00, 05:00, 09:00, 17:00 and an empty cell, as TIME and as TIME WITH
// TIME ZONE (which Parquet keeps in UTC), written by DuckDB.
class WrittenTimes : public ::testing::Test {
protected:
	void SetUp() override {
		const fs::path source = dir_ / "clock.parquet";
		testing::run_sql(
		    "COPY (SELECT t::TIME AS t, (t || '+00')::TIMETZ AS tz FROM (VALUES ('01:00:00'), ('05:00:00'), "
		    "('09:00:00'), ('17:00:00'), (NULL)) v(t)) TO '" +
		    source.string() + "' (FORMAT PARQUET)");
		store_ = open_ok(source, dir_ / "storage");
		ASSERT_TRUE(store_);
	}
	TempDir dir_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(WrittenTimes, BinnedOverTheDayWithClockStatistics) {
	ASSERT_EQ(store_->info().columns.size(), 2u);
	EXPECT_EQ(store_->info().columns[0].data_type, "TIME");
	EXPECT_EQ(store_->info().columns[1].data_type, "TIME WITH TIME ZONE");
	auto result = store_->distributions_with_options({"t", "tz"}, {}, full_options());
	ASSERT_TRUE(result) << result.error().text();
	for (const std::string column : {"t", "tz"}) {
		SCOPED_TRACE(column);
		const Distribution* d = find(*result, column);
		ASSERT_TRUE(d);
		// From 01:00 to 17:00: 32 bins of half an hour, then the empty cell.
		ASSERT_EQ(d->bins.size(), 33u);
		EXPECT_EQ(d->bins[0].left, 1 * kHour);
		EXPECT_EQ(d->bins[0].right, 1.5 * kHour);
		EXPECT_EQ(d->bins[31].right, 17 * kHour);
		const std::pair<std::size_t, std::uint64_t> counts[] = {{0, 1}, {7, 0}, {8, 1}, {16, 1}, {30, 0}, {31, 1}};
		for (const auto& [bin, count] : counts) EXPECT_EQ(d->bins[bin].background, count) << "bin " << bin;
		EXPECT_EQ(d->bins[32].value, std::optional<Json>(Json(nullptr)));
		EXPECT_EQ(d->bins[32].background, 1u);
		ASSERT_TRUE(d->statistics);
		EXPECT_EQ(d->statistics->count, 4u);
		EXPECT_EQ(d->statistics->missing, 1u);
		EXPECT_EQ(d->statistics->distinct, 4u);
		EXPECT_EQ(d->statistics->min, std::optional<std::string>("01:00:00"));
		EXPECT_EQ(d->statistics->p25, std::optional<std::string>("04:00:00"));
		EXPECT_EQ(d->statistics->median, std::optional<std::string>("07:00:00"));
		EXPECT_EQ(d->statistics->mean, std::optional<std::string>("08:00:00"));
		EXPECT_EQ(d->statistics->p75, std::optional<std::string>("11:00:00"));
		EXPECT_EQ(d->statistics->max, std::optional<std::string>("17:00:00"));
	}
}

// A range chosen on the histogram arrives as instants of 1970-01-01, the day
// its edges stand on; it selects the times of day inside it.
TEST_F(WrittenTimes, ARangeOfTheDaySelectsItsTimes) {
	const struct {
		const char* column;
		std::optional<std::string> start;
		std::optional<std::string> end;
		std::uint64_t selected;
	} cases[] = {
	    {"t", "1970-01-01T04:00:00.000Z", "1970-01-01T10:00:00.000Z", 2},
	    {"tz", "1970-01-01T04:00:00.000Z", "1970-01-01T10:00:00.000Z", 2},
	    {"t", "1970-01-01T09:00:00.000Z", std::nullopt, 2},
	    {"tz", std::nullopt, "1970-01-01T01:00:00.000Z", 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(std::string(c.column) + " " + c.start.value_or("…") + " " + c.end.value_or("…"));
		auto result = store_->distributions_with_options({"t"}, {Filter{DateFilter{c.column, c.start, c.end}}},
		                                                 full_options());
		ASSERT_TRUE(result) << result.error().text();
		EXPECT_EQ(result->selected_count, c.selected);
		ASSERT_TRUE(result->variables[0].statistics);
		EXPECT_EQ(result->variables[0].statistics->count, c.selected);
		std::uint64_t foreground = 0;
		for (const auto& bin : result->variables[0].bins) foreground += bin.foreground;
		EXPECT_EQ(foreground, c.selected);
	}
	auto morning = store_->distributions_with_options(
	    {"tz"}, {Filter{DateFilter{"t", "1970-01-01T04:00:00.000Z", "1970-01-01T10:00:00.000Z"}}}, full_options());
	ASSERT_TRUE(morning) << morning.error().text();
	const Distribution& d = morning->variables[0];
	EXPECT_EQ(d.bins[8].foreground, 1u);
	EXPECT_EQ(d.bins[16].foreground, 1u);
	EXPECT_EQ(d.statistics->min, std::optional<std::string>("05:00:00"));
	EXPECT_EQ(d.statistics->mean, std::optional<std::string>("07:00:00"));
	EXPECT_EQ(d.statistics->max, std::optional<std::string>("09:00:00"));
}

} // namespace
} // namespace murvanto::data
