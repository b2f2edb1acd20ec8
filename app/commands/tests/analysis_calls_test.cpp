// The analysis bodies against loopback stand-ins of Gemini and Brisq, over a
// real dataset: model lists, filter proposals and classifications, every
// failure of the services, and the request bodies as the services saw them.
#include "app/commands/analysis_classify.hpp"
#include "app/commands/analysis_filter.hpp"
#include "app/commands/analysis_models.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

#include "app/testing/analysis_dataset.hpp"
#include "enrichment/testing/fake_replies.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app::analysis {
namespace {

namespace fs = std::filesystem;
using enrichment::provider::ServiceHosts;
using enrichment::testing::brisq_choices_reply;
using enrichment::testing::brisq_models_reply;
using enrichment::testing::FakeReply;
using enrichment::testing::FakeService;
using enrichment::testing::FixedKeys;
using enrichment::testing::gemini_model;
using enrichment::testing::gemini_models_page;
using enrichment::testing::gemini_text_reply;

// Flattens a result to one string, so a test checks success and failure alike with a single
// comparison. The values written here are objects or arrays, so their text starts with a brace or
// bracket and can't be mistaken for one that starts with "error: ".
template <class T>
std::string outcome(const Result<T>& result) {
	if (!result) return "error: " + result.error().message;
	return to_compact_json(wire::to_value(*result));
}

// Each test gets its own directory, dataset and pair of services, so replies and recorded requests
// don't leak from one test to another. Within a test the recorded requests add up, which is why
// some tests count them before they ask.
class AnalysisCalls : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The process id keeps two runs at the same time apart, and the test name keeps tests of
		// one run apart. What an earlier run with the same id left behind is removed before the
		// dataset is written.
		dir_ = fs::temp_directory_path() / ("mv-analysis-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		dataset_ = app::testing::open_analysis_dataset(dir_);
		// A service that didn't start stops the test here, instead of surfacing later as a
		// puzzling connection error in the compared text.
		ASSERT_TRUE(gemini_.running());
		ASSERT_TRUE(brisq_.running());
	}
	void TearDown() override {
		// The fixture lets go of its session first, so that the directory isn't deleted under a
		// dataset it still holds open.
		dataset_ = {};
		fs::remove_all(dir_);
	}
	// The result points at `keys_` and doesn't own it, so it must not outlive the fixture.
	Providers providers() { return Providers{&keys_, ServiceHosts{gemini_.base_url(), brisq_.base_url()}}; }
	// The dataset id is that of the fixture's dataset; a test that opens a second one builds its
	// request by hand. Leaving the prompt out is itself a case: classification accepts it, a
	// filter proposal refuses it.
	wire::AnalysisRequest request(std::vector<std::string> columns, std::string model,
	                              std::optional<std::string> prompt = std::nullopt) {
		return wire::AnalysisRequest{dataset_.info.id, std::move(columns), std::move(model), std::move(prompt)};
	}
	// Runs one proposal against a canned Gemini answer. The default columns leave out `id`
	// although the dataset has it, and the refusal tests rely on that to name a real column that
	// is outside the request.
	std::string filters(const std::string& reply, std::vector<std::string> columns = {"price", "city", "day", "flag",
	                                                                                   "notes", "tags"}) {
		// The reply stays in place for later requests and the next call replaces it, so one call
		// here is enough however often the service is asked.
		gemini_.reply_with(gemini_text_reply(reply));
		return outcome(propose_filters(*dataset_.session, request(columns, "gemini-3.5-flash", "los caros"),
		                               providers()));
	}
	// The revision as it was on opening. Answers are expected to carry this one, so it doesn't fit
	// a test that changes the dataset midway.
	std::string revision() const { return dataset_.info.revision; }
	// No cell value of the dataset in anything a service received.
	void expect_no_cell_values() {
		// Searches what was sent, not what was answered, so a canned reply may name any value. The
		// target is searched as well as the body, because the Gemini calls put the model's name
		// and the page token there. A prompt used before this check must not contain a cell value
		// itself.
		for (const FakeService* service : {&gemini_, &brisq_}) {
			for (const auto& seen : service->requests()) {
				for (const std::string& value : app::testing::analysis_cell_values()) {
					EXPECT_EQ(seen.body.find(value), std::string::npos) << value << " in " << seen.body;
					EXPECT_EQ(seen.target.find(value), std::string::npos) << value << " in " << seen.target;
				}
			}
		}
	}

	fs::path dir_;
	app::testing::OpenedDataset dataset_;
	FakeService gemini_;
	FakeService brisq_;
	// The two keys differ so that a request carrying the other provider's key would fail the
	// header checks.
	FixedKeys keys_{{{"gemini", "g-key"}, {"brisq", "b-key"}}};
};

// Pins what the other tests take for granted: which kind each column has, and their order. The
// Brisq classification test picks columns 0, 1 and 2 by position and needs them to be `id`,
// `price` and `city`.
TEST_F(AnalysisCalls, DatasetHasEveryKind) {
	std::vector<std::string> kinds;
	for (const auto& column : dataset_.info.columns) kinds.push_back(column.id + ":" + std::string(data::to_string(column.kind)));
	EXPECT_EQ(kinds, (std::vector<std::string>{"id:numeric", "price:numeric", "city:categorical", "day:date",
	                                           "flag:boolean", "notes:text", "tags:multivalued"}));
}

// ---- model lists ---------------------------------------------------------------

