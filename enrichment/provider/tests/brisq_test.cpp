/*
 * Checks the Brisq provider at three levels: the request body built from a definition, the reading
 * of an answer, and the whole call against a local fake service. The first two call brisq_body and
 * parse_brisq directly, with no network. The fixture tests queue a reply, call generate_detailed,
 * and then inspect the outcome and the requests the fake service recorded. Expected texts are
 * compared exactly, so a changed message or a different order of JSON members fails here.
 */
#include <gtest/gtest.h>

#include "enrichment/provider/brisq.hpp"
#include "enrichment/provider/tests/service_fixture.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::provider {
namespace {

using testing::FakeReply;
using testing::FakeService;
using testing::FixedKeys;

// A distinctive value, so that a search through headers and body finds the key wherever it leaks.
constexpr const char* kKey = "brq_live_secret_987";

// Builds a valid definition for "choice" or "score"; another type, such as "tarq", gets the
// boolean output kind. The threshold stays unset, so tests that need one set it themselves.
Definition brisq_definition(const std::string& type) {
	Definition definition;
	definition.id = "clase";
	definition.name = "Clase";
	definition.provider = "brisq";
	definition.model = "brisq-core-2";
	// One reference has spaces inside its braces and the other has none; both must be rewritten
	// alike.
	definition.prompt = "Clasifica {{ precio }} y {{titulo}}.";
	definition.input_columns = {"precio", "titulo"};
	definition.output_column = "clase";
	definition.options.question_type = type;
	if (type == "choice") {
		definition.output_kind = "categorical";
		// Given as "caro" then "barato", but the JSON object sorts its keys, so the expected body
		// lists "barato" first.
		definition.options.choices = {{"caro", "Más de 20"}, {"barato", "Hasta 20"}};
	} else if (type == "score") {
		definition.output_kind = "numeric";
		definition.options.levels = {"nada", "poco", "algo", "bastante", "mucho"};
	} else {
		definition.output_kind = "boolean";
	}
	return definition;
}

ProviderRequest request_for(Definition definition) {
	// "otra" is not among the definition's input columns, yet it is expected in the body's
	// "state": the whole row is sent, nulls included. The rendered prompt must not appear, because
	// Brisq gets the template with its references rewritten.
	return ProviderRequest{std::move(definition),
	                       "ds:7",
	                       "rendered, not sent",
	                       {{"precio", Json(12.5)}, {"titulo", Json("Libro")}, {"otra", Json(nullptr)}}};
}

// Compares the serialized text, not the parsed value, so member order and escaping count too.
// Criteria are an object for "choice", an array in level order for "score", and absent for "tarq".
TEST(BrisqBody, ByteExactForEachQuestionType) {
	const std::pair<const char*, const char*> cases[] = {
	    {"choice",
	     R"({"model":"brisq-core-2","questions":{"value":{"criteria":{"barato":"Hasta 20","caro":"Más de 20"},)"
	     R"("instructions":"Clasifica state[\"precio\"] y state[\"titulo\"].","type":"choice"}},)"
	     R"("state":{"otra":null,"precio":12.5,"titulo":"Libro"}})"},
	    {"score",
	     R"({"model":"brisq-core-2","questions":{"value":{"criteria":["nada","poco","algo","bastante","mucho"],)"
	     R"("instructions":"Clasifica state[\"precio\"] y state[\"titulo\"].","type":"score"}},)"
	     R"("state":{"otra":null,"precio":12.5,"titulo":"Libro"}})"},
	    {"tarq",
	     R"({"model":"brisq-core-2","questions":{"value":{"instructions":"Clasifica state[\"precio\"] y )"
	     R"(state[\"titulo\"].","type":"tarq"}},"state":{"otra":null,"precio":12.5,"titulo":"Libro"}})"},
	};
	for (const auto& [type, expected] : cases) {
		auto body = brisq_body(request_for(brisq_definition(type)));
		ASSERT_TRUE(body) << type << ": " << body.error().text();
		EXPECT_EQ(to_compact_json(*body), expected);
	}
}

