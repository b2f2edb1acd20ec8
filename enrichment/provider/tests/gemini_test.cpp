/*
 * Checks the Gemini provider through its public calls against a local fake service, with replies
 * built by the helpers below. The tests compare request bodies byte for byte, read the answer
 * forms that are accepted and refused, and follow sources, statuses, token limits and the key's
 * path. Some tests count recorded requests to show that a refusal came before sending. The last
 * one runs over TLS with a certificate made for the test, once trusted and once not.
 */
#include <gtest/gtest.h>

#include "enrichment/provider/gemini.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/provider/tests/service_fixture.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::provider {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::FixedKeys;

// Distinctive enough to be searched for in targets, bodies, headers and error messages.
constexpr const char* kKey = "AIza-secret-key-123";

// A definition that passes the provider's checks with either value of web_search; tests change one
// thing in it to provoke a refusal.
Definition gemini_definition(std::string kind = "numeric", bool web_search = false) {
	Definition definition;
	definition.id = "precio";
	definition.name = "Precio";
	definition.provider = "gemini";
	definition.model = "gemini-3.8-flash";
	definition.prompt = "Precio de {{titulo}}";
	definition.input_columns = {"titulo"};
	definition.output_column = "precio";
	definition.output_kind = std::move(kind);
	definition.options.web_search = web_search;
	return definition;
}

// The prompt given here is the rendered one, and it is what gets sent. The definition's own
// template, "Precio de {{titulo}}", is not expected in a request body.
ProviderRequest request_for(Definition definition, std::string prompt = "P") {
	return ProviderRequest{std::move(definition), "ds:1", std::move(prompt), {{"titulo", Json("Libro")}}};
}

// A generateContent answer whose one candidate carries `parts`.
std::string answer(const Json& parts, const std::string& finish = "STOP", Json extra = Json::object()) {
	Json candidate = {{"content", {{"parts", parts}, {"role", "model"}}}, {"finishReason", finish}};
	// Members of `extra` land beside "content" and "finishReason", where grounding metadata
	// belongs, and replace members of the same name.
	candidate.update(extra);
	// This version differs from the model the definition asks for, so tests can tell which of the
	// two is reported.
	Json body = {{"candidates", Json::array({candidate})}, {"modelVersion", "gemini-3.8-flash-001"}};
	return body.dump();
}

// One part holding all the text, the usual case; tests that need several parts or a thought call
// answer directly.
std::string text_answer(const std::string& text, const std::string& finish = "STOP", Json extra = Json::object()) {
	return answer(Json::array({Json{{"text", text}}}), finish, std::move(extra));
}

class GeminiTest : public ServiceFixture<GeminiProvider> {
protected:
	// The other provider's key is stored too, so a mix-up would be visible in the key header.
	FixedKeys keys{{{"gemini", kKey}, {"brisq", "other"}}};
};

// Without web search the schema goes into generationConfig together with a JSON MIME type, and the
// prompt is sent unchanged. Quotes and line breaks in it test the escaping.
TEST_F(GeminiTest, JsonModeRequestIsByteExact) {
	service.reply_with(FakeReply{200, text_answer(R"({"value":12.5})")});
	auto got = provider().generate_detailed(request_for(gemini_definition(), "Precio de \"Libro\"\n\nDatos"), keys);
	ASSERT_TRUE(got) << got.error().text();
	EXPECT_EQ(got->value, Json(12.5));
	EXPECT_EQ(got->provider, "gemini");
	// Taken from "modelVersion" in the response, not from the requested model.
	EXPECT_EQ(got->model, "gemini-3.8-flash-001");
	EXPECT_FALSE(got->confidence);
	EXPECT_FALSE(got->probability);
	EXPECT_TRUE(got->sources.empty());
	auto seen = service.requests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].method, "POST");
	EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-3.8-flash:generateContent");
	EXPECT_EQ(seen[0].header("x-goog-api-key"), kKey);
	EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
	// Members are in alphabetical order because the JSON object sorts its keys; a new member has
	// to be added at its sorted place.
	EXPECT_EQ(seen[0].body,
	          R"({"contents":[{"parts":[{"text":"Precio de \"Libro\"\n\nDatos"}],"role":"user"}],)"
	          R"("generationConfig":{"maxOutputTokens":4096,"responseJsonSchema":{"additionalProperties":false,)"
	          R"("properties":{"value":{"type":"number"}},"required":["value"],"type":"object"},)"
	          R"("responseMimeType":"application/json","temperature":0.2}})");
}

