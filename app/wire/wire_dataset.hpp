#pragma once
// The wire forms of the dataset commands: the request records of paging,
// distributions, exports and type changes, described on the shared record
// layer (members visited in key order, unknown members skipped unless a
// record refuses them), and the result records the dataset store does not
// write itself.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/wire/wire.hpp"
#include "data/reads/distributions.hpp"
#include "data/reads/export.hpp"
#include "data/reads/page.hpp"
#include "data/reads/sampling.hpp"
#include "data/records/types.hpp"

namespace murvanto::app::wire {

// ---- shared members ------------------------------------------------------------

Decoded<data::VariableKind> read_variable_kind(const Json& value);
Decoded<std::vector<data::Filter>> read_filter_list(const Json& value);
// Tagged by `mode`: "auto", "full", or "rows" with its required `rows`.
Decoded<data::AnalysisSampling> read_analysis_sampling(const Json& value);

// ---- request records -----------------------------------------------------------

// `query_page`: the store's own page request record, every member required.
Decoded<data::PageRequest> read_page_request(const Json& value);

// `get_distributions`.
struct DistributionRequest {
	std::string dataset_id;
	std::vector<std::string> columns;
	std::vector<data::Filter> filters;
	data::AnalysisSampling sampling = data::AutoSampling{};
	// Not given: the store's default (every requested column).
	std::optional<std::vector<std::string>> statistics;
	bool operator==(const DistributionRequest&) const = default;
};
Decoded<DistributionRequest> read_distribution_request(const Json& value);

// `export_dataset`: the dataset id beside the export's own members, in one
// object (no array form).
struct ExportEnvelope {
	std::string dataset_id;
	data::ExportRequest request;
	bool operator==(const ExportEnvelope&) const = default;
};
Decoded<ExportEnvelope> read_export_envelope(const Json& value);

// `analysis_preview_cast` and `analysis_cast`: unknown members refused.
struct CastRequest {
	std::string dataset_id;
	std::string column;
	std::optional<data::VariableKind> kind; // none: back to the detected type
	std::optional<std::string> expected_revision;
	bool operator==(const CastRequest&) const = default;
};
Decoded<CastRequest> read_cast_request(const Json& value);

// ---- results ---------------------------------------------------------------------

// `dataset_storage`: the source size recorded at opening and the size of the
// cache database with its write-ahead log.
struct DatasetStorage {
	std::uint64_t source_bytes = 0;
	std::uint64_t cache_bytes = 0;
	bool operator==(const DatasetStorage&) const = default;
};
OrderedJson to_value(const DatasetStorage& storage);

} // namespace murvanto::app::wire
