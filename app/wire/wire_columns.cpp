/*
 * Reads the envelopes of the formula-column commands and writes the answers of those and of the
 * type-change commands. Reading goes through record descriptions that are built once and refuse
 * unknown members. Writing fills ordered objects key by key, so the order of the assignments is
 * the order in the sent text, and nested datasets, columns and save states are left to the data
 * layer's own to_value.
 */
#include "app/wire/wire_columns.hpp"

#include "data/store/store.hpp"

namespace murvanto::app::wire {

namespace {
using namespace json;
} // namespace

namespace derived_columns {
// The inner namespace keeps this PreviewEnvelope apart from the enrichment one of the same name. A
// null `rowIds` gives nullopt, which differs from an empty list: [] is an engaged optional with no
// ids. Omitted `filters` leave the vector empty.
Decoded<PreviewEnvelope> read_preview_envelope(const Json& value) {
	static const auto record =
	    Record<PreviewEnvelope>("struct PreviewEnvelope", {.refuse_unknown = true})
	        .required("datasetId", &PreviewEnvelope::dataset_id, text())
	        .required("formula", &PreviewEnvelope::formula, data::codec_of<data::DerivedDefinition>())
	        .nullable("rowIds", &PreviewEnvelope::row_ids, list_of(text()))
	        .defaulted("filters", &PreviewEnvelope::filters, list_of(data::codec_of<data::Filter>()));
	static const auto codec = record.codec();
	return read(value, codec);
}
} // namespace derived_columns

// The expected revision and fingerprint are only read here, not compared with anything; that check
// belongs to whoever receives the envelope.
Decoded<CreateEnvelope> read_create_envelope(const Json& value) {
	static const auto record =
	    Record<CreateEnvelope>("struct CreateEnvelope", {.refuse_unknown = true})
	        .required("datasetId", &CreateEnvelope::dataset_id, text())
	        .required("formula", &CreateEnvelope::formula, data::codec_of<data::DerivedDefinition>())
	        .required("expectedRevision", &CreateEnvelope::expected_revision, text())
	        .required("expectedFingerprint", &CreateEnvelope::expected_fingerprint, text());
	static const auto codec = record.codec();
	return read(value, codec);
}

OrderedJson to_value(const data::DerivedPreviewRow& row) {
	// Created as an object so that a row without inputs is written as {} and not null. The keys
	// are the ids in `row.inputs`, in that container's own order.
	OrderedJson inputs = OrderedJson::object();
	for (const auto& [id, cell] : row.inputs) inputs[id] = OrderedJson(cell);
	OrderedJson out = OrderedJson::object();
	out["rowId"] = row.row_id;
	out["inputs"] = std::move(inputs);
	out["value"] = OrderedJson(row.value);
	return out;
}

// Each row goes through the row overload above, and no rows give []. `totalRows` is copied from
// the preview, not counted from `rows`, so the two may differ.
OrderedJson to_value(const data::DerivedPreview& preview) {
	OrderedJson rows = OrderedJson::array();
	for (const auto& row : preview.rows) rows.push_back(to_value(row));
	OrderedJson out = OrderedJson::object();
	out["datasetRevision"] = preview.dataset_revision;
	out["fingerprint"] = preview.fingerprint;
	out["column"] = data::to_value(preview.column);
	out["inputColumns"] = preview.input_columns;
	out["rows"] = std::move(rows);
	out["totalRows"] = preview.total_rows;
	return out;
}

// Moving one of these lines changes the encoded text, because an ordered object keeps the order of
// insertion.
OrderedJson to_value(const data::DerivedColumnResult& result) {
	OrderedJson out = OrderedJson::object();
	out["dataset"] = data::to_value(result.dataset);
	out["column"] = data::to_value(result.column);
	out["save"] = data::to_value(result.save);
	return out;
}

OrderedJson to_value(const data::CastPreview& preview) {
	OrderedJson out = OrderedJson::object();
	out["datasetRevision"] = preview.dataset_revision;
	out["invalidCount"] = preview.invalid_count;
	out["nonNullCount"] = preview.non_null_count;
	out["physicalType"] = preview.physical_type;
	return out;
}

// Same shape as the derived column answer but without `column`, so a caller has to find the
// changed column inside `dataset`.
OrderedJson to_value(const data::CastResult& result) {
	OrderedJson out = OrderedJson::object();
	out["dataset"] = data::to_value(result.dataset);
	out["save"] = data::to_value(result.save);
	return out;
}

} // namespace murvanto::app::wire