TEST_F(GeminiTest, WebSearchRequestIsByteExactAndReadsSources) {
	// Three chunks, two usable sources: the https one is kept, the ftp one is dropped, and the
	// http one without a title is kept under the name "Fuente".
	Json grounding = {{"groundingMetadata",
	                   {{"groundingChunks", Json::array({Json{{"web", {{"uri", "https://a.example/p"}, {"title", "A"}}}},
	                                                     Json{{"web", {{"uri", "ftp://b.example/p"}, {"title", "B"}}}},
	                                                     Json{{"web", {{"uri", "http://c.example/"}}}}})},
	                    {"searchEntryPoint", {{"renderedContent", "<div>sugerencias</div>"}}}}}};
	// The explanation comes first and the fenced block ends the reply, the form extract_json
	// requires once a web search reply has a json fence.
	service.reply_with(
	    FakeReply{200, text_answer("Cuesta 10 [1].\n```json\n{\"value\":10}\n```", "STOP", grounding)});
	auto got = provider().generate_detailed(request_for(gemini_definition("numeric", true)), keys);
	ASSERT_TRUE(got) << got.error().text();
	EXPECT_EQ(got->value, Json(10));
	ASSERT_EQ(got->sources.size(), 2u);
	EXPECT_EQ(got->sources[0], (Source{"A", "https://a.example/p"}));
	EXPECT_EQ(got->sources[1], (Source{"Fuente", "http://c.example/"}));
	EXPECT_EQ(got->search_suggestions, "<div>sugerencias</div>");
	auto seen = service.requests();
	ASSERT_EQ(seen.size(), 1u);
	// With web search the schema moves from generationConfig into the prompt as escaped text, the
	// MIME type disappears and the search tool is added. The schema's type becomes
	// ["number","null"], so the model can say that nothing was verifiable.
	EXPECT_EQ(seen[0].body,
	          R"({"contents":[{"parts":[{"text":"P\nBusca en Google. Usa fuentes verificables; no inventes datos. )"
	          R"(Si no puedes verificar el valor solicitado, devuelve null.\nUse Google Search now. First provide a )"
	          R"(brief factual explanation with source citations, at most 100 words. Then end with exactly one )"
	          R"(fenced ```json block containing an object matching this schema: )"
	          R"({\"additionalProperties\":false,\"properties\":{\"value\":{\"type\":[\"number\",\"null\"]}},)"
	          R"(\"required\":[\"value\"],\"type\":\"object\"}. Its value must express only facts supported by )"
	          R"(the cited explanation. Return null if unverifiable. Nothing after the code block."}],)"
	          R"("role":"user"}],"generationConfig":{"maxOutputTokens":4096,"temperature":0.2},)"
	          R"("tools":[{"google_search":{}}]})");
}

// The JSON is valid and carries a value, but its one source is an ftp address and gets dropped.
// With no source left, the value is refused instead of returned without support.
TEST_F(GeminiTest, WebSearchWithoutUsableSourceIsNotApplied) {
	Json grounding = {{"groundingMetadata",
	                   {{"groundingChunks", Json::array({Json{{"web", {{"uri", "ftp://b.example/p"}}}}})}}}};
	service.reply_with(FakeReply{200, text_answer("Texto\n```json\n{\"value\":10}\n```", "STOP", grounding)});
	auto got = provider().generate_detailed(request_for(gemini_definition("numeric", true)), keys);
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), "Gemini no aportó fuentes web. La respuesta no se aplicó.");
}

