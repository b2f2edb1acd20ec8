#pragma once
// The query assistant: a sentence becomes a proposed SQL query over open
// datasets. The model sees the chosen datasets' schemas and the user's text,
// never a row; its answer is a proposal whose SQL is bound against empty
// tables of the same schemas and never run here.
#include <string>
#include <string_view>
#include <vector>

#include "app/service/service.hpp"
#include "app/wire/wire_query.hpp"
#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/store/dataset_info.hpp"
#include "data/workspace/query.hpp"
#include "enrichment/engine/interfaces.hpp"

namespace murvanto::app::workspace_planner {

inline constexpr std::string_view kBadMessage = "Describe la consulta en entre 1 y 8.000 caracteres.";
inline constexpr std::string_view kBadModel = "Selecciona un modelo Gemini válido.";
inline constexpr std::string_view kPreviousTooLong = "La consulta anterior es demasiado larga.";
inline constexpr std::string_view kBadAlias = "Alias de tabla inválido o repetido.";
inline constexpr std::string_view kContextTooLarge =
    "El esquema es demasiado grande para el asistente. Selecciona menos tablas o usa SQL manual.";
inline constexpr std::string_view kSchemaChanged =
    "El esquema cambió durante la propuesta. Vuelve a generar la consulta.";
inline constexpr std::string_view kNotAProposal = "El modelo no devolvió una propuesta válida.";
inline constexpr std::string_view kBadNameOrExplanation = "El modelo devolvió un nombre o explicación inválidos.";

inline constexpr std::size_t kMaxMessageChars = 8'000;
inline constexpr std::size_t kMaxModelBytes = 100;
inline constexpr std::size_t kMaxContextBytes = 64'000;
inline constexpr std::size_t kMaxExplanationBytes = 8'000;
inline constexpr std::uint32_t kMaxOutputTokens = 4'096;

// The request's checks, then the context document: request, tables (alias,
// name, sheet, columns of id and type) and previousSql. `tables` holds one
// description per source, in request order.
Result<Json> context(const SuggestRequest& request, const std::vector<data::DatasetInfo>& tables);

// The model's answer text read as a proposal (an object with the texts name,
// sql and explanation, each once; other members skipped), its SQL bound
// against `declared`; returned unchanged.
Result<Suggestion> parse_proposal(std::string_view answer, const std::vector<data::workspace::Table>& declared);

// The whole prompt sent to the model for `context`.
std::string prompt(const SuggestRequest& request, const Json& context);
// The response schema of the JSON-mode call.
Json response_schema();

// The body of `suggest_workspace_query`; `credentials` gives the Gemini key.
Result<Suggestion> suggest_workspace_query(AppService& service, const SuggestRequest& request,
                                           enrichment::CredentialStore& credentials);

} // namespace murvanto::app::workspace_planner