TEST(BrisqBody, PromptRewriting) {
	struct Case {
		std::string prompt;
		std::vector<std::string> inputs;
		const char* instructions;  // nullptr: refused with `message`
		const char* message;
	};
	// A lone "}}" is plain text, and spaces around a name are dropped. A quote in a column name is
	// escaped as in a JSON string, so a"b becomes state["a\"b"]. A name outside the input columns
	// and an unclosed "{{" are both refused, the latter even after a good reference.
	const Case cases[] = {
	    {"Sin referencias }} aquí", {"precio"}, "Sin referencias }} aquí", nullptr},
	    {"{{  precio  }} fin", {"precio"}, "state[\"precio\"] fin", nullptr},
	    {"{{a\"b}}", {"a\"b"}, "state[\"a\\\"b\"]", nullptr},
	    {"{{titulo}}", {"precio"}, nullptr, "Referencia Brisq no seleccionada"},
	    {"{{precio}} y {{precio", {"precio"}, nullptr, "Referencia Brisq incompleta"},
	};
	for (const Case& c : cases) {
		Definition definition = brisq_definition("tarq");
		definition.prompt = c.prompt;
		definition.input_columns = c.inputs;
		auto body = brisq_body(request_for(definition));
		if (c.instructions) {
			ASSERT_TRUE(body) << c.prompt;
			EXPECT_EQ((*body)["questions"]["value"]["instructions"], c.instructions);
		} else {
			ASSERT_FALSE(body) << c.prompt;
			EXPECT_EQ(body.error().text(), c.message);
		}
	}
	// Web search is refused while the body is built, so no request is needed to find out.
	Definition web = brisq_definition("tarq");
	web.options.web_search = true;
	auto refused = brisq_body(request_for(web));
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "Brisq evalúa tus columnas. Para buscar en la web, elige Gemini.");
}

TEST(ParseBrisq, AnswersByType) {
	struct Case {
		std::string type;
		std::string kind;  // empty: the definition's own
		std::optional<double> threshold;
		std::string response;
		const char* value;  // compact JSON, or nullptr when refused
		const char* message;
	};
	// Without a threshold the cut is 0.5 and inclusive: 0.5 gives true and 0.49 false, while a
	// threshold of 0.8 turns 0.7 into false. With a numeric kind the probability itself is the
	// value. Five levels allow scores from 0 to 4, fractions included, so 4 passes and 5 does not.
	// A choice must match an option exactly, upper and lower case included. The last cases break
	// the shape of the answer further and further out, up to a response that is no object.
	const Case cases[] = {
	    {"tarq", "", {}, R"({"answers":{"value":{"type":"tarq","tarq":0.5}}})", "true", nullptr},
	    {"tarq", "", {}, R"({"answers":{"value":{"type":"tarq","tarq":0.49}}})", "false", nullptr},
	    {"tarq", "", 0.8, R"({"answers":{"value":{"type":"tarq","tarq":0.7}}})", "false", nullptr},
	    {"tarq", "numeric", {}, R"({"answers":{"value":{"type":"tarq","tarq":1}}})", "1.0", nullptr},
	    {"tarq", "", {}, R"({"answers":{"value":{"type":"tarq","tarq":1.2}}})", nullptr, "Probabilidad Brisq inválida"},
	    {"tarq", "", {}, R"({"answers":{"value":{"type":"tarq","tarq":"0.5"}}})", nullptr,
	     "Brisq no devolvió tarq válido"},
	    {"score", "", {}, R"({"answers":{"value":{"type":"score","score":4}}})", "4.0", nullptr},
	    {"score", "", {}, R"({"answers":{"value":{"type":"score","score":1.5}}})", "1.5", nullptr},
	    {"score", "", {}, R"({"answers":{"value":{"type":"score","score":5}}})", nullptr,
	     "Score Brisq fuera de sus niveles"},
	    {"score", "", {}, R"({"answers":{"value":{"type":"score","score":-1}}})", nullptr,
	     "Score Brisq fuera de sus niveles"},
	    {"score", "", {}, R"({"answers":{"value":{"type":"score"}}})", nullptr, "Brisq no devolvió score válido"},
	    {"choice", "", {}, R"({"answers":{"value":{"type":"choice","choice":"caro"}}})", R"("caro")", nullptr},
	    {"choice", "", {}, R"({"answers":{"value":{"type":"choice","choice":"Caro"}}})", nullptr,
	     "Brisq devolvió una opción desconocida"},
	    {"choice", "", {}, R"({"answers":{"value":{"type":"choice","choice":3}}})", nullptr,
	     "Brisq devolvió una opción desconocida"},
	    {"choice", "", {}, R"({"answers":{"value":{"type":"score","score":1}}})", nullptr,
	     "Tipo de respuesta Brisq inesperado"},
	    {"choice", "", {}, R"({"answers":{"value":"caro"}})", nullptr, "Tipo de respuesta Brisq inesperado"},
	    {"choice", "", {}, R"({"answers":{}})", nullptr, "Brisq no devolvió la respuesta solicitada"},
	    {"choice", "", {}, R"([1,2])", nullptr, "Brisq no devolvió la respuesta solicitada"},
	};
	for (const Case& c : cases) {
		Definition definition = brisq_definition(c.type);
		// Lets one question type be paired with another output kind, as in the case where a tarq
		// of 1 becomes a number.
		if (!c.kind.empty()) definition.output_kind = c.kind;
		definition.options.threshold = c.threshold;
		auto got = parse_brisq(Json::parse(c.response), request_for(definition));
		if (c.value) {
			ASSERT_TRUE(got) << c.response << ": " << got.error().text();
			// Compact text tells 1.0 from 1, which a comparison of Json numbers would treat as
			// equal.
			EXPECT_EQ(to_compact_json(got->value), c.value) << c.response;
		} else {
			ASSERT_FALSE(got) << c.response;
			EXPECT_EQ(got.error().text(), c.message) << c.response;
		}
	}
}

