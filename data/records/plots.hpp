#pragma once
// The records of a chart query: what the chart editor, the pivot table and
// the scatter charts ask for (grouping dimensions with their binning, the
// measures per group, or point columns) and the chart-ready rows they get.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/text.hpp"
#include "data/records/types.hpp"

namespace murvanto::data::plots {

enum class PlotMode { Aggregate, Points };
enum class PlotSort { Natural, Value, Count };
enum class Binning { Exact, Width, Quantile, Date };
// Each name is also the unit DuckDB's date functions take.
enum class Interval { Hour, Day, Week, Month, Quarter, Year };
enum class DateComponent { Year, Quarter, Month, DayOfWeek, Hour };
enum class Statistic {
	Count,
	Valid,
	Distinct,
	Sum,
	Mean,
	Median,
	Min,
	Max,
	Stddev,
	Q1,
	Q3,
	Percentile,
	CountWhere,
	PercentWhere,
};

// The names in declaration order, as the wire spells them.
inline constexpr std::array<std::string_view, 2> kPlotModeNames = {"aggregate", "points"};
inline constexpr std::array<std::string_view, 3> kPlotSortNames = {"natural", "value", "count"};
inline constexpr std::array<std::string_view, 4> kBinningNames = {"exact", "width", "quantile", "date"};
inline constexpr std::array<std::string_view, 6> kIntervalNames = {"hour", "day", "week", "month", "quarter", "year"};
inline constexpr std::array<std::string_view, 5> kDateComponentNames = {"year", "quarter", "month", "dayofweek",
                                                                        "hour"};
inline constexpr std::array<std::string_view, 14> kStatisticNames = {
    "count", "valid", "distinct", "sum", "mean", "median", "min", "max",
    "stddev", "q1", "q3", "percentile", "countWhere", "percentWhere"};

inline std::string_view to_string(Interval value) { return kIntervalNames[static_cast<std::size_t>(value)]; }
inline std::string_view to_string(DateComponent value) {
	return kDateComponentNames[static_cast<std::size_t>(value)];
}

struct Dimension {
	std::string column;
	Binning binning = Binning::Exact;
	std::optional<std::uint32_t> bins;       // width and quantile; none: 24
	std::optional<Interval> interval;        // date; none: month
	std::optional<DateComponent> component;  // date; replaces the interval
	bool operator==(const Dimension&) const = default;
};

struct Measure {
	std::optional<std::string> column; // not needed for count
	Statistic stat = Statistic::Count;
	std::optional<double> percentile;  // the fraction, 0 to 1
	std::optional<std::string> value;  // compared with by countWhere and percentWhere
	bool operator==(const Measure&) const = default;
};

struct PlotQuery {
	std::string dataset_id;
	std::vector<Filter> filters;
	PlotMode mode = PlotMode::Aggregate;
	std::vector<Dimension> dimensions;
	std::vector<Measure> measures;
	// X, Y, then extra columns; an empty text stands for no column.
	std::vector<std::string> point_columns;
	std::uint32_t limit = 0;
	bool include_missing = false;
	PlotSort sort = PlotSort::Natural;
	bool descending = false;
	// None: every dimension forms the groups.
	std::optional<std::vector<std::uint64_t>> group_dimensions;
	bool operator==(const PlotQuery&) const = default;
};

// Over every valid pair of a points query; none where undefined or not finite.
struct PlotStatistics {
	std::optional<double> correlation;
	std::optional<double> slope;
	std::optional<double> intercept;
	std::optional<double> r_squared;
	bool operator==(const PlotStatistics&) const = default;
};

struct PlotResult {
	// One object per group or point, keyed d0, d0End, ..., m0, ... (or id, d0, ...).
	std::vector<Json> rows;
	std::uint64_t matched_rows = 0;
	std::uint64_t total_rows = 0;
	std::uint64_t plotted_rows = 0;
	bool truncated = false;
	std::string dataset_revision;
	// "allGroups" or "orderedGroups"; "allPoints" or "firstRows".
	std::string selection_method;
	std::optional<PlotStatistics> statistics; // points mode only
	bool operator==(const PlotResult&) const = default;
};

} // namespace murvanto::data::plots
