#pragma once
// The models a provider offers for the analyses (`analysis_models`).
#include <string>
#include <vector>

#include "app/commands/analysis_common.hpp"

namespace murvanto::app::analysis {

// Gemini lists at most this many pages; what they held is the answer.
inline constexpr int kMaxGeminiPages = 20;

// The provider's model ids, each once, in ascending byte order.
Result<std::vector<wire::ModelEntry>> models(const std::string& provider_id, const Providers& providers);

} // namespace murvanto::app::analysis
