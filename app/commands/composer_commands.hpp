#pragma once
// The bodies of the column composer's assistant and enrichment preview. The
// assistants see the dataset twice, briefly, around the provider call (never
// holding the store across it), so a change made meanwhile drops the
// proposal instead of answering for data that is gone.
#include <string>
#include <vector>

#include "app/service/service.hpp"
#include "app/wire/wire_composer.hpp"
#include "common/error.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

namespace composer_commands {

inline constexpr std::size_t kMaxAssistantColumns = 128;
inline constexpr const char* kSchemaTooWide = "El asistente admite un esquema de hasta 128 columnas.";
inline constexpr const char* kDataChanged = "Los datos cambiaron durante la propuesta. Vuelve a diseñarla.";

// One context per dataset column, in column order: id, name and kind word.
std::vector<enrichment::ColumnContext> column_contexts(const std::vector<data::Column>& columns);

Result<enrichment::ColumnProposal> suggest_column(Session& session,
                                                  const wire::derived_columns::SuggestEnvelope& request);
Result<enrichment::EnrichmentPreview> preview_enrichment(Session& session,
                                                         const wire::enrichment_preview::PreviewEnvelope& request);
Result<enrichment::EnrichmentSuggestion> suggest_enrichment(Session& session,
                                                            const wire::enrichment_preview::SuggestEnvelope& request);

} // namespace composer_commands

namespace enrichment_preview {

inline constexpr const char* kUnknownInput = "La propuesta utiliza una columna desconocida.";

// The rows to try, with the store locked by the caller: the given ids (at
// most 3, as given) or the first 3 rows passing the filters.
Result<std::vector<std::string>> preview_rows(const data::DataStore& store,
                                              const wire::enrichment_preview::PreviewEnvelope& request);

} // namespace enrichment_preview

} // namespace murvanto::app
