#pragma once
// The column assistant's one Gemini call: the routing rules as instructions,
// the answer's schema, and the dataset's columns (never a row value) as
// context, which the model is told to treat as data.
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/provider/gemini.hpp"

namespace murvanto::enrichment::provider {

inline constexpr const char* kAssistantModel = "gemini-3.8-flash";
inline constexpr uint32_t kAssistantMaxTokens = 4096;
inline constexpr std::size_t kMaxAssistantColumns = 1000;
inline constexpr const char* kAssistantColumnsRefused = "El asistente necesita entre 1 y 1.000 columnas.";
inline constexpr const char* kContextUnwritable = "Contexto inválido";

// The answer schema; `task` ends with "sql" and `expression` is asked for
// only when formulas are allowed.
Json assistant_schema(bool allow_formulas);
// The instructions followed by the context's compact JSON.
std::string assistant_prompt(const std::string& context, bool allow_formulas);
// {"columns":[...],"previousProposal":...,"request":...}, keys in byte order.
Result<std::string> assistant_context(const EnrichmentAssistantRequest& request,
                                      const std::optional<ColumnProposal>& previous);

// Checks the description and the column count, then asks Gemini; the
// answer's JSON value, unread, or the first message.
Result<Json> ask_column_assistant(const GeminiProvider& gemini, const EnrichmentAssistantRequest& request,
                                  CredentialStore& credentials, const std::optional<ColumnProposal>& previous,
                                  bool allow_formulas);

} // namespace murvanto::enrichment::provider
