/*
 * Reads chart queries and chart export requests from JSON and writes chart results back as ordered
 * JSON. A query is decoded from the inside out: the codecs for one dimension and one measure are
 * built first, then wrapped in lists within the query's record. Decoding covers the shape and type
 * of members; how they fit together is left to the code that uses the records.
 */
#include "app/wire/wire_plot.hpp"

#include <array>

#include "data/records/types.hpp"

namespace murvanto::app::wire {

namespace {

using namespace json;
using namespace data::plots;

// Same order as the enumerators of ChartFormat, as kChartEncodings follows ChartEncoding; the
// position links a name to its value, so "csv", third here, reads as ChartFormat::Csv.
constexpr std::array<std::string_view, 3> kChartFormats = {"svg", "png", "csv"};
constexpr std::array<std::string_view, 2> kChartEncodings = {"utf8", "base64"};

// Only column and binning are required to hold a value. Each member is decoded by itself, so
// nothing here ties bins, interval or component to the chosen binning.
const Codec<Dimension>& dimension() {
	static const auto record = Record<Dimension>("struct Dimension")
	                               .required("column", &Dimension::column, text())
	                               .required("binning", &Dimension::binning, enumeration<Binning>(kBinningNames))
	                               .nullable("bins", &Dimension::bins, u32())
	                               .nullable("interval", &Dimension::interval, enumeration<Interval>(kIntervalNames))
	                               .nullable("component", &Dimension::component,
	                                         enumeration<DateComponent>(kDateComponentNames));
	static const auto codec = record.codec();
	return codec;
}

// The column may be null while stat may not, so code using a Measure must handle one that names no
// column.
const Codec<Measure>& measure() {
	static const auto record = Record<Measure>("struct Measure")
	                               .nullable("column", &Measure::column, text())
	                               .required("stat", &Measure::stat, enumeration<Statistic>(kStatisticNames))
	                               .nullable("percentile", &Measure::percentile, f64())
	                               .nullable("value", &Measure::value, text());
	static const auto codec = record.codec();
	return codec;
}

} // namespace

Decoded<PlotQuery> read_plot_query(const Json& value) {
	static const auto record =
	    Record<PlotQuery>("struct PlotQuery")
	        .required("datasetId", &PlotQuery::dataset_id, text())
	        .required("filters", &PlotQuery::filters, list_of(data::codec_of<data::Filter>()))
	        .required("mode", &PlotQuery::mode, enumeration<PlotMode>(kPlotModeNames))
	        .required("dimensions", &PlotQuery::dimensions, list_of(dimension()))
	        .required("measures", &PlotQuery::measures, list_of(measure()))
	        .defaulted("pointColumns", &PlotQuery::point_columns, list_of(text()))
	        .required("limit", &PlotQuery::limit, u32())
	        .defaulted("includeMissing", &PlotQuery::include_missing, flag())
	        .defaulted("sort", &PlotQuery::sort, enumeration<PlotSort>(kPlotSortNames))
	        .defaulted("descending", &PlotQuery::descending, flag())
	        .nullable("groupDimensions", &PlotQuery::group_dimensions, list_of(u64()));
	static const auto codec = record.codec();
	return read(value, codec);
}

Decoded<ExportPlot> read_export_plot(const Json& value) {
	static const auto record =
	    Record<ExportPlot>("struct ExportPlot")
	        .required("path", &ExportPlot::path, text())
	        .required("format", &ExportPlot::format, enumeration<ChartFormat>(kChartFormats))
	        .required("encoding", &ExportPlot::encoding, enumeration<ChartEncoding>(kChartEncodings))
	        .required("content", &ExportPlot::content, text());
	static const auto codec = record.codec();
	return read(value, codec);
}

OrderedJson to_value(const PlotResult& result) {
	// The four figures are nullable one by one, so statistics can be present with, say, a
	// correlation but a null slope.
	static const auto statistics = Record<PlotStatistics>("struct PlotStatistics")
	                                   .nullable("correlation", &PlotStatistics::correlation, f64())
	                                   .nullable("slope", &PlotStatistics::slope, f64())
	                                   .nullable("intercept", &PlotStatistics::intercept, f64())
	                                   .nullable("rSquared", &PlotStatistics::r_squared, f64());
	// Used for writing alone, so the record is enough and no codec is made from it. The order of
	// these calls is the order of the keys in the answer; moving one changes the output.
	static const auto record = Record<PlotResult>("struct PlotResult")
	                               .required("rows", &PlotResult::rows, list_of(any()))
	                               .required("matchedRows", &PlotResult::matched_rows, u64())
	                               .required("totalRows", &PlotResult::total_rows, u64())
	                               .required("plottedRows", &PlotResult::plotted_rows, u64())
	                               .required("truncated", &PlotResult::truncated, flag())
	                               .required("datasetRevision", &PlotResult::dataset_revision, text())
	                               .required("selectionMethod", &PlotResult::selection_method, text())
	                               .omittable("statistics", &PlotResult::statistics, statistics.codec());
	return record.write(result);
}

} // namespace murvanto::app::wire
