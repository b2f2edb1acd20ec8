/*
 * Reads the requests of the dataset commands and writes the storage sizes. Filters, page requests,
 * sort rules and variable kinds use the data layer's codecs, while sampling, distributions,
 * exports and casts are described here. Most readers hand a static codec to the channel's read;
 * the export reader first splits its object in two, because one flat object fills two nested
 * structs.
 */
#include "app/wire/wire_dataset.hpp"

#include <array>

namespace murvanto::app::wire {

namespace {

using namespace json;

// Format names are matched to enumerators by position, so this stops the build if Parquet moves
// away from index 1, where "parquet" stands.
static_assert(static_cast<std::size_t>(data::ExportFormat::Parquet) == 1);
// The order must match the records passed to tagged below: automatic, full, rows.
constexpr std::array<std::string_view, 3> kSamplingModes = {"auto", "full", "rows"};
constexpr std::array<std::string_view, 2> kExportFormats = {"csv", "parquet"};

const Codec<std::vector<data::Filter>>& filter_list() {
	// The store's own filter description: one set of rules for requests,
	// saved views and project files.
	static const auto codec = list_of(data::codec_of<data::Filter>());
	return codec;
}

// The value of `mode` picks the record that reads the object. Thus {"mode":"rows","rows":500}
// gives RowsSampling with 500, and leaving out `rows` in that mode is a refusal. The other two
// modes have no members of their own.
const Codec<data::AnalysisSampling>& analysis_sampling() {
	static const auto automatic = Record<data::AutoSampling>("struct variant AnalysisSampling::Auto");
	static const auto full = Record<data::FullSampling>("struct variant AnalysisSampling::Full");
	static const auto rows = Record<data::RowsSampling>("struct variant AnalysisSampling::Rows")
	                             .required("rows", &data::RowsSampling::rows, u64());
	static const auto codec = tagged(
	    TaggedShape{"AnalysisSampling", "mode", {kSamplingModes.begin(), kSamplingModes.end()}}, automatic, full, rows);
	return codec;
}

} // namespace

Decoded<data::VariableKind> read_variable_kind(const Json& value) {
	return read(value, data::codec_of<data::VariableKind>());
}

Decoded<std::vector<data::Filter>> read_filter_list(const Json& value) { return read(value, filter_list()); }

Decoded<data::AnalysisSampling> read_analysis_sampling(const Json& value) { return read(value, analysis_sampling()); }

Decoded<data::PageRequest> read_page_request(const Json& value) {
	return read(value, data::codec_of<data::PageRequest>());
}

// Omitted `sampling` keeps the automatic mode. For `statistics`, null gives nullopt and so the
// store's default, whereas [] is an engaged, empty choice.
Decoded<DistributionRequest> read_distribution_request(const Json& value) {
	static const auto record =
	    Record<DistributionRequest>("struct DistributionRequest")
	        .required("datasetId", &DistributionRequest::dataset_id, text())
	        .required("columns", &DistributionRequest::columns, list_of(text()))
	        .required("filters", &DistributionRequest::filters, filter_list())
	        .defaulted("sampling", &DistributionRequest::sampling, analysis_sampling())
	        .nullable("statistics", &DistributionRequest::statistics, list_of(text()));
	static const auto codec = record.codec();
	return read(value, codec);
}

// Takes `datasetId` out of the flat object, gathers everything else in `rest`, and reads that as
// an ExportRequest. For example, {"datasetId":"d","path":"p",...} gives the id "d" and a request
// whose path is "p".
Decoded<ExportEnvelope> read_export_envelope(const Json& value) {
	static const auto record =
	    Record<data::ExportRequest>("struct ExportRequest", {.allow_array = false})
	        .required("path", &data::ExportRequest::path, text())
	        .required("format", &data::ExportRequest::format, enumeration<data::ExportFormat>(kExportFormats))
	        .required("filters", &data::ExportRequest::filters, filter_list())
	        .required("sorting", &data::ExportRequest::sorting, list_of(data::codec_of<data::SortRule>()))
	        .required("columns", &data::ExportRequest::columns, list_of(text()));
	static const auto codec = record.codec();
	// Has to come before the loop: iterating over an array would yield its indexes as names, and
	// the caller would be told of a missing `datasetId` instead of a wrong type.
	if (!value.is_object()) return refuse(invalid_type(found(value), "struct ExportEnvelope"));
	ExportEnvelope out;
	bool have_id = false;
	Json rest = Json::object();
	for (const auto& [name, member] : value.items()) {
		if (name != "datasetId") {
			// Unknown members are gathered too; the export record doesn't refuse them, so they are
			// skipped when `rest` is read.
			rest[name] = member;
			continue;
		}
		auto id = read(member, text());
		if (!id) return refuse(std::move(id).error());
		out.dataset_id = std::move(*id);
		have_id = true;
	}
	// Checked before `rest` is decoded, so a missing id is reported ahead of any bad export
	// member: {"columns":5} complains about `datasetId`, not `columns`. The flag, unlike a test
	// for an empty string, tells an id sent as "" from one not sent.
	if (!have_id) return refuse(missing_field("datasetId"));
	auto request = read(rest, codec);
	if (!request) return refuse(std::move(request).error());
	out.request = std::move(*request);
	return out;
}

// Null and the empty string stay distinct for `expectedRevision`: null gives nullopt, meaning no
// revision was stated.
Decoded<CastRequest> read_cast_request(const Json& value) {
	static const auto record = Record<CastRequest>("struct CastRequest", {.refuse_unknown = true})
	                               .required("datasetId", &CastRequest::dataset_id, text())
	                               .required("column", &CastRequest::column, text())
	                               .nullable("kind", &CastRequest::kind, data::codec_of<data::VariableKind>())
	                               .nullable("expectedRevision", &CastRequest::expected_revision, text());
	static const auto codec = record.codec();
	return read(value, codec);
}

// This record is only ever written, so its order of members just fixes the key order:
// `sourceBytes`, then `cacheBytes`.
OrderedJson to_value(const DatasetStorage& storage) {
	static const auto record = Record<DatasetStorage>("struct DatasetStorage")
	                               .required("sourceBytes", &DatasetStorage::source_bytes, u64())
	                               .required("cacheBytes", &DatasetStorage::cache_bytes, u64());
	return record.write(storage);
}

} // namespace murvanto::app::wire