// The model named in the response wins over the one requested. Confidence and tarq are reported
// beside the value even for a choice, where they do not decide it.
TEST(ParseBrisq, ModelConfidenceAndProbability) {
	auto reported = parse_brisq(
	    Json::parse(R"({"model":"brisq-core-2.1","answers":{"value":{"type":"choice","choice":"caro",)"
	                R"("confidence":0.9,"tarq":0.3}}})"),
	    request_for(brisq_definition("choice")));
	ASSERT_TRUE(reported);
	EXPECT_EQ(reported->model, "brisq-core-2.1");
	EXPECT_EQ(reported->provider, "brisq");
	EXPECT_EQ(reported->confidence, 0.9);
	EXPECT_EQ(reported->probability, 0.3);
	EXPECT_TRUE(reported->sources.empty());
	EXPECT_FALSE(reported->search_suggestions);
	// A confidence of 1.5 lies outside 0 to 1 and is dropped without failing the answer; with no
	// model in the response, the definition's model is reported.
	auto plain = parse_brisq(Json::parse(R"({"answers":{"value":{"type":"choice","choice":"caro","confidence":1.5}}})"),
	                         request_for(brisq_definition("choice")));
	ASSERT_TRUE(plain);
	EXPECT_EQ(plain->model, "brisq-core-2");
	EXPECT_FALSE(plain->confidence);
	EXPECT_FALSE(plain->probability);
}

class BrisqTest : public ServiceFixture<BrisqProvider> {
protected:
	// Two keys are stored, so picking the wrong provider's key would show in the Authorization
	// header.
	FixedKeys keys{{{"brisq", kKey}, {"gemini", "other"}}};
};

