/*
 * Reads the request envelopes of the column assistant and the enrichment preview, and passes on
 * their answers. The envelopes are described here, but the definitions and proposals inside them
 * use the enrichment engine's own codecs, and the answers start from its to_json. A change to the
 * engine's record forms therefore shows up on this channel without any edit here.
 */
#include "app/wire/wire_composer.hpp"

#include "app/wire/wire_enrichment.hpp"

namespace murvanto::app::wire {

namespace {
using namespace json;
} // namespace

namespace derived_columns {
// `previous` is a whole ColumnProposal here, while the enrichment envelope of the same name
// carries a bare Definition. The two readers can't be swapped, although their JSON keys are
// identical.
Decoded<SuggestEnvelope> read_suggest_envelope(const Json& value) {
	static const auto record = Record<SuggestEnvelope>("struct SuggestEnvelope", {.refuse_unknown = true})
	                               .required("datasetId", &SuggestEnvelope::dataset_id, text())
	                               .required("message", &SuggestEnvelope::message, text())
	                               .nullable("previous", &SuggestEnvelope::previous, enrichment::codec_of_proposal());
	static const auto codec = record.codec();
	return read(value, codec);
}
} // namespace derived_columns

namespace enrichment_preview {
// Row ids and filters are both kept when both are sent; no precedence is settled at this point. A
// null `rowIds` stays distinct from an empty list.
Decoded<PreviewEnvelope> read_preview_envelope(const Json& value) {
	static const auto record =
	    Record<PreviewEnvelope>("struct PreviewEnvelope", {.refuse_unknown = true})
	        .required("datasetId", &PreviewEnvelope::dataset_id, text())
	        .required("definition", &PreviewEnvelope::definition, enrichment::codec_of_definition())
	        .nullable("rowIds", &PreviewEnvelope::row_ids, list_of(text()))
	        .defaulted("filters", &PreviewEnvelope::filters, list_of(data::codec_of<data::Filter>()));
	static const auto codec = record.codec();
	return read(value, codec);
}

// A null `previous` reads as nullopt, meaning there is nothing to refine; an object must be a
// complete definition by the engine's rules.
Decoded<SuggestEnvelope> read_suggest_envelope(const Json& value) {
	static const auto record = Record<SuggestEnvelope>("struct SuggestEnvelope", {.refuse_unknown = true})
	                               .required("datasetId", &SuggestEnvelope::dataset_id, text())
	                               .required("message", &SuggestEnvelope::message, text())
	                               .nullable("previous", &SuggestEnvelope::previous, enrichment::codec_of_definition());
	static const auto codec = record.codec();
	return read(value, codec);
}
} // namespace enrichment_preview

// These overloads only turn the engine's JSON into the ordered type that encode accepts, adding
// and renaming nothing.
OrderedJson to_value(const enrichment::ColumnProposal& proposal) { return ordered(enrichment::to_json(proposal)); }
OrderedJson to_value(const enrichment::EnrichmentPreview& preview) { return ordered(enrichment::to_json(preview)); }
OrderedJson to_value(const enrichment::EnrichmentSuggestion& suggestion) {
	return ordered(enrichment::to_json(suggestion));
}

} // namespace murvanto::app::wire
