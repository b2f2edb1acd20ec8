#include "app/wire/wire_dataset.hpp"

#include <array>

namespace murvanto::app::wire {

namespace {

// In the order of data::VariableKind, whose values the indexes are.
constexpr std::array<std::string_view, 6> kVariableKinds = {"numeric", "date", "boolean",
                                                            "categorical", "multivalued", "text"};
static_assert(static_cast<std::size_t>(data::VariableKind::Text) == kVariableKinds.size() - 1);
static_assert(static_cast<std::size_t>(data::ExportFormat::Parquet) == 1);
constexpr std::array<std::string_view, 3> kSamplingModes = {"auto", "full", "rows"};
constexpr std::array<std::string_view, 2> kExportFormats = {"csv", "parquet"};

} // namespace

Decoded<std::vector<std::string>> read_text_list(const Json& value) {
	return read_list<std::string>(value, read_text);
}

Decoded<data::VariableKind> read_variable_kind(const Json& value) {
	auto index = read_enum(value, kVariableKinds);
	if (!index) return refuse(std::move(index).error());
	return static_cast<data::VariableKind>(*index);
}

Decoded<data::Filter> read_filter(const Json& value) {
	// The store's own reader: one set of filter rules for requests, saved
	// views and project files.
	auto filter = data::from_value<data::Filter>(value);
	if (!filter) return refuse(std::move(filter).error().message);
	return std::move(*filter);
}

Decoded<std::vector<data::Filter>> read_filter_list(const Json& value) {
	return read_list<data::Filter>(value, read_filter);
}

Decoded<data::SortRule> read_sort_rule(const Json& value) {
	static const auto reader = RecordReader<data::SortRule>("struct SortRule")
	                               .required("id", &data::SortRule::id, read_text)
	                               .required("desc", &data::SortRule::desc, read_flag);
	return reader.read(value);
}

Decoded<std::vector<data::SortRule>> read_sort_list(const Json& value) {
	return read_list<data::SortRule>(value, read_sort_rule);
}

Decoded<data::AnalysisSampling> read_analysis_sampling(const Json& value) {
	static const TaggedUnionShape shape{"AnalysisSampling", "mode", {kSamplingModes.begin(), kSamplingModes.end()}};
	static const auto rows_reader = RecordReader<data::RowsSampling>("struct variant AnalysisSampling::Rows")
	                                    .required("rows", &data::RowsSampling::rows, read_u64);
	auto tagged = read_tagged(value, shape);
	if (!tagged) return refuse(std::move(tagged).error());
	switch (tagged->variant) {
	case 0:
		return data::AnalysisSampling(data::AutoSampling{});
	case 1:
		return data::AnalysisSampling(data::FullSampling{});
	default:
		break;
	}
	auto rows = rows_reader.read(tagged->rest);
	if (!rows) return refuse(std::move(rows).error());
	return data::AnalysisSampling(*rows);
}

Decoded<data::PageRequest> read_page_request(const Json& value) {
	static const auto reader = RecordReader<data::PageRequest>("struct PageRequest")
	                               .required("datasetId", &data::PageRequest::dataset_id, read_text)
	                               .required("columns", &data::PageRequest::columns, read_text_list)
	                               .required("filters", &data::PageRequest::filters, read_filter_list)
	                               .required("sorting", &data::PageRequest::sorting, read_sort_list)
	                               .required("offset", &data::PageRequest::offset, read_u64)
	                               .required("limit", &data::PageRequest::limit, read_u32);
	return reader.read(value);
}

Decoded<DistributionRequest> read_distribution_request(const Json& value) {
	static const auto reader =
	    RecordReader<DistributionRequest>("struct DistributionRequest")
	        .required("datasetId", &DistributionRequest::dataset_id, read_text)
	        .required("columns", &DistributionRequest::columns, read_text_list)
	        .required("filters", &DistributionRequest::filters, read_filter_list)
	        .defaulted("sampling", &DistributionRequest::sampling, read_analysis_sampling)
	        .optional("statistics", &DistributionRequest::statistics, read_text_list);
	return reader.read(value);
}

Decoded<ExportEnvelope> read_export_envelope(const Json& value) {
	static const auto reader =
	    RecordReader<data::ExportRequest>("struct ExportRequest", false, false)
	        .required("path", &data::ExportRequest::path, read_text)
	        .required("format", &data::ExportRequest::format,
	                  [](const Json& format) -> Decoded<data::ExportFormat> {
		                  auto index = read_enum(format, kExportFormats);
		                  if (!index) return refuse(std::move(index).error());
		                  return static_cast<data::ExportFormat>(*index);
	                  })
	        .required("filters", &data::ExportRequest::filters, read_filter_list)
	        .required("sorting", &data::ExportRequest::sorting, read_sort_list)
	        .required("columns", &data::ExportRequest::columns, read_text_list);
	if (!value.is_object()) return refuse(invalid_type(value, "struct ExportEnvelope"));
	ExportEnvelope out;
	bool have_id = false;
	Json rest = Json::object();
	for (const auto& [name, member] : value.items()) {
		if (name != "datasetId") {
			rest[name] = member;
			continue;
		}
		auto id = read_text(member);
		if (!id) return refuse(std::move(id).error());
		out.dataset_id = std::move(*id);
		have_id = true;
	}
	if (!have_id) return refuse(missing_field("datasetId"));
	auto request = reader.read(rest);
	if (!request) return refuse(std::move(request).error());
	out.request = std::move(*request);
	return out;
}

Decoded<CastRequest> read_cast_request(const Json& value) {
	static const auto reader = RecordReader<CastRequest>("struct CastRequest", true)
	                               .required("datasetId", &CastRequest::dataset_id, read_text)
	                               .required("column", &CastRequest::column, read_text)
	                               .optional("kind", &CastRequest::kind, read_variable_kind)
	                               .optional("expectedRevision", &CastRequest::expected_revision, read_text);
	return reader.read(value);
}

OrderedJson to_value(const DatasetStorage& storage) {
	OrderedJson out = OrderedJson::object();
	out["sourceBytes"] = storage.source_bytes;
	out["cacheBytes"] = storage.cache_bytes;
	return out;
}

} // namespace murvanto::app::wire