TEST_F(BrisqTest, SendsTheBodyWithItsKeyAndReadsTheAnswer) {
	service.reply_with(FakeReply{200, R"({"model":"brisq-core-2.1","answers":{"value":{"type":"tarq","tarq":0.8}}})"});
	auto request = request_for(brisq_definition("tarq"));
	auto got = provider().generate_detailed(request, keys);
	ASSERT_TRUE(got) << got.error().text();
	EXPECT_EQ(got->value, Json(true));
	EXPECT_EQ(got->probability, 0.8);
	auto seen = service.requests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].target, "/v1/coreplane");
	EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
	EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
	// The body sent must be the one brisq_body builds, which ties this test to the byte-exact ones
	// above.
	EXPECT_EQ(seen[0].body, to_compact_json(*brisq_body(request)));
	// The key may travel in the Authorization header only; the other headers and the body are
	// searched for it.
	for (const auto& [name, value] : seen[0].headers) {
		if (name == "Authorization") continue;
		EXPECT_EQ(value.find(kKey), std::string::npos) << name;
	}
	EXPECT_EQ(seen[0].body.find(kKey), std::string::npos);
}

TEST_F(BrisqTest, OutcomesAndRefusals) {
	// Status 429 and the 5xx codes listed are marked retryable, while 401 and 600 are not, so the
	// retry range stops short of 600. The 401 body is not quoted in the message. The "choice"
	// answer fails because the question asked was "tarq". The 2600 ms delay must stay longer than
	// the fixture client's time limit, or the last case stops testing a timeout.
	const std::pair<FakeReply, const char*> cases[] = {
	    {{429, ""}, "retryable: Brisq HTTP 429"},
	    {{500, ""}, "retryable: Brisq HTTP 500"},
	    {{503, ""}, "retryable: Brisq HTTP 503"},
	    {{401, R"({"error":"unauthorized"})"}, "Brisq HTTP 401"},
	    {{600, ""}, "Brisq HTTP 600"},
	    {{200, "<!doctype html><p>oops</p>", "text/html"}, "Respuesta Brisq no válida"},
	    {{200, R"({"answers":{"value":{"type":"choice"}}})"}, "Tipo de respuesta Brisq inesperado"},
	    {FakeReply{200, R"({"answers":{"value":{"type":"tarq","tarq":0.8}}})", "application/json", {}, true},
	     "Respuesta Brisq no válida"},
	    {FakeReply{200, "{}", "application/json", std::chrono::milliseconds(2600)},
	     "Error de conexión Brisq; la recepción remota puede ser ambigua"},
	};
	for (const auto& [reply, message] : cases) {
		service.reply_with(reply);
		auto got = provider().generate_detailed(request_for(brisq_definition("tarq")), keys);
		ASSERT_FALSE(got) << message;
		EXPECT_EQ(got.error().text(), message);
	}
	// The count is taken here because the loop above did send requests; the refusals below must
	// leave it unchanged.
	const size_t sent = service.requests().size();
	Definition gemini = brisq_definition("tarq");
	gemini.provider = "gemini";
	auto wrong = provider().generate_detailed(request_for(gemini), keys);
	EXPECT_EQ(wrong.error().text(), "Proveedor no compatible");
	Definition unclosed = brisq_definition("tarq");
	unclosed.prompt = "Mira {{precio";
	// The store is empty as well, so getting the prompt's error shows that the body is built
	// before the key is asked for.
	FixedKeys none(std::map<std::string, std::string>{});
	auto incomplete = provider().generate_detailed(request_for(unclosed), none);
	EXPECT_EQ(incomplete.error().text(), "Referencia Brisq incompleta");
	// A key of nothing but white space is treated as not configured.
	FixedKeys blank(std::map<std::string, std::string>{{"brisq", " \t "}});
	auto no_key = provider().generate_detailed(request_for(brisq_definition("tarq")), blank);
	EXPECT_EQ(no_key.error().text(), "Configura tu clave de brisq en Murvanto");
	// The failed host is handed over at construction and comes back as the error of the call, even
	// though a good key is stored.
	BrisqProvider unset(client, fail("Falta la dirección"));
	auto no_host = unset.generate_detailed(request_for(brisq_definition("tarq")), keys);
	EXPECT_EQ(no_host.error().text(), "Falta la dirección");
	EXPECT_EQ(service.requests().size(), sent);
}

} // namespace
} // namespace murvanto::enrichment::provider