TEST_F(AnalysisCalls, GeminiModelsOverPagesFilteredAndSorted) {
	// Page one leaves `gemini-3.1-flash-lite` and `gemini-3.5-flash`: the image, live, tts, audio,
	// transcribe and omni variants go, as do the pro model and the one that lists only
	// `embedContent`. Page two repeats a model, adds `gemini-3-flash-preview`, and holds entries
	// to be skipped without failing the list: a name without `models/`, another family, a bare
	// string, and a model with no methods. On page three the capital F is enough to drop the
	// model.
	gemini_.reply_with({
	    gemini_models_page({gemini_model("gemini-3.1-flash-lite"), gemini_model("gemini-3.5-flash"),
	                        gemini_model("gemini-3.5-flash-image"), gemini_model("gemini-3.5-flash-live"),
	                        gemini_model("gemini-3.5-flash-tts"), gemini_model("gemini-3.5-flash-audio"),
	                        gemini_model("gemini-3.5-flash-transcribe"), gemini_model("gemini-3.5-flash-omni"),
	                        gemini_model("gemini-3.5-pro"), gemini_model("gemini-3.6-flash", {"embedContent"})},
	                       "page two"),
	    gemini_models_page({gemini_model("gemini-3.5-flash"), gemini_model("gemini-3-flash-preview"),
	                        Json{{"name", "gemini-4-flash"}, {"supportedGenerationMethods", {"generateContent"}}},
	                        gemini_model("gemma-3-flash"), Json("models/gemini-5-flash"),
	                        Json{{"name", "models/gemini-6-flash"}}},
	                       "page&three=1"),
	    gemini_models_page({gemini_model("gemini-Flash-x")}),
	});
	// The order is by character, not by version number: `gemini-3-flash-preview` comes before
	// `gemini-3.1-flash-lite` because "-" sorts before ".". The model that appears on two pages is
	// listed once.
	EXPECT_EQ(outcome(models("gemini", providers())),
	          R"([{"id":"gemini-3-flash-preview","provider":"gemini"},{"id":"gemini-3.1-flash-lite","provider":"gemini"},)"
	          R"({"id":"gemini-3.5-flash","provider":"gemini"}])");
	// Page tokens go into the query percent-encoded. Without that, `page&three=1` would be read as
	// the token `page` followed by another parameter, and the third page would never be asked for.
	const auto seen = gemini_.requests();
	ASSERT_EQ(seen.size(), 3u);
	EXPECT_EQ(seen[0].method, "GET");
	EXPECT_EQ(seen[0].target, "/v1beta/models?pageSize=1000");
	EXPECT_EQ(seen[1].target, "/v1beta/models?pageSize=1000&pageToken=page%20two");
	EXPECT_EQ(seen[2].target, "/v1beta/models?pageSize=1000&pageToken=page%26three%3D1");
	EXPECT_EQ(seen[0].header("x-goog-api-key"), "g-key");
}

TEST_F(AnalysisCalls, GeminiEndlessTokenStopsAtTheCap) {
	// Every answer names a next page, so the cap alone can end the loop. The same model arrives
	// with each page and still appears once.
	gemini_.reply_with(gemini_models_page({gemini_model("gemini-3.5-flash")}, "again"));
	EXPECT_EQ(outcome(models("gemini", providers())), R"([{"id":"gemini-3.5-flash","provider":"gemini"}])");
	EXPECT_EQ(gemini_.requests().size(), static_cast<size_t>(kMaxGeminiPages));
}

TEST_F(AnalysisCalls, GeminiTokenThatIsNoTextEndsTheList) {
	// A token that is a number counts as no token: the list ends after one request and isn't an
	// error. An empty list is likewise a success, written as `[]`.
	gemini_.reply_with(FakeReply{200, R"({"models":[],"nextPageToken":7})"});
	EXPECT_EQ(outcome(models("gemini", providers())), "[]");
	EXPECT_EQ(gemini_.requests().size(), 1u);
}

TEST_F(AnalysisCalls, BrisqModels) {
	// Of four names, `other` goes for its prefix and the second `brisq-latest` as a duplicate. The
	// rest are sorted, "2" before "l".
	brisq_.reply_with(brisq_models_reply({"brisq-latest", "other", "brisq-2", "brisq-latest"}));
	EXPECT_EQ(outcome(models("brisq", providers())),
	          R"([{"id":"brisq-2","provider":"brisq"},{"id":"brisq-latest","provider":"brisq"}])");
	const auto seen = brisq_.requests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].method, "GET");
	EXPECT_EQ(seen[0].target, "/v1/models");
	// Brisq takes its key as a bearer token, where Gemini has a header of its own.
	EXPECT_EQ(seen[0].header("Authorization"), "Bearer b-key");
}

