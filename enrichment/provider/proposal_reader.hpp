#pragma once
// Reading the column assistant's answer: a formula stays a formula (checked
// later against the dataset by the store), anything else becomes an
// enrichment definition routed to the provider its task calls for. The
// answer's texts are kept as texts; nothing in them is run or followed.
#include <string>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/records/composer.hpp"

namespace murvanto::enrichment::composer {

inline constexpr std::size_t kMaxFormulaName = 160;
inline constexpr std::size_t kMaxFormulaExpression = 8000;
inline constexpr const char* kLocalExplanation = "Se calcula localmente con DuckDB.";
inline constexpr const char* kUnknownTask = "El asistente propuso una operación desconocida";

// "formula_" or "enrich_" followed by the wall clock's nanoseconds since the epoch.
std::string new_formula_id();
std::string new_enrichment_id();

// Sets provider, model, web search, output kind and question type for the
// task word, then checks the options.
Status route_definition(Definition& definition, const std::string& task);

Result<EnrichmentSuggestion> proposal_from_json(const Json& answer, const EnrichmentAssistantRequest& request);
Result<ColumnProposal> column_proposal_from_json(const Json& answer, const ColumnAssistantRequest& request);

// The enrichment request a column request amounts to: the previous
// proposal's definition when it was an enrichment, the message and columns.
EnrichmentAssistantRequest enrichment_request_of(const ColumnAssistantRequest& request);

} // namespace murvanto::enrichment::composer
