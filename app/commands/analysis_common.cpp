/*
 * Guards both ends of a model call: what may be asked, and what is accepted as an answer.
 * selected_columns turns a request into known, distinct columns, and schema_context reduces these
 * to what a prompt may carry. On the way back provider_json reads a raw HTTP reply, while
 * ask_gemini goes through the provider class and gemini_reply_text. Failures travel as Result
 * values, and no state is kept between calls.
 */
#include "app/commands/analysis_common.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/json/depth.hpp"
#include "common/text.hpp"
#include "enrichment/provider/gemini.hpp"
#include "enrichment/provider/reply_text.hpp"

namespace murvanto::app::analysis {

namespace provider = enrichment::provider;

namespace {

// Plain ASCII ranges, so the locale plays no part and bytes of accented letters are refused, as
// are slashes and spaces.
bool model_character(unsigned char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
	       c == '_';
}

bool acceptable_model(std::string_view model, bool brisq_allowed) {
	if (model.size() > kMaxModelBytes) return false;
	if (!std::all_of(model.begin(), model.end(), [](unsigned char c) { return model_character(c); })) return false;
	// The prefix also turns away an empty id, which passes both tests above.
	return model.starts_with("gemini-") || (brisq_allowed && model.starts_with("brisq-"));
}

} // namespace

Result<std::shared_ptr<provider::HttpsClient>> http_client() { return provider::HttpsClient::create({}); }

// The checks run from cheap to costly: a status of 429 gives "Brisq HTTP 429" at once, and the
// nesting depth is tested on the text before the parser sees it.
Result<Json> provider_json(const provider::HttpReply& reply, std::string_view name) {
	const std::string service(name);
	if (reply.status < 200 || reply.status > 299) return fail(service + " HTTP " + std::to_string(reply.status));
	const std::string invalid = "Respuesta " + service + " no válida";
	if (!reply.complete || text_nests_deeper_than(reply.body)) return fail(invalid);
	// With exceptions off, bad JSON comes back as a discarded value, which the next line turns
	// into the failure.
	Json value = Json::parse(reply.body, nullptr, false);
	if (value.is_discarded()) return fail(invalid);
	return value;
}

Result<std::vector<data::Column>> selected_columns(const data::DatasetInfo& dataset,
                                                   const wire::AnalysisRequest& request, bool brisq_allowed) {
	if (request.columns.empty() || request.columns.size() > kMaxColumns)
		return fail("Selecciona entre 1 y 128 variables por consulta.");
	if (!acceptable_model(request.model, brisq_allowed)) return fail("El modelo seleccionado no es válido.");
	std::unordered_set<std::string> seen;
	std::vector<data::Column> chosen;
	for (const std::string& id : request.columns) {
		// A repeated id is refused, not merged, because later steps count one assignment per
		// column.
		if (!seen.insert(id).second) return fail("Hay variables repetidas.");
		auto found = std::find_if(dataset.columns.begin(), dataset.columns.end(),
		                          [&](const data::Column& column) { return column.id == id; });
		if (found == dataset.columns.end()) return fail("Variable desconocida.");
		chosen.push_back(*found);
	}
	if (data::to_json(chosen).size() > kMaxContextBytes)
		return fail("Los nombres de las variables superan el límite de contexto. Selecciona menos variables.");
	return chosen;
}

// Fields are named one by one, so a field added to Column does not reach a provider by itself.
Json schema_context(const std::vector<data::Column>& columns) {
	Json context = Json::array();
	for (const data::Column& column : columns) {
		context.push_back(
		    Json{{"id", column.id}, {"kind", std::string(data::to_string(column.kind))}, {"name", column.name}});
	}
	return context;
}

std::size_t count_characters(std::string_view text) {
	// Continuation bytes have the form 10xxxxxx and are skipped: "año" is four bytes but counts as
	// 3.
	return static_cast<std::size_t>(
	    std::count_if(text.begin(), text.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
}

Result<data::DatasetInfo> checked_description(Session& session) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	// The check comes first, so a source that fails it yields no description at all.
	MV_RETURN_IF_ERROR((*store)->check_source());
	return (*store)->info();
}

std::string gemini_reply_text(const Json& response) {
	static const Json::json_pointer kParts("/candidates/0/content/parts");
	// A response without that path, such as one with no candidates, gives empty text and no
	// exception.
	const std::string text = response.contains(kParts) ? provider::parts_text(response.at(kParts)) : std::string();
	// A view into text, which must stay alive until the copy at the end.
	std::string_view reply = trim_white_space(text);
	// The longer fence goes first: the bare one matches the same start and would leave the word
	// json in front of the value.
	for (std::string_view fence : {std::string_view("```json"), std::string_view("```")}) {
		if (!reply.starts_with(fence)) continue;
		std::string_view inner = trim_white_space(reply.substr(fence.size()));
		// Without a closing fence the reply stays whole, opening fence included.
		if (inner.ends_with("```")) {
			inner.remove_suffix(3);
			reply = inner;
		}
		break;
	}
	return std::string(trim_white_space(reply));
}

Result<std::string> ask_gemini(const Providers& providers, const std::string& model, const std::string& prompt,
                               const Json& schema, uint32_t max_output_tokens) {
	MV_ASSIGN_OR_RETURN(auto client, provider::https_client());
	provider::GeminiProvider gemini(std::move(client), providers.hosts.gemini);
	// A limit of 0 becomes 1, and 20000 becomes 8192.
	const uint32_t limit = std::clamp<uint32_t>(max_output_tokens, 1, 8192);
	MV_ASSIGN_OR_RETURN(provider::GeminiAnswer answer,
	                    gemini.generate_content(model, prompt, schema, false, *providers.credentials, limit));
	return gemini_reply_text(answer.response);
}

} // namespace murvanto::app::analysis