TEST_F(AnalysisCalls, ModelListFailures) {
	struct Case {
		std::string provider;
		FakeReply reply;
		std::string expected;
	};
	// The rows show the order of the checks: first the status, so a 500 whose body isn't JSON
	// reports the 500; then whether the body parses; then whether `models` is an array. The row
	// ending in `true` has a body that would parse, so its failure comes from that flag and not
	// from the text. A 429 is plain here, while the proposal and classification calls mark the
	// same status as retryable.
	const std::vector<Case> cases = {
	    {"gemini", FakeReply{500, "not json"}, "error: Gemini HTTP 500"},
	    {"gemini", FakeReply{429, "{}"}, "error: Gemini HTTP 429"},
	    {"gemini", FakeReply{403, "{}"}, "error: Gemini HTTP 403"},
	    {"gemini", FakeReply{200, "not json"}, "error: Respuesta Gemini no válida"},
	    {"gemini", FakeReply{200, R"({"models":[1,2,3]})", "application/json", {}, true},
	     "error: Respuesta Gemini no válida"},
	    {"gemini", FakeReply{200, "[]"}, "error: Lista de modelos Gemini no válida"},
	    {"gemini", FakeReply{200, R"({"models":{}})"}, "error: Lista de modelos Gemini no válida"},
	    {"brisq", FakeReply{502, "{}"}, "error: Brisq HTTP 502"},
	    {"brisq", FakeReply{200, "{"}, "error: Respuesta Brisq no válida"},
	    {"brisq", FakeReply{200, R"({"models":null})"}, "error: Lista de modelos Brisq no válida"},
	    {"openai", FakeReply{200, "{}"}, "error: Proveedor no compatible"},
	};
	for (const Case& c : cases) {
		// Both services get the reply, so the loop needn't know which one a row addresses. The
		// unknown provider is refused although both would have answered.
		gemini_.reply_with(c.reply);
		brisq_.reply_with(c.reply);
		EXPECT_EQ(outcome(models(c.provider, providers())), c.expected) << c.provider << " " << c.reply.body;
	}
}

TEST_F(AnalysisCalls, ModelListWithoutAnswerOrKey) {
	// Nothing is expected to listen on port 1, so the connection fails at once. The keys are the
	// good ones, which leaves the missing service as the cause.
	Providers gone{&keys_, ServiceHosts{"http://127.0.0.1:1", "http://127.0.0.1:1"}};
	EXPECT_EQ(outcome(models("gemini", gone)), "error: No se pudo consultar los modelos de Gemini");
	EXPECT_EQ(outcome(models("brisq", gone)), "error: No se pudo consultar los modelos de Brisq");
	// Here the services are the running ones and the key is what's missing, so the error can't
	// come from the connection.
	FixedKeys none({});
	EXPECT_EQ(outcome(models("brisq", Providers{&none, ServiceHosts{gemini_.base_url(), brisq_.base_url()}})),
	          "error: Sin clave guardada para brisq");
	EXPECT_TRUE(gemini_.requests().empty());
}

// ---- filter proposals --------------------------------------------------------------

TEST_F(AnalysisCalls, FilterOfEachKind) {
	// One filter for each kind, in an order that isn't the dataset's, to show that the reply's
	// order is kept. The pair on `flag` shows that a boolean column takes a categorical filter
	// with its values as text, and the dates show that a bound may be a plain day or carry a time.
	const std::string reply =
	    R"({"filters":[{"kind":"numeric","column":"price","min":10,"max":null},)"
	    R"({"kind":"date","column":"day","start":"2024-02-29","end":"2024-03-01T23:59:59.999"},)"
	    R"({"kind":"categorical","column":"flag","selected":["true"]},)"
	    R"({"kind":"multivalued","column":"tags","selected":["rojizo"],"listEncoded":true},)"
	    R"({"kind":"text","column":"notes","terms":["secreta"],"mode":"all","caseSensitive":true},)"
	    R"({"kind":"categorical","column":"city","selected":["Lima"]}],"explanation":"Filas caras."})";
	// The answer isn't an echo of the reply. The null `max` is left out, 10 becomes 10.0, and
	// `listEncoded` comes back false though the model said true, so the model's word on it isn't
	// what counts.
	EXPECT_EQ(filters(reply),
	          R"({"datasetRevision":")" + revision() +
	              R"(","filters":[{"kind":"numeric","column":"price","min":10.0},)"
	              R"({"kind":"date","column":"day","start":"2024-02-29","end":"2024-03-01T23:59:59.999"},)"
	              R"({"kind":"categorical","column":"flag","selected":["true"]},)"
	              R"({"kind":"multivalued","column":"tags","selected":["rojizo"],"listEncoded":false},)"
	              R"({"kind":"text","column":"notes","terms":["secreta"],"mode":"all","caseSensitive":true},)"
	              R"({"kind":"categorical","column":"city","selected":["Lima"]}],"explanation":"Filas caras."})");
	expect_no_cell_values();
}

TEST_F(AnalysisCalls, FilterRequestAsGeminiSawIt) {
	// The JSON comes inside a Markdown code fence and must still be read. No filters with an
	// explanation is a valid proposal: it's how the model says that the request can't be met.
	gemini_.reply_with(gemini_text_reply("```json\n{\"filters\":[],\"explanation\":\"No se puede.\"}\n```"));
	auto proposal = propose_filters(*dataset_.session,
	                                request({"city", "price"}, "gemini-3.5-flash", "  di \"hola\"\ny adiós  "),
	                                providers());
	ASSERT_TRUE(proposal) << proposal.error().message;
	EXPECT_TRUE(proposal->filters.empty());
	EXPECT_EQ(proposal->explanation, "No se puede.");
	const auto seen = gemini_.requests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-3.5-flash:generateContent");
	const Json body = Json::parse(seen[0].body);
	const std::string text = body["contents"][0]["parts"][0]["text"];
	// The schema lists the columns in the order of the request, `city` before `price`, not in the
	// dataset's. The prompt is trimmed at both ends and then written as a JSON string, so its
	// quotes and its line break arrive escaped and it stays one quoted value at the end of the
	// text.
	const std::string tail =
	    R"(Esquema: [{"id":"city","kind":"categorical","name":"city"},{"id":"price","kind":"numeric","name":"price"}])"
	    R"(. Petición: "di \"hola\"\ny adiós")";
	// Stops the test before the subtraction below, which is unsigned and would wrap to a huge
	// offset if the text were shorter than the tail.
	ASSERT_GE(text.size(), tail.size());
	EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
	EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 4096);
	// Compares with the function that builds the schema, so this proves that the schema is sent,
	// not that its content is right.
	EXPECT_EQ(body["generationConfig"]["responseJsonSchema"], filter_schema());
	expect_no_cell_values();
}

