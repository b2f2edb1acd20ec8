#pragma once
// The wire forms of the formula-column and type-change commands: the
// envelopes of `preview_derived_column` and `create_derived_column` (unknown
// members refused, also inside the formula) and the records the four
// commands answer with.
#include <optional>
#include <string>
#include <vector>

#include "app/wire/wire.hpp"
#include "data/records/types.hpp"
#include "data/store/column_changes.hpp"

namespace murvanto::app::wire {

namespace derived_columns {
// `preview_derived_column`: no row ids lets the store choose the rows.
struct PreviewEnvelope {
	std::string dataset_id;
	data::DerivedDefinition formula;
	std::optional<std::vector<std::string>> row_ids;
	std::vector<data::Filter> filters;
	bool operator==(const PreviewEnvelope&) const = default;
};
Decoded<PreviewEnvelope> read_preview_envelope(const Json& value);
} // namespace derived_columns

// `create_derived_column`: every member required.
struct CreateEnvelope {
	std::string dataset_id;
	data::DerivedDefinition formula;
	std::string expected_revision;
	std::string expected_fingerprint;
	bool operator==(const CreateEnvelope&) const = default;
};
Decoded<CreateEnvelope> read_create_envelope(const Json& value);

// Keys datasetRevision, fingerprint, column, inputColumns, rows, totalRows.
OrderedJson to_value(const data::DerivedPreview& preview);
// Keys rowId, inputs, value (present when null).
OrderedJson to_value(const data::DerivedPreviewRow& row);
// Keys dataset, column, save.
OrderedJson to_value(const data::DerivedColumnResult& result);
// Keys datasetRevision, invalidCount, nonNullCount, physicalType.
OrderedJson to_value(const data::CastPreview& preview);
// Keys dataset, save.
OrderedJson to_value(const data::CastResult& result);

} // namespace murvanto::app::wire
