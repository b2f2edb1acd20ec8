/*
 * Builds HTTP 200 replies whose bodies are JSON trees dumped to text, so a test supplies only the
 * part it cares about. Escaping is left to the JSON library, which lets texts and names hold
 * quotes or line breaks.
 */
#include "enrichment/testing/fake_replies.hpp"

namespace murvanto::enrichment::testing {

FakeReply gemini_text_reply(const std::string& text) {
	// Json::array keeps "parts" a list although it holds a single object.
	Json candidate = {{"content", {{"parts", Json::array({Json{{"text", text}}})}, {"role", "model"}}},
	                  {"finishReason", "STOP"}};
	return FakeReply{200, Json{{"candidates", Json::array({candidate})}}.dump()};
}

FakeReply gemini_cut_reply(const std::string& text) {
	Json candidate = {{"content", {{"parts", Json::array({Json{{"text", text}}})}, {"role", "model"}}},
	                  {"finishReason", "MAX_TOKENS"}};
	return FakeReply{200, Json{{"candidates", Json::array({candidate})}}.dump()};
}

Json gemini_model(const std::string& id, std::vector<std::string> methods) {
	return Json{{"name", "models/" + id}, {"supportedGenerationMethods", methods}};
}

FakeReply gemini_models_page(std::vector<Json> models, std::optional<std::string> next_token) {
	Json body = {{"models", models}};
	// On the last page the key is left out, not written as null.
	if (next_token) body["nextPageToken"] = *next_token;
	return FakeReply{200, body.dump()};
}

FakeReply brisq_models_reply(const std::vector<std::string>& names) {
	// Starting from an array makes an empty list of names come out as [] instead of null.
	Json models = Json::array();
	for (const std::string& name : names) models.push_back(Json{{"name", name}});
	return FakeReply{200, Json{{"models", models}}.dump()};
}

FakeReply brisq_choices_reply(const std::vector<std::pair<std::string, std::string>>& choices) {
	Json answers = Json::object();
	// A question given twice keeps its last choice.
	for (const auto& [question, choice] : choices) answers[question] = Json{{"choice", choice}, {"type", "choice"}};
	return FakeReply{200, Json{{"answers", answers}}.dump()};
}

} // namespace murvanto::enrichment::testing