TEST_F(AnalysisCalls, FilterRefusals) {
	struct Case {
		std::string reply;
		std::string expected;
	};
	const std::string incompatible = "error: El filtro propuesto no es compatible con el tipo de la variable.";
	// 101 values, `v0` to `v100`, each after the first preceded by a comma. Too many values in one
	// filter are refused as an incompatible filter, not with the message about the limit of
	// filters.
	std::string many_values = R"({"filters":[{"kind":"categorical","column":"city","selected":[)";
	for (int i = 0; i < 101; ++i) many_values += (i ? ",\"v" : "\"v") + std::to_string(i) + "\"";
	many_values += R"(]}],"explanation":""})";
	// All 33 filters name `price`, so they are duplicates as well as too many. The expected
	// message is the one about the limit, which fixes that the count is checked before repeated
	// columns.
	std::string many_filters = R"({"filters":[)";
	for (int i = 0; i < 33; ++i) many_filters += std::string(i ? "," : "") + R"({"kind":"numeric","column":"price","min":1,"max":null})";
	many_filters += R"(],"explanation":""})";
	// Several rows differ from an accepted reply by one detail. 2023-02-29 doesn't exist, while
	// 2024-02-29 passes elsewhere because 2024 is a leap year. A numeric filter may leave one
	// bound null but not both, and 10 to 5 is reversed. A key given twice makes the whole reply
	// unreadable, where many JSON parsers would quietly keep one of the two.
	const std::vector<Case> cases = {
	    {R"({"filters":[{"kind":"numeric","column":"id","min":1,"max":null}],"explanation":""})",
	     "error: Gemini intentó usar una variable fuera del alcance."},
	    {R"({"filters":[{"kind":"numeric","column":"nope","min":1,"max":null}],"explanation":""})",
	     "error: Gemini intentó usar una variable fuera del alcance."},
	    {R"({"filters":[{"kind":"numeric","column":"price","min":10,"max":5}],"explanation":""})", incompatible},
	    {R"({"filters":[{"kind":"numeric","column":"price","min":null,"max":null}],"explanation":""})", incompatible},
	    {R"({"filters":[{"kind":"date","column":"day","start":"2024-03-02","end":"2024-03-01"}],"explanation":""})",
	     incompatible},
	    {R"({"filters":[{"kind":"date","column":"day","start":"2023-02-29","end":null}],"explanation":""})", incompatible},
	    {R"({"filters":[{"kind":"text","column":"flag","terms":["x"],"mode":"any","caseSensitive":false}],"explanation":""})",
	     incompatible},
	    {R"({"filters":[{"kind":"categorical","column":"city","selected":["  "]}],"explanation":""})", incompatible},
	    {R"({"filters":[{"kind":"numeric","column":"city","min":1,"max":2}],"explanation":""})", incompatible},
	    {R"({"filters":[{"kind":"multivalued","column":"city","selected":["a"]}],"explanation":""})", incompatible},
	    {many_values, incompatible},
	    {R"({"filters":[{"kind":"categorical","column":"city","selected":["a"]},)"
	     R"({"kind":"categorical","column":"city","selected":["b"]}],"explanation":""})",
	     "error: Gemini devolvió más de un filtro para la misma variable."},
	    {many_filters, "error: La respuesta supera el límite de filtros."},
	    {R"({"filters":[],"explanation":")" + std::string(4001, 'x') + R"("})",
	     "error: La respuesta supera el límite de filtros."},
	    // Replies that do not read as a proposal.
	    {R"({"filters":[{"kind":"range","column":"price"}],"explanation":""})", "error: Gemini devolvió filtros no válidos."},
	    {R"({"filters":[]})", "error: Gemini devolvió filtros no válidos."},
	    {R"({"filters":[],"explanation":"a","extra":1})", "error: Gemini devolvió filtros no válidos."},
	    {R"({"filters":[],"explanation":"a","explanation":"b"})", "error: Gemini devolvió filtros no válidos."},
	    {R"([[],"a"])", "error: Gemini devolvió filtros no válidos."},
	};
	for (const Case& c : cases) EXPECT_EQ(filters(c.reply), c.expected) << c.reply;
}

// The counterpart of the open upper bound: a null `min` or `end` is left out of the answer instead
// of being written as null.
TEST_F(AnalysisCalls, FilterWithOnlyAnUpperBoundAndAnOpenDate) {
	EXPECT_EQ(filters(R"({"filters":[{"kind":"numeric","column":"price","min":null,"max":5},)"
	                  R"({"kind":"date","column":"day","start":"2024-02-29","end":null}],"explanation":"e"})"),
	          R"({"datasetRevision":")" + revision() +
	              R"(","filters":[{"kind":"numeric","column":"price","max":5.0},)"
	              R"({"kind":"date","column":"day","start":"2024-02-29"}],"explanation":"e"})");
}

