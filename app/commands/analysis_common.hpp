#pragma once
// What the AI analyses share: their HTTP client, the reading of a provider's
// JSON answer, the check of the chosen variables and of the model id, and the
// schema context, the only description of a dataset a model ever receives
// (ids, names and kinds of the chosen variables; never a value).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/service/service.hpp"
#include "app/wire/wire_analysis.hpp"
#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/store/dataset_info.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/provider/https_client.hpp"
#include "enrichment/provider/settings.hpp"

namespace murvanto::app::analysis {

// Where the analyses reach the providers and their keys; the wrappers give
// the system keyring and the configured hosts.
struct Providers {
	enrichment::CredentialStore* credentials = nullptr;
	enrichment::provider::ServiceHosts hosts;
};

inline constexpr std::size_t kMaxColumns = 128;
inline constexpr std::size_t kMaxModelBytes = 100;
inline constexpr std::size_t kMaxContextBytes = 32'000;

// A blocking client with a 60-second time-out; its failure is the client's own text.
Result<std::shared_ptr<enrichment::provider::HttpsClient>> http_client();

// The JSON value of a received answer of "Gemini" or "Brisq": a status
// outside 200-299 is "<name> HTTP <status>" (the body unread); a body that
// broke off or is no JSON is "Respuesta <name> no válida".
Result<Json> provider_json(const enrichment::provider::HttpReply& reply, std::string_view name);

// The chosen columns in the request's order; `brisq_allowed` lets a model id
// of the classification service pass.
Result<std::vector<data::Column>> selected_columns(const data::DatasetInfo& dataset,
                                                   const wire::AnalysisRequest& request, bool brisq_allowed);

// [{"id","kind","name"}...] in the columns' order.
Json schema_context(const std::vector<data::Column>& columns);

// Unicode code points of UTF-8 text.
std::size_t count_characters(std::string_view text);

// The dataset's description after the source check, taken under the store's
// lock and copied out, so that no lock is held while a provider answers.
Result<data::DatasetInfo> checked_description(Session& session);

// The text of a Gemini response's JSON answer as the model wrote it (fences
// taken off), for the strict readers of the wire records.
std::string gemini_reply_text(const Json& response);

// A Gemini JSON-mode answer's text, with the call's failure message unchanged.
Result<std::string> ask_gemini(const Providers& providers, const std::string& model, const std::string& prompt,
                               const Json& schema, uint32_t max_output_tokens);

} // namespace murvanto::app::analysis
