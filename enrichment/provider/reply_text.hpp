#pragma once
// The text of a Gemini answer and the one JSON value it carries.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::enrichment::provider {

// The "text" strings of the parts that are objects and not thoughts, joined
// without a separator; empty when no part counts (or `parts` is no array).
std::string parts_text(const Json& parts);

// The JSON value of a reply: fenced or bare without web search; with web
// search, the one fenced block that ends the reply after its cited explanation.
Result<Json> extract_json(std::string_view reply, bool web_search);

} // namespace murvanto::enrichment::provider
