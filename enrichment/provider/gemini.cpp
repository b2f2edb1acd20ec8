/*
 * Calls Gemini's generateContent method and turns the reply into a JSON value or a row's output.
 * generate_content is the shared path: it checks the model name, builds the body, posts it and
 * extracts the JSON from the first candidate. generate_json wraps it for plain structured answers,
 * and generate_detailed adds what a row needs: a schema from the output kind, validation, and web
 * sources. Web search changes both ends of the call, since the schema then moves into the prompt
 * and the answer has to be found inside prose.
 */
#include "enrichment/provider/gemini.hpp"

#include <algorithm>

#include "enrichment/provider/output_kind.hpp"
#include "enrichment/provider/reply_text.hpp"
#include "enrichment/provider/settings.hpp"

namespace murvanto::enrichment::provider {

namespace {

constexpr const char* kUnsupported = "Proveedor no compatible";

// The name is placed in the URL path as it stands, so characters with a meaning there are refused:
// "gemini-3.8-flash" passes, "models/x" and an empty name don't.
bool is_model_id(std::string_view model) {
	if (model.empty()) return false;
	return std::all_of(model.begin(), model.end(), [](unsigned char c) {
		return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
		       c == '_';
	});
}

// Stands in for the JSON response settings, which gemini_body leaves out when searching. The
// fenced block requested here is what generate_content later has extract_json look for, so the two
// must stay in step.
std::string web_search_prompt(const std::string& prompt, const Json& schema) {
	return prompt +
	       "\nUse Google Search now. First provide a brief factual explanation with source citations, at most 100 "
	       "words. Then end with exactly one fenced ```json block containing an object matching this schema: " +
	       to_compact_json(schema) +
	       ". Its value must express only facts supported by the cited explanation. Return null if unverifiable. "
	       "Nothing after the code block.";
}

// Gives null for a missing path, where at() would throw. The result points into the given value,
// which must outlive it and stay unchanged.
const Json* at_pointer(const Json& value, const char* pointer) {
	Json::json_pointer path(pointer);
	if (!value.contains(path)) return nullptr;
	return &value.at(path);
}

// Missing grounding data gives an empty list, not an error. Order and repeats are kept as
// received; entries without an http or https link are skipped, and one without a title is called
// "Fuente".
std::vector<Source> sources_of(const Json& response) {
	std::vector<Source> sources;
	const Json* chunks = at_pointer(response, "/candidates/0/groundingMetadata/groundingChunks");
	if (!chunks || !chunks->is_array()) return sources;
	for (const Json& chunk : *chunks) {
		const Json* uri = at_pointer(chunk, "/web/uri");
		if (!uri || !uri->is_string()) continue;
		const std::string& url = uri->get_ref<const std::string&>();
		if (!url.starts_with("https://") && !url.starts_with("http://")) continue;
		const Json* title = at_pointer(chunk, "/web/title");
		sources.push_back(Source{title && title->is_string() ? title->get<std::string>() : "Fuente", url});
	}
	return sources;
}

} // namespace

std::string gemini_body(const std::string& prompt, const Json& schema, bool web_search, uint32_t max_output_tokens) {
	Json config = Json::object();
	config["maxOutputTokens"] = max_output_tokens;
	config["temperature"] = 0.2;
	Json body = Json::object();
	// A search request carries the tool, and the others carry the JSON type and schema; the two
	// are not combined.
	if (web_search) {
		body["tools"] = Json::array({Json{{"google_search", Json::object()}}});
	} else {
		config["responseMimeType"] = "application/json";
		config["responseJsonSchema"] = schema;
	}
	body["generationConfig"] = std::move(config);
	const std::string text = web_search ? web_search_prompt(prompt, schema) : prompt;
	body["contents"] = Json::array({Json{{"parts", Json::array({Json{{"text", text}}})}, {"role", "user"}}});
	return to_compact_json(body);
}

Result<GeminiAnswer> GeminiProvider::generate_content(const std::string& model, const std::string& prompt,
                                                      const Json& schema, bool web_search,
                                                      CredentialStore& credentials,
                                                      uint32_t max_output_tokens) const {
	if (!is_model_id(model)) return fail("Identificador de modelo inválido");
	const std::string body = gemini_body(prompt, schema, web_search, max_output_tokens);
	if (!host_) return fail(host_.error());
	MV_ASSIGN_OR_RETURN(std::string key, request_key(credentials, kGeminiId));
	const std::string url = *host_ + "/v1beta/models/" + model + ":generateContent";
	MV_ASSIGN_OR_RETURN(Json response,
	                    check_response(client_->post_json(url, {"x-goog-api-key: " + key}, body), "Gemini"));
	const Json* candidate = at_pointer(response, "/candidates/0");
	if (!candidate) return fail("Gemini no devolvió un candidato");
	// Any other finish reason is refused, even if text came with it: an answer cut off at the
	// token limit could be incomplete JSON.
	if (!candidate->is_object() || candidate->value("finishReason", Json()) != Json("STOP"))
		return fail("Gemini no completó la respuesta");
	const Json* parts = at_pointer(*candidate, "/content/parts");
	if (!parts || !parts->is_array()) return fail("Gemini no devolvió contenido");
	MV_ASSIGN_OR_RETURN(Json value, extract_json(parts_text(*parts), web_search));
	// The response goes along with the value because generate_detailed reads sources and the model
	// version from it. candidate and parts point into it, so it is moved only after their last
	// use.
	return GeminiAnswer{std::move(value), std::move(response)};
}

Result<Json> GeminiProvider::generate_json(const std::string& model, const std::string& prompt, const Json& schema,
                                           CredentialStore& credentials, uint32_t max_output_tokens) const {
	// Out-of-range limits are adjusted, not refused: 0 becomes 1 and 10000 becomes 8192.
	// generate_content itself applies no such bounds.
	const uint32_t limit = std::clamp<uint32_t>(max_output_tokens, 1, 8192);
	MV_ASSIGN_OR_RETURN(GeminiAnswer answer, generate_content(model, prompt, schema, false, credentials, limit));
	return std::move(answer.value);
}

Result<ProviderOutput> GeminiProvider::generate_detailed(const ProviderRequest& request,
                                                         CredentialStore& credentials) const {
	const Definition& definition = request.definition;
	if (definition.provider != kGeminiId) return fail(kUnsupported);
	MV_RETURN_IF_ERROR(validate_options(definition));
	const bool web_search = definition.options.web_search;
	std::string prompt = request.prompt;
	if (web_search)
		prompt += "\nBusca en Google. Usa fuentes verificables; no inventes datos. Si no puedes verificar el valor "
		          "solicitado, devuelve null.";
	MV_ASSIGN_OR_RETURN(Json value_schema, output_schema(definition.output_kind));
	// Lets the model answer null as the prompt asks when it can't verify a value: a type of
	// "string" becomes ["string", "null"].
	if (web_search) value_schema["type"] = Json::array({value_schema.value("type", Json()), "null"});
	// The answer is wrapped in an object with one member, value, which is unwrapped again below.
	Json schema = {{"type", "object"},
	               {"properties", Json{{"value", value_schema}}},
	               {"required", Json::array({"value"})},
	               {"additionalProperties", false}};
	MV_ASSIGN_OR_RETURN(GeminiAnswer answer,
	                    generate_content(definition.model, prompt, schema, web_search, credentials, 4096));
	if (!answer.value.is_object() || !answer.value.contains("value")) return fail("Falta value en la respuesta Gemini");
	Json value = answer.value.at("value");
	// Caught before validation, so that an unverifiable row gets this message and not one about
	// its type.
	if (value.is_null()) return fail("No se encontró una respuesta verificable para esta fila.");
	MV_RETURN_IF_ERROR(validate_output(definition.output_kind, value));
	ProviderOutput output = ProviderOutput::plain(std::move(value), definition);
	if (auto version = answer.response.find("modelVersion");
	    version != answer.response.end() && version->is_string())
		output.model = version->get<std::string>();
	output.sources = sources_of(answer.response);
	const Json* suggestions =
	    at_pointer(answer.response, "/candidates/0/groundingMetadata/searchEntryPoint/renderedContent");
	if (suggestions && suggestions->is_string()) output.search_suggestions = suggestions->get<std::string>();
	// Checked after the links are filtered, so a search answer whose sources were all skipped
	// fails too, even with a valid value.
	if (web_search && output.sources.empty()) return fail("Gemini no aportó fuentes web. La respuesta no se aplicó.");
	return output;
}

} // namespace murvanto::enrichment::provider