TEST_F(GeminiTest, AnswerForms) {
	struct Case {
		std::string body;
		std::string kind;
		const char* value;  // compact JSON of the value, or nullptr when refused
		const char* message;
	};
	// In the first case the thought is skipped and the two other parts join without a separator
	// into {"value":"x"}. Extra members beside "value" are ignored. A finish reason other than
	// STOP, or none at all, refuses the answer even when its JSON is complete. A null value has
	// its own message, apart from a missing one. Types are strict: the text "12" is no number, and
	// 2024-02-30 has the right form but is no day of the calendar.
	const Case cases[] = {
	    {answer(Json::array({Json{{"text", "pienso"}, {"thought", true}}, Json{{"text", "{\"value\""}},
	                         Json{{"text", ":\"x\"}"}}})),
	     "text", R"("x")", nullptr},
	    {text_answer("```json\n{\"value\":[\"a\",\"b\"]}\n```"), "multivalued", R"(["a","b"])", nullptr},
	    {text_answer(R"({"value":true,"extra":1})"), "boolean", "true", nullptr},
	    {text_answer(R"({"value":1})", "MAX_TOKENS"), "numeric", nullptr, "Gemini no completó la respuesta"},
	    {text_answer(R"({"value":1})", "SAFETY"), "numeric", nullptr, "Gemini no completó la respuesta"},
	    {R"({"candidates":[{"content":{"parts":[{"text":"{\"value\":1}"}]}}]})", "numeric", nullptr,
	     "Gemini no completó la respuesta"},
	    {R"({"candidates":["STOP"]})", "numeric", nullptr, "Gemini no completó la respuesta"},
	    {R"({"candidates":[]})", "numeric", nullptr, "Gemini no devolvió un candidato"},
	    {R"({"promptFeedback":{}})", "numeric", nullptr, "Gemini no devolvió un candidato"},
	    {R"({"candidates":[{"finishReason":"STOP","content":{}}]})", "numeric", nullptr,
	     "Gemini no devolvió contenido"},
	    {text_answer("no es json"), "numeric", nullptr, "Gemini devolvió JSON inválido"},
	    {text_answer(R"({"valor":1})"), "numeric", nullptr, "Falta value en la respuesta Gemini"},
	    {text_answer(R"([1])"), "numeric", nullptr, "Falta value en la respuesta Gemini"},
	    {text_answer(R"({"value":null})"), "numeric", nullptr,
	     "No se encontró una respuesta verificable para esta fila."},
	    {text_answer(R"({"value":"12"})"), "numeric", nullptr, "La respuesta no cumple el tipo numeric"},
	    {text_answer(R"({"value":"2024-02-30"})"), "date", nullptr, "La respuesta no cumple el tipo date"},
	};
	for (const Case& c : cases) {
		service.reply_with(FakeReply{200, c.body});
		// Only the output kind changes from case to case; web search stays off, so no sources are
		// needed.
		auto got = provider().generate_detailed(request_for(gemini_definition(c.kind)), keys);
		if (c.value) {
			ASSERT_TRUE(got) << c.body << ": " << got.error().text();
			EXPECT_EQ(to_compact_json(got->value), c.value) << c.body;
		} else {
			ASSERT_FALSE(got) << c.body;
			EXPECT_EQ(got.error().text(), c.message) << c.body;
		}
	}
}

