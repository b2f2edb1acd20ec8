#pragma once
// Scripted answers of the AI services for `FakeService`, as the services
// word them: a Gemini generateContent answer carrying a text, a page of
// Gemini's model list, and Brisq's model list and closed-question answers.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/text.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::testing {

// One candidate, finished, whose one part is `text`.
FakeReply gemini_text_reply(const std::string& text);
// The same candidate stopped by the output-token limit, its text cut.
FakeReply gemini_cut_reply(const std::string& text);

// One model of Gemini's list: "models/<id>" with its generation methods.
Json gemini_model(const std::string& id, std::vector<std::string> methods = {"generateContent"});
// A page of the list, with the token of the next page when given.
FakeReply gemini_models_page(std::vector<Json> models, std::optional<std::string> next_token = std::nullopt);

// Brisq's list: {"models":[{"name":...}...]}.
FakeReply brisq_models_reply(const std::vector<std::string>& names);
// Brisq's answers: each question key with its chosen criterion.
FakeReply brisq_choices_reply(const std::vector<std::pair<std::string, std::string>>& choices);

} // namespace murvanto::enrichment::testing
