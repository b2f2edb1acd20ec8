#pragma once
// Variable classification (`analysis_classify`): a role and a thematic group
// for each chosen variable, from its id, name and kind only. A model id of
// the classification service goes to Brisq's closed questions, any other to
// Gemini; both answers pass the same check.
#include <vector>

#include "app/commands/analysis_common.hpp"

namespace murvanto::app::analysis {

inline constexpr std::size_t kMaxGroupCharacters = 80;

// The response schema handed to Gemini (keys in byte order).
Json classification_schema();

// The request body of the classification service: the model, the schema
// context as state and two closed questions per variable.
Json brisq_classification_body(const std::vector<data::Column>& columns, const std::string& model);

// The service's answers as a classification with an empty revision.
Result<wire::Classification> brisq_classification(const Json& answer, const std::vector<data::Column>& columns);

// One assignment per chosen variable, each with a group of 1 to 80 characters.
Status validate_classification(const wire::Classification& classification, const std::vector<data::Column>& columns);

// The fixed instruction followed by the schema context.
std::string classification_prompt(const Json& context);

Result<wire::Classification> classify(Session& session, const wire::AnalysisRequest& request,
                                      const Providers& providers);

} // namespace murvanto::app::analysis