// Definitions and keys the provider must turn down by itself, with the exact message for each.
TEST_F(GeminiTest, RefusalsBeforeAnyRequest) {
	struct Case {
		Definition definition;
		std::map<std::string, std::string> keys;
		std::string message;
	};
	// Applies one change to a valid definition, so a case fails for that change and not for
	// another defect.
	auto with = [](auto change) {
		Definition definition = gemini_definition();
		change(definition);
		return definition;
	};
	// The provider name is compared exactly, so "Gemini" is refused. The bad model names come with
	// an empty key store, and their message shows that the model is checked before the key is
	// fetched. A space, a slash, a non-ASCII letter and an empty name are all refused there. The
	// last key holds a line break that would otherwise start a second header.
	const Case cases[] = {
	    {with([](Definition& d) { d.provider = "Gemini"; }), {{"gemini", kKey}}, "Proveedor no compatible"},
	    {with([](Definition& d) { d.provider = "brisq"; }), {{"gemini", kKey}}, "Proveedor no compatible"},
	    {with([](Definition& d) { d.options.web_search = true, d.model = "gemini-2.5-pro"; }),
	     {{"gemini", kKey}},
	     "Para la búsqueda web de Murvanto, usa Gemini 3, por ejemplo gemini-3.8-flash."},
	    {with([](Definition& d) { d.output_kind = "integer"; }), {{"gemini", kKey}},
	     "Tipo de salida desconocido: integer"},
	    {with([](Definition& d) { d.model = "gemini 3"; }), {}, "Identificador de modelo inválido"},
	    {with([](Definition& d) { d.model = "models/gemini"; }), {}, "Identificador de modelo inválido"},
	    {with([](Definition& d) { d.model = "gemíni"; }), {}, "Identificador de modelo inválido"},
	    {with([](Definition& d) { d.model = ""; }), {}, "Identificador de modelo inválido"},
	    {gemini_definition(), {}, "Sin clave guardada para gemini"},
	    {gemini_definition(), {{"gemini", "   "}}, "Configura tu clave de gemini en Murvanto"},
	    {gemini_definition(), {{"gemini", "abc\r\nX-Other: 1"}},
	     "La clave de gemini contiene caracteres que no se pueden enviar; guárdala de nuevo en Murvanto"},
	};
	// A good answer is ready, so a request that slipped through would succeed and fail the
	// assertion in the loop.
	service.reply_with(FakeReply{200, text_answer(R"({"value":1})")});
	for (const Case& c : cases) {
		FixedKeys store(c.keys);
		auto got = provider().generate_detailed(request_for(c.definition), store);
		ASSERT_FALSE(got) << c.message;
		EXPECT_EQ(got.error().text(), c.message);
	}
	EXPECT_TRUE(service.requests().empty());
}

// The key is looked for everywhere it could leak: the request target, the body, the other headers
// and, through the second reply, the error message.
TEST_F(GeminiTest, KeyIsSentAsStoredOnlyInItsHeader) {
	FixedKeys spaced({{"gemini", " " + std::string(kKey) + " "}});
	// The two replies are used in turn. The second echoes the key in its error body, and the
	// message expected below carries the status only.
	service.reply_with(
	    std::vector<FakeReply>{{200, text_answer(R"({"value":1})")}, {401, R"({"error":"bad key )" + std::string(kKey) + "\"}"}});
	auto first = provider().generate_detailed(request_for(gemini_definition()), spaced);
	ASSERT_TRUE(first) << first.error().text();
	auto second = provider().generate_detailed(request_for(gemini_definition()), spaced);
	ASSERT_FALSE(second);
	EXPECT_EQ(second.error().text(), "Gemini HTTP 401");
	for (const auto& seen : service.requests()) {
		EXPECT_EQ(seen.target.find(kKey), std::string::npos);
		EXPECT_EQ(seen.body.find(kKey), std::string::npos);
		// Searching for the key inside the header value lets the test pass whether or not the
		// surrounding spaces survive the transfer.
		EXPECT_NE(seen.header("x-goog-api-key").find(kKey), std::string::npos);
		for (const auto& [name, value] : seen.headers) {
			if (name == "x-goog-api-key") continue;
			EXPECT_EQ(value.find(kKey), std::string::npos) << name;
		}
	}
}

TEST_F(GeminiTest, StatusesAndBrokenAnswersGiveTheirMessages) {
	// Status 429 and 503 are marked retryable; 400 and 404 are final. An HTML page with status 200
	// is reported as an invalid answer. The delay of 2600 ms must exceed the fixture client's time
	// limit, or the last case would succeed. Its message leaves open whether the service received
	// the request, so it is not marked retryable.
	const std::pair<FakeReply, const char*> cases[] = {
	    {{429, ""}, "retryable: Gemini HTTP 429"},
	    {{503, ""}, "retryable: Gemini HTTP 503"},
	    {{400, ""}, "Gemini HTTP 400"},
	    {{404, ""}, "Gemini HTTP 404"},
	    {{200, "<html></html>", "text/html"}, "Respuesta Gemini no válida"},
	    {FakeReply{200, text_answer(R"({"value":1})"), "application/json", {}, true}, "Respuesta Gemini no válida"},
	    {FakeReply{200, text_answer(R"({"value":1})"), "application/json", std::chrono::milliseconds(2600)},
	     "Error de conexión Gemini; la recepción remota puede ser ambigua"},
	};
	for (const auto& [reply, message] : cases) {
		service.reply_with(reply);
		auto got = provider().generate_detailed(request_for(gemini_definition()), keys);
		ASSERT_FALSE(got) << message;
		EXPECT_EQ(got.error().text(), message);
		EXPECT_EQ(got.error().text().find(kKey), std::string::npos);
	}
}