TEST_F(AnalysisCalls, FilterRequestChecksBeforeAnyCall) {
	struct Case {
		wire::AnalysisRequest request;
		std::string expected;
	};
	const std::string ask = "error: Escribe una petición de hasta 4.000 caracteres.";
	// Each "é" is two bytes in UTF-8, so a limit counted in bytes would already refuse 2,001 of
	// them. With one more the prompt has 4,001 characters and is refused; as it stands it is used
	// again below and accepted.
	std::string accented;
	for (int i = 0; i < 4000; ++i) accented += "é";
	// A prompt of nothing but spaces counts as none. A Brisq model is refused because filter
	// proposals go to Gemini alone. The last row is both unknown and repeated and reports the
	// unknown column, so columns are looked up before repeats are judged.
	const std::vector<Case> cases = {
	    {request({"price"}, "gemini-3.5-flash", " \t\n "), ask},
	    {request({"price"}, "gemini-3.5-flash"), ask},
	    {request({"price"}, "gemini-3.5-flash", accented + "é"), ask},
	    {request({"price"}, "brisq-latest", "caros"), "error: El modelo seleccionado no es válido."},
	    {request({}, "gemini-3.5-flash", "caros"), "error: Selecciona entre 1 y 128 variables por consulta."},
	    {request({"price", "price"}, "gemini-3.5-flash", "caros"), "error: Hay variables repetidas."},
	    {request({"gone", "gone"}, "gemini-3.5-flash", "caros"), "error: Variable desconocida."},
	};
	for (const Case& c : cases)
		EXPECT_EQ(outcome(propose_filters(*dataset_.session, c.request, providers())), c.expected);
	// Holds for all the rows at once: a refused request costs no call to the service.
	EXPECT_TRUE(gemini_.requests().empty());
	// 4,000 accented characters (8,000 bytes) are a request.
	gemini_.reply_with(gemini_text_reply(R"({"filters":[],"explanation":"nada"})"));
	EXPECT_TRUE(propose_filters(*dataset_.session, request({"price"}, "gemini-3.5-flash", accented), providers()));
}

TEST_F(AnalysisCalls, GeminiFailuresReachTheUserUnchanged) {
	struct Case {
		FakeReply reply;
		std::string expected;
	};
	// Overload and rate limit, 503 and 429, carry the `retryable: ` prefix, and 400 doesn't. The
	// last two rows fail at different depths: in one the service's own answer isn't JSON, in the
	// other that answer is fine but the text the model wrote inside it isn't.
	const std::vector<Case> cases = {
	    {FakeReply{503, "{}"}, "error: retryable: Gemini HTTP 503"},
	    {FakeReply{429, "{}"}, "error: retryable: Gemini HTTP 429"},
	    {FakeReply{400, "{}"}, "error: Gemini HTTP 400"},
	    {FakeReply{200, "<html>"}, "error: Respuesta Gemini no válida"},
	    {gemini_text_reply("no json at all"), "error: Gemini devolvió JSON inválido"},
	};
	// Both analyses run against the same reply, so a change in how one of them reports a failure
	// shows up here.
	for (const Case& c : cases) {
		gemini_.reply_with(c.reply);
		EXPECT_EQ(outcome(propose_filters(*dataset_.session, request({"price"}, "gemini-3.5-flash", "x"), providers())),
		          c.expected);
		EXPECT_EQ(outcome(classify(*dataset_.session, request({"price"}, "gemini-3.5-flash"), providers())),
		          c.expected);
	}
	// Unlike the model list, a lost connection here says that the service may have received the
	// request, and it isn't marked as retryable: asking again could run the same work twice.
	Providers gone{&keys_, ServiceHosts{"http://127.0.0.1:1", "http://127.0.0.1:1"}};
	EXPECT_EQ(outcome(propose_filters(*dataset_.session, request({"price"}, "gemini-3.5-flash", "x"), gone)),
	          "error: Error de conexión Gemini; la recepción remota puede ser ambigua");
	FixedKeys none({});
	EXPECT_EQ(outcome(classify(*dataset_.session, request({"price"}, "gemini-3.5-flash"),
	                           Providers{&none, ServiceHosts{gemini_.base_url(), brisq_.base_url()}})),
	          "error: Sin clave guardada para gemini");
}

// ---- classification ----------------------------------------------------------------

TEST_F(AnalysisCalls, ClassifyOverGemini) {
	// The reply lists `price` first although `city` was asked first, and the answer keeps the
	// reply's order. The spaces around the first group name are trimmed.
	gemini_.reply_with(gemini_text_reply(
	    R"({"assignments":[{"column":"price","role":"target","group":"  Precio y valoración "},)"
	    R"({"column":"city","role":"feature","group":"Ubicación"}],"explanation":"Dudas sobre city."})"));
	// A classification request may carry a prompt, but it isn't used. The word is passed so that
	// its absence from the sent text can be checked.
	EXPECT_EQ(outcome(classify(*dataset_.session, request({"city", "price"}, "gemini-3.5-flash", "ignorado"),
	                           providers())),
	          R"({"datasetRevision":")" + revision() +
	              R"(","assignments":[{"column":"price","role":"target","group":"Precio y valoración"},)"
	              R"({"column":"city","role":"feature","group":"Ubicación"}],"explanation":"Dudas sobre city."})");
	const auto seen = gemini_.requests();
	ASSERT_EQ(seen.size(), 1u);
	const Json body = Json::parse(seen[0].body);
	const std::string text = body["contents"][0]["parts"][0]["text"];
	EXPECT_TRUE(text.starts_with("Clasifica TODAS las variables de este esquema"));
	EXPECT_TRUE(text.ends_with(
	    R"(Esquema: [{"id":"city","kind":"categorical","name":"city"},{"id":"price","kind":"numeric","name":"price"}])"));
	EXPECT_EQ(text.find("ignorado"), std::string::npos);
	// Twice the room of a filter proposal: a classification has to name every column of the
	// request.
	EXPECT_EQ(body["generationConfig"]["maxOutputTokens"], 8192);
	EXPECT_EQ(body["generationConfig"]["responseJsonSchema"], classification_schema());
	expect_no_cell_values();
}

