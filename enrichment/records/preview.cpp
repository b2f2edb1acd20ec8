/*
 * Gives preview records their compact JSON text through two codecs; the one for a whole preview
 * takes the row codec as its list element, so a row has the same form alone or inside a preview.
 */
#include "enrichment/records/preview.hpp"

#include "common/json/record.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {
namespace {

using namespace json;

// Both statics are built on the first call, in the order written, because the codec is taken from
// the finished record.
const Codec<PreviewRow>& row_codec() {
	static const auto record = Record<PreviewRow>("struct PreviewRow")
	                               .required("rowId", &PreviewRow::row_id, text())
	                               .defaulted("inputs", &PreviewRow::inputs, map_of(any()))
	                               .nullable("value", &PreviewRow::value, any())
	                               .nullable("error", &PreviewRow::error, text())
	                               .nullable("evidence", &PreviewRow::evidence, codec_of_output());
	static const auto codec = record.codec();
	return codec;
}

// Calling row_codec() in this initialiser completes the row codec first, so at exit it is also
// destroyed after this one.
const Codec<EnrichmentPreview>& preview_codec() {
	static const auto record =
	    Record<EnrichmentPreview>("struct EnrichmentPreview")
	        .required("definitionFingerprint", &EnrichmentPreview::definition_fingerprint, text())
	        .required("datasetRevision", &EnrichmentPreview::dataset_revision, text())
	        .required("calls", &EnrichmentPreview::calls, u64())
	        .required("rows", &EnrichmentPreview::rows, list_of(row_codec()));
	static const auto codec = record.codec();
	return codec;
}

} // namespace

std::string to_json(const PreviewRow& row) { return encode(row, row_codec()); }
std::string to_json(const EnrichmentPreview& preview) { return encode(preview, preview_codec()); }

} // namespace murvanto::enrichment