// These calls take a caller's schema and return the JSON as it is: the answer here has no "value"
// member and is still accepted. The raw response is kept beside the parsed value.
TEST_F(GeminiTest, GenerateContentAndJsonLimits) {
	service.reply_with(FakeReply{200, text_answer(R"({"respuesta":"sí"})")});
	Json schema = {{"type", "object"}};
	auto content = provider().generate_content("gemini-3.8-flash", "Hola", schema, false, keys, 4096);
	ASSERT_TRUE(content) << content.error().text();
	EXPECT_EQ(content->value, Json({{"respuesta", "sí"}}));
	EXPECT_EQ(content->response.at("modelVersion"), "gemini-3.8-flash-001");
	// The token limit is clamped, not refused: 0 is sent as 1 and 100000 as 8192.
	auto low = provider().generate_json("gemini-3.8-flash", "Hola", schema, keys, 0);
	ASSERT_TRUE(low);
	auto high = provider().generate_json("gemini-3.8-flash", "Hola", schema, keys, 100000);
	ASSERT_TRUE(high);
	auto seen = service.requests();
	ASSERT_EQ(seen.size(), 3u);
	// Index 0 is the generate_content call, so the low limit is at 1 and the high one at 2.
	EXPECT_EQ(Json::parse(seen[1].body)["generationConfig"]["maxOutputTokens"], 1);
	EXPECT_EQ(Json::parse(seen[2].body)["generationConfig"]["maxOutputTokens"], 8192);
	EXPECT_EQ(seen[2].body,
	          R"({"contents":[{"parts":[{"text":"Hola"}],"role":"user"}],"generationConfig":{"maxOutputTokens":8192,)"
	          R"("responseJsonSchema":{"type":"object"},"responseMimeType":"application/json","temperature":0.2}})");
}

TEST_F(GeminiTest, UnsetHostIsItsSentence) {
	// A host that failed to load is passed on as a failed result, and its sentence becomes the
	// error of the call.
	GeminiProvider unset(client, fail("sin host"));
	auto got = unset.generate_detailed(request_for(gemini_definition()), keys);
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), "sin host");
}

// Shows that certificate checking is active: the same service answers a client that trusts its
// certificate and gets no request from one that does not.
TEST(GeminiHttps, TrustedCertificateAnswersAndUntrustedIsRefused) {
	testing::TempDir dir;
	auto tls = testing::make_self_signed(dir.path());
	ASSERT_TRUE(tls) << "openssl could not make a certificate";
	FakeService service(*tls);
	ASSERT_TRUE(service.running());
	service.reply_with(FakeReply{200, text_answer(R"({"value":3})")});
	FixedKeys keys(std::map<std::string, std::string>{{"gemini", kKey}});
	// The self-signed certificate is its own issuer, so its file also serves as the trust list.
	auto trusted = HttpsClient::create(ClientOptions{std::chrono::milliseconds(5000), tls->certificate.string()});
	ASSERT_TRUE(trusted);
	auto got = GeminiProvider(*trusted, service.base_url()).generate_detailed(request_for(gemini_definition()), keys);
	ASSERT_TRUE(got) << got.error().text();
	EXPECT_EQ(got->value, Json(3));
	ASSERT_EQ(service.requests().size(), 1u);
	EXPECT_EQ(service.requests()[0].header("x-goog-api-key"), kKey);

	// With no file given, the client falls back to the system's trust store, which does not know
	// the certificate made above.
	auto system_trust = HttpsClient::create(ClientOptions{std::chrono::milliseconds(5000), std::nullopt});
	ASSERT_TRUE(system_trust);
	auto refused =
	    GeminiProvider(*system_trust, service.base_url()).generate_detailed(request_for(gemini_definition()), keys);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "Error de conexión Gemini; la recepción remota puede ser ambigua");
	// Still one: the connection broke in the TLS handshake, before a request and its key header
	// could be sent.
	EXPECT_EQ(service.requests().size(), 1u);
}

} // namespace
} // namespace murvanto::enrichment::provider