TEST_F(AnalysisCalls, ClassifyOverGeminiRefusals) {
	struct Case {
		std::string reply;
		std::string expected;
	};
	const std::string invalid = "error: Gemini devolvió una clasificación no válida.";
	const std::string incomplete = "error: El modelo devolvió una clasificación incompleta.";
	const std::string bad = "error: El modelo devolvió grupos o variables no válidos.";
	// The limit on a group name counts characters: 80 times "á" is 160 bytes and is accepted at
	// the end of this test, and one more letter is refused.
	std::string group80, group81;
	for (int i = 0; i < 80; ++i) group80 += "á";
	group81 = group80 + "b";
	auto two = [](const std::string& first, const std::string& second) {
		return R"({"assignments":[)" + first + "," + second + R"(],"explanation":"e"})";
	};
	const std::string price = R"({"column":"price","role":"target","group":"G"})";
	// Three stages, each with its own message. A reply that doesn't read is invalid: an unknown or
	// capitalised role, or a key that is extra, missing or given twice. One that reads but has
	// fewer assignments than columns is incomplete, and so is one with an explanation of 4,001
	// characters. With the count right, the columns and groups are judged: `price` twice makes two
	// assignments for two columns, so it passes the count and fails as a bad variable.
	const std::vector<Case> cases = {
	    {R"({"assignments":[{"column":"price","role":"Target","group":"G"}],"explanation":"e"})", invalid},
	    {R"({"assignments":[{"column":"price","role":"boss","group":"G"}],"explanation":"e"})", invalid},
	    {R"({"assignments":[],"explanation":"e","notes":1})", invalid},
	    {R"({"assignments":[{"column":"price","role":"target","group":"G","extra":1}],"explanation":"e"})", invalid},
	    {R"({"assignments":[{"column":"price","role":"target"}],"explanation":"e"})", invalid},
	    {R"({"assignments":[{"column":"price","role":"target","group":"G","group":"H"}],"explanation":"e"})", invalid},
	    {R"({"assignments":[{"column":"price","role":"target","group":"G"}]})", invalid},
	    {R"({"assignments":[)" + price + R"(],"explanation":"e"})", incomplete},
	    {two(price, price), bad},
	    {two(price, R"({"column":"id","role":"feature","group":"G"})"), bad},
	    {two(price, R"({"column":"city","role":"feature","group":"   "})"), bad},
	    {two(price, R"({"column":"city","role":"feature","group":")" + group81 + R"("})"), bad},
	    {R"({"assignments":[)" + price + R"(,{"column":"city","role":"feature","group":"G"}],"explanation":")" +
	         std::string(4001, 'x') + R"("})",
	     incomplete},
	};
	for (const Case& c : cases) {
		gemini_.reply_with(gemini_text_reply(c.reply));
		EXPECT_EQ(outcome(classify(*dataset_.session, request({"price", "city"}, "gemini-3.5-flash"), providers())),
		          c.expected)
		    << c.reply;
	}
	gemini_.reply_with(gemini_text_reply(two(price, R"({"column":"city","role":"feature","group":")" + group80 + R"("})")));
	EXPECT_TRUE(classify(*dataset_.session, request({"price", "city"}, "gemini-3.5-flash"), providers()));
}

TEST_F(AnalysisCalls, ClassifyOverBrisq) {
	// Brisq answers by position: `role_0` and `group_0` belong to the first column requested, here
	// `id`, then `price` and `city`. Its groups are short keys from a closed set, which the answer
	// turns into labels, as `economia` into "Economía, precios y valoración". It gives no
	// explanation of its own, so the one in the answer is a fixed text.
	brisq_.reply_with(brisq_choices_reply({{"role_0", "identifier"},
	                                       {"group_0", "identificacion"},
	                                       {"role_1", "target"},
	                                       {"group_1", "economia"},
	                                       {"role_2", "feature"},
	                                       {"group_2", "ubicacion"}}));
	EXPECT_EQ(outcome(classify(*dataset_.session, request({"id", "price", "city"}, "brisq-latest", "ignorado"),
	                           providers())),
	          R"({"datasetRevision":")" + revision() +
	              R"(","assignments":[{"column":"id","role":"identifier","group":"Identificación: IDs, claves, códigos y procedencia"},)"
	              R"({"column":"price","role":"target","group":"Economía, precios y valoración"},)"
	              R"({"column":"city","role":"feature","group":"Ubicación y geografía"}],)"
	              R"("explanation":"Brisq asignó roles y grupos cerrados a partir de los nombres y tipos. Revisa y edita las sugerencias antes de aplicarlas."})");
	// The model's name alone chose the service; nothing else in the request says which one to use.
	EXPECT_TRUE(gemini_.requests().empty());
	const auto seen = brisq_.requests();
	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].method, "POST");
	EXPECT_EQ(seen[0].target, "/v1/coreplane");
	EXPECT_EQ(seen[0].header("Authorization"), "Bearer b-key");
	EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
	// Compared with the body builder itself, so this checks that the right columns and model reach
	// it and that its output is sent unaltered.
	EXPECT_EQ(seen[0].body, to_compact_json(brisq_classification_body(
	                            {dataset_.info.columns[0], dataset_.info.columns[1], dataset_.info.columns[2]},
	                            "brisq-latest")));
	EXPECT_EQ(seen[0].body.find("ignorado"), std::string::npos);
	expect_no_cell_values();
}

