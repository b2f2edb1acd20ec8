#pragma once
// The wire forms of the column composer's assistant and enrichment preview:
// three request envelopes (unknown members refused) and the proposal,
// preview and suggestion answers in the engine's own compact record forms.
#include <optional>
#include <string>
#include <vector>

#include "app/wire/wire.hpp"
#include "data/records/types.hpp"
#include "enrichment/records/composer.hpp"
#include "enrichment/records/preview.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::app::wire {

namespace derived_columns {
// `suggest_column`: the proposal being refined, if any, as the user left it.
struct SuggestEnvelope {
	std::string dataset_id;
	std::string message;
	std::optional<enrichment::ColumnProposal> previous;
	bool operator==(const SuggestEnvelope&) const = default;
};
Decoded<SuggestEnvelope> read_suggest_envelope(const Json& value);
} // namespace derived_columns

namespace enrichment_preview {
// `preview_enrichment`: no row ids lets the body take the first rows passing `filters`.
struct PreviewEnvelope {
	std::string dataset_id;
	enrichment::Definition definition;
	std::optional<std::vector<std::string>> row_ids;
	std::vector<data::Filter> filters;
	bool operator==(const PreviewEnvelope&) const = default;
};
Decoded<PreviewEnvelope> read_preview_envelope(const Json& value);

// `suggest_enrichment`: the definition being refined, if any.
struct SuggestEnvelope {
	std::string dataset_id;
	std::string message;
	std::optional<enrichment::Definition> previous;
	bool operator==(const SuggestEnvelope&) const = default;
};
Decoded<SuggestEnvelope> read_suggest_envelope(const Json& value);
} // namespace enrichment_preview

// Keys kind, formula or definition, explanation.
OrderedJson to_value(const enrichment::ColumnProposal& proposal);
// Keys definitionFingerprint, datasetRevision, calls, rows.
OrderedJson to_value(const enrichment::EnrichmentPreview& preview);
// Keys definition, explanation.
OrderedJson to_value(const enrichment::EnrichmentSuggestion& suggestion);

} // namespace murvanto::app::wire
