#pragma once
// The wire forms of the chart commands: the chart query read into the store's
// own request record, the chart export request, and the chart answer.
#include <string>

#include "app/wire/wire.hpp"
#include "data/records/plots.hpp"

namespace murvanto::app::wire {

// `query_plot`: unknown members skipped; defaulted members may be left off the
// end of the array form.
Decoded<data::plots::PlotQuery> read_plot_query(const Json& value);

enum class ChartFormat { Svg, Png, Csv };
enum class ChartEncoding { Utf8, Base64 };

// `export_plot`: members path, format, encoding, content; others skipped.
struct ExportPlot {
	std::string path;
	ChartFormat format = ChartFormat::Svg;
	ChartEncoding encoding = ChartEncoding::Utf8;
	std::string content;
	bool operator==(const ExportPlot&) const = default;
};
Decoded<ExportPlot> read_export_plot(const Json& value);

// Keys rows, matchedRows, totalRows, plottedRows, truncated, datasetRevision,
// selectionMethod, then statistics only when present.
OrderedJson to_value(const data::plots::PlotResult& result);

} // namespace murvanto::app::wire