TEST_F(AnalysisCalls, ClassifyOverBrisqRefusals) {
	using Choices = std::vector<std::pair<std::string, std::string>>;
	struct Case {
		FakeReply reply;
		std::string expected;
	};
	// Built up in steps for three columns. With the first two answered, both the role and the
	// group of the third are missing, and the role is the one reported, so it is looked up first.
	// Adding the role leaves the group missing, and adding the group completes the set.
	const Choices first_two = {{"role_0", "target"}, {"group_0", "otros"}, {"role_1", "feature"}, {"group_1", "tiempo"}};
	Choices no_third_group = first_two;
	no_third_group.push_back({"role_2", "feature"});
	Choices all = no_third_group;
	all.push_back({"group_2", "contexto"});
	Choices capital = all;
	// Entries alternate role and group, so index 2 is `role_1` and index 5 below is `group_2`.
	// Roles are compared by case. A role outside the set has a message of its own, whereas an
	// unknown group reads the same as a missing one.
	capital[2].second = "Target";
	Choices unknown_group = all;
	unknown_group[5].second = "Otros datos";
	// An answer counts only if its type is `choice` and the choice is text: a `score` that names a
	// valid role is treated as no role at all, and so is the number 1.
	const std::vector<Case> cases = {
	    {brisq_choices_reply(no_third_group), "error: Brisq no devolvió un grupo válido"},
	    {brisq_choices_reply(first_two), "error: Brisq no devolvió un rol válido"},
	    {brisq_choices_reply(capital), "error: Brisq devolvió un rol desconocido"},
	    {brisq_choices_reply(unknown_group), "error: Brisq no devolvió un grupo válido"},
	    {FakeReply{200, R"({"answers":{"role_0":{"type":"score","choice":"target"}}})"}, "error: Brisq no devolvió un rol válido"},
	    {FakeReply{200, R"({"answers":{"role_0":{"type":"choice","choice":1}}})"}, "error: Brisq no devolvió un rol válido"},
	    {FakeReply{200, R"({"answers":[]})"}, "error: Brisq no devolvió respuestas"},
	    {FakeReply{200, R"([])"}, "error: Brisq no devolvió respuestas"},
	    {FakeReply{500, "{}"}, "error: Brisq HTTP 500"},
	    {FakeReply{401, "{}"}, "error: Brisq HTTP 401"},
	    {FakeReply{200, "{oops"}, "error: Respuesta Brisq no válida"},
	    {FakeReply{200, R"({"answers":{}})", "application/json", {}, true}, "error: Respuesta Brisq no válida"},
	};
	for (const Case& c : cases) {
		brisq_.reply_with(c.reply);
		EXPECT_EQ(outcome(classify(*dataset_.session, request({"id", "price", "city"}, "brisq-latest"), providers())),
		          c.expected)
		    << c.reply.body;
	}
	// Gemini stays reachable, so the error shows that a Brisq classification doesn't fall back on
	// it.
	Providers gone{&keys_, ServiceHosts{gemini_.base_url(), "http://127.0.0.1:1"}};
	EXPECT_EQ(outcome(classify(*dataset_.session, request({"id"}, "brisq-latest"), gone)),
	          "error: Error de conexión Brisq; la recepción remota puede ser ambigua");
	FixedKeys none({});
	EXPECT_EQ(outcome(classify(*dataset_.session, request({"id"}, "brisq-latest"),
	                           Providers{&none, ServiceHosts{gemini_.base_url(), brisq_.base_url()}})),
	          "error: Sin clave guardada para brisq");
}

TEST_F(AnalysisCalls, ChangedSourceStopsTheAnalyses) {
	// The stream is a temporary, so it is closed and the row written by the end of this statement,
	// before the classification looks at the file.
	std::ofstream(dataset_.info.source_path, std::ios::app) << "151,1.25,Zanzibar,2024-01-15,true,nota secreta 151,\"[a]\"\n";
	// `rfind` from position 0 tests for a prefix: that the analysis fails matters here, not the
	// wording.
	EXPECT_EQ(outcome(classify(*dataset_.session, request({"id"}, "brisq-latest"), providers())).rfind("error: ", 0), 0u);
	EXPECT_TRUE(brisq_.requests().empty());
}

