#pragma once
// Filter proposals (`analysis_filter`): a sentence of the user turned by
// Gemini into filters over the chosen variables, checked against their kinds
// and run once by the store before they are answered, so that nothing a model
// writes reaches a page query unchecked.
#include <vector>

#include "app/commands/analysis_common.hpp"

namespace murvanto::app::analysis {

inline constexpr std::size_t kMaxFilters = 32;
inline constexpr std::size_t kMaxExplanationBytes = 4'000;
inline constexpr std::size_t kMaxRequestCharacters = 4'000;

// The response schema handed to Gemini (keys in byte order).
Json filter_schema();

// The proposal against the chosen columns: limits, scope, one filter per
// variable, each filter's kind and values.
Status validate_filters(const wire::FilterProposal& proposal, const std::vector<data::Column>& columns);

// "YYYY-MM-DD", optionally followed by "T" or a blank and up to 21 free bytes.
bool valid_date_text(std::string_view text);

// The fixed instruction and the request text built from it.
std::string filter_prompt(const Json& context, std::string_view sentence);

Result<wire::FilterProposal> propose_filters(Session& session, const wire::AnalysisRequest& request,
                                             const Providers& providers);

} // namespace murvanto::app::analysis
