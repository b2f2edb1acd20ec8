/*
 * Covers the two steps from a Gemini reply to its JSON: parts_text joins the text pieces of the
 * reply, and extract_json finds and parses the result in that text, with looser rules when web
 * search is on.
 */
#include <gtest/gtest.h>

#include "enrichment/provider/reply_text.hpp"

namespace murvanto::enrichment::provider {
namespace {

// Only the boolean true marks a thought; the string "true" does not, so "x" stays. Pieces join
// without a separator, which lets `{"va` and `lue":1}` form one object. Items without a string
// text are passed over.
TEST(PartsText, ThoughtsAreSkippedAndTextsJoined) {
	Json parts = Json::parse(R"([
	  {"text":"pensando","thought":true},
	  {"text":"{\"va"},
	  {"text":"lue\":1}","thought":false},
	  {"text":"x","thought":"true"},
	  {"inlineData":{}},
	  "suelto",
	  {"text":7}
	])");
	EXPECT_EQ(parts_text(parts), "{\"value\":1}x");
	EXPECT_EQ(parts_text(Json::array()), "");
	EXPECT_EQ(parts_text(Json::object()), "");
}

TEST(ExtractJson, ReplyForms) {
	struct Case {
		const char* reply;
		bool web_search;
		const char* value;  // compact JSON, or nullptr when refused
		const char* message;
	};
	// Without web search the whole trimmed reply must be the JSON or one closed fence. With it,
	// prose may come first, but the text must hold exactly one pair of fence marks: one mark or
	// four gives the "varios bloques" message, and only white space may follow the closing mark.
	const Case cases[] = {
	    {"```json\n{\"value\":1}\n```", false, R"({"value":1})", nullptr},
	    {"```\n{\"value\":1}\n```", false, R"({"value":1})", nullptr},
	    {"  {\"value\":1}  ", false, R"({"value":1})", nullptr},
	    {"```json\n{\"value\":1}", false, nullptr, "Gemini devolvió JSON inválido"},
	    {"{\"value\":1} tail", false, nullptr, "Gemini devolvió JSON inválido"},
	    {"Explicación [1].\n```json\n{\"value\":2}\n```\n", true, R"({"value":2})", nullptr},
	    {"Explicación\n```json\n{\"value\":2}\n```\nmás texto", true, nullptr,
	     "El resultado JSON debe cerrar la respuesta"},
	    {"Uno\n```json\n{}\n```\n```json\n{}\n```", true, nullptr, "Gemini devolvió varios bloques de resultado"},
	    {"Uno\n```json\n{\"value\":2}", true, nullptr, "Gemini devolvió varios bloques de resultado"},
	    {"```x``` antes\n```json\n{}\n```", true, nullptr, "Gemini devolvió varios bloques de resultado"},
	    {"{\"value\":3}", true, R"({"value":3})", nullptr},
	};
	for (const Case& c : cases) {
		auto got = extract_json(c.reply, c.web_search);
		if (c.value) {
			ASSERT_TRUE(got) << c.reply << ": " << got.error().text();
			EXPECT_EQ(to_compact_json(*got), c.value) << c.reply;
		} else {
			ASSERT_FALSE(got) << c.reply;
			EXPECT_EQ(got.error().text(), c.message) << c.reply;
		}
	}
}

} // namespace
} // namespace murvanto::enrichment::provider