TEST_F(AnalysisCalls, SourceChangedWhileTheServiceAnswers) {
	// Each answer is held until the file has changed, which it does once the
	// service has the question: the order holds however slow the machine is.
	std::promise<void> classified_release;
	FakeReply held = brisq_choices_reply({{"role_0", "feature"}, {"group_0", "otros"}});
	// Shared because the reply is copied when it is handed to the service, and a plain future
	// can't be copied.
	held.hold = classified_release.get_future().share();
	brisq_.reply_with(held);
	std::promise<void> filters_release;
	FakeReply held_filters = gemini_text_reply(R"({"filters":[],"explanation":"e"})");
	held_filters.hold = filters_release.get_future().share();
	gemini_.reply_with(held_filters);
	auto change_when_asked = [](FakeService& service, std::string path, std::promise<void>& release) {
		// Counted on the calling thread before the question is sent. Inside the new thread the
		// count might already include that question, and the loop would then wait for a second one
		// that never comes.
		const std::size_t before = service.requests().size();
		return std::thread([&service, path, &release, before] {
			// Gives up after 60,000 waits of 5 ms, about five minutes. The answer is then released
			// anyway, so a question that never arrives fails the test instead of hanging it.
			for (int i = 0; i < 60000 && service.requests().size() == before; ++i)
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			// The row is on disk before the answer is released, so the check made after the answer
			// is sure to meet the changed file.
			std::ofstream(path, std::ios::app) << "151,1.25,Zanzibar,2024-01-15,true,x,\"[a]\"\n";
			release.set_value();
		});
	};
	// Started before the call, which blocks until this thread releases the answer. The thread
	// holds references to the service and the promise, so it is joined while both still exist.
	std::thread writer = change_when_asked(brisq_, dataset_.info.source_path, classified_release);
	const std::string classified = outcome(classify(*dataset_.session, request({"id"}, "brisq-latest"), providers()));
	writer.join();
	// Takes the expected message from the check itself, so the test doesn't depend on its wording.
	// The analysis must report the same error as a direct look at the changed source.
	auto source_changed = checked_description(*dataset_.session);
	ASSERT_FALSE(source_changed);
	EXPECT_EQ(classified, "error: " + source_changed.error().message);
	EXPECT_EQ(brisq_.requests().size(), 1u);

	// The first dataset's file has already changed, so a proposal over it would stop before asking
	// and never reach the check after the answer. The new directory lies inside `dir_` and is
	// removed with it.
	auto second = app::testing::open_analysis_dataset(dir_ / "second");
	writer = change_when_asked(gemini_, second.info.source_path, filters_release);
	auto proposal = propose_filters(
	    *second.session, wire::AnalysisRequest{second.info.id, {"id"}, "gemini-3.5-flash", "x"}, providers());
	writer.join();
	EXPECT_EQ(outcome(proposal), "error: " + source_changed.error().message);
	EXPECT_EQ(gemini_.requests().size(), 1u);
}

// A column type changed while the model was answering: its answer was made
// for columns that are no longer the dataset's, and is refused.
TEST_F(AnalysisCalls, TypesChangedWhileTheServiceAnswers) {
	struct Case {
		const char* what;
		FakeService* service;
		// Deferred so that the question is asked on a thread of its own, once the held reply is in
		// place.
		std::function<std::string()> ask;
		const char* expected;
	};
	const Case cases[] = {
	    {"filter", &gemini_,
	     [&] {
		     return outcome(
		         propose_filters(*dataset_.session, request({"price", "city"}, "gemini-3.5-flash", "los caros"),
		                         providers()));
	     },
	     "error: Los tipos cambiaron durante la consulta. Vuelve a generar el filtro."},
	    {"classification", &gemini_,
	     [&] { return outcome(classify(*dataset_.session, request({"price", "city"}, "gemini-3.5-flash"), providers())); },
	     "error: Los tipos cambiaron durante la consulta. Vuelve a generar la clasificación."},
	    {"classification over Brisq", &brisq_,
	     [&] { return outcome(classify(*dataset_.session, request({"price"}, "brisq-latest"), providers())); },
	     "error: Los tipos cambiaron durante la consulta. Vuelve a generar la clasificación."},
	};
	// Matched to the cases by index, so the two lists must keep the same order. The third case
	// asks about `price` alone while the type of `city` changes: a change to a column outside the
	// request is enough to refuse the answer.
	const FakeReply answers[] = {
	    gemini_text_reply(R"({"filters":[{"kind":"numeric","column":"price","min":100}],"explanation":"Caros."})"),
	    gemini_text_reply(
	        R"({"assignments":[{"column":"price","role":"feature","group":"Precio"},)"
	        R"({"column":"city","role":"feature","group":"Lugar"}],"explanation":"e"})"),
	    brisq_choices_reply({{"role_0", "feature"}, {"group_0", "otros"}}),
	};
	// Alternates the cast so that each round is a real change: `city` becomes text, then the cast
	// is lifted, then it becomes text again.
	bool text = true;
	for (std::size_t i = 0; i < std::size(cases); ++i) {
		const Case& c = cases[i];
		SCOPED_TRACE(c.what);
		std::promise<void> release;
		FakeReply held = answers[i];
		held.hold = release.get_future().share();
		c.service->reply_with(held);
		// The first two cases share the Gemini service, so the second starts with one request
		// already recorded; the wait is for a new one.
		const std::size_t before = c.service->requests().size();
		std::string got;
		// The call blocks until the reply is released, so it can't run on this thread. `got` is
		// written there and read only after the join, so it needs no lock.
		std::thread asking([&] { got = c.ask(); });
		// The model has the question; meanwhile the user changes a type.
		while (c.service->requests().size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
		{
			// The lock lasts for this block only. It has to be free before the answer is released,
			// or the analysis could be left waiting for it when it looks at the columns again.
			auto store = dataset_.session->store()->lock();
			// Deliberately not an assertion that returns: leaving the test with the asking thread
			// still joinable would end the whole process.
			EXPECT_TRUE(store);
			if (store) {
				// Read afresh in each round, because the cast is checked against the current
				// revision and the one kept from opening may be out of date after an earlier cast.
				const std::string revision = (**store)->info().revision;
				auto cast = (**store)->cast_column(
				    "city", text ? std::optional(data::VariableKind::Text) : std::nullopt, revision);
				EXPECT_TRUE(cast) << cast.error().text();
			}
		}
		text = !text;
		// Only now may the answer arrive: the question went out under the old types and the reply
		// comes back under the new ones.
		release.set_value();
		asking.join();
		EXPECT_EQ(got, c.expected);
	}
}

} // namespace
} // namespace murvanto::app::analysis
