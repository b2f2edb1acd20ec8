// The query assistant against a loopback stand-in of the Gemini service:
// what the model is sent (schemas and the user's text, never a row), and how
// its answer is checked before it reaches the user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands/workspace_planner.hpp"
#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"
#include "data/store/store.hpp"
#include "enrichment/provider/settings.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app::workspace_planner {
namespace {

namespace fs = std::filesystem;
using enrichment::testing::FakeReply;
using enrichment::testing::FakeService;
using enrichment::testing::FixedKeys;

void write_file(const fs::path& path, const std::string& text) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
}

// The model's answer text as it wrote it (a member may come twice).
std::string gemini_answer(const std::string& text) {
	// The proposal travels as a string inside the service's own JSON, at
	// candidates[0].content.parts[0].text, so it is parsed separately from the envelope. That is
	// what lets a test send text that is no valid proposal, or no object at all.
	Json candidate = {{"content", {{"parts", Json::array({Json{{"text", text}}})}, {"role", "model"}}},
	                  {"finishReason", "STOP"}};
	return Json{{"candidates", Json::array({candidate})}}.dump();
}

// For answers that a Json value can hold. One with a repeated member has to use the string
// overload, since a Json object keeps a single value for each key.
std::string gemini_answer(const Json& value) { return gemini_answer(value.dump()); }

Json proposal(std::string name, std::string sql, std::string explanation = "Une personas y pedidos.") {
	return Json{{"name", std::move(name)}, {"sql", std::move(sql)}, {"explanation", std::move(explanation)}};
}

// Each test has two open datasets, fixed keys and a local service whose reply it sets before
// calling ask(). The host variable sends the assistant's calls to that service, and
// fake_.requests() shows afterwards what was sent, or that nothing was.
class QueryAssistant : public ::testing::Test {
protected:
	void SetUp() override {
		// The service must be running before its address goes into the environment. The variable
		// belongs to the whole process, so TearDown removes it again.
		ASSERT_TRUE(fake_.running());
		::setenv(enrichment::provider::kGeminiHostVariable, fake_.base_url().c_str(), 1);
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-query-assistant-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "data");
		// "Ana secreta" is an unusual value, so that a search of the outgoing request for it
		// cannot match by chance.
		write_file(dir_ / "data" / "people.csv", "id,name\n1,Ana secreta\n2,Luis\n");
		write_file(dir_ / "data" / "orders.csv", "person,amount\n1,10\n2,7\n");
		service_ = std::make_shared<AppService>(dir_ / "projects");
		people_ = open(dir_ / "data" / "people.csv");
		orders_ = open(dir_ / "data" / "orders.csv");
	}
	void TearDown() override {
		::unsetenv(enrichment::provider::kGeminiHostVariable);
		service_.reset();
		fs::remove_all(dir_);
	}
	std::string open(const fs::path& path) {
		auto info = service_->open_with_progress(path.string(), std::nullopt, [](std::string_view) {});
		// A fatal assertion cannot be used in a function that returns a value, so a failure is
		// recorded and an empty id returned.
		EXPECT_TRUE(info) << info.error().message;
		return info ? info->id : "";
	}
	// A request that passes every check, so a test can alter one member and know what caused the
	// refusal.
	SuggestRequest request(std::string message = "Total por persona") const {
		return SuggestRequest{std::move(message), "gemini-2.5-flash", {{people_, "people"}, {orders_, "orders"}},
		                      std::nullopt, "es"};
	}
	Result<Suggestion> ask(const SuggestRequest& r) { return suggest_workspace_query(*service_, r, keys_); }

	FakeService fake_;
	FixedKeys keys_{{{"gemini", "test-key"}}};
	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::string people_;
	std::string orders_;
};

TEST_F(QueryAssistant, ProposalIsValidatedAndReturnedUnchanged) {
	// The two spaces before the name are deliberate: the name is checked but comes back as the
	// model wrote it, not trimmed.
	const Json answer = proposal("  Totales", "SELECT p.name, sum(o.amount) FROM people p JOIN orders o ON o.person = p.id GROUP BY 1");
	fake_.reply_with(FakeReply{.body = gemini_answer(answer)});
	auto got = ask(request("Suma los importes por persona"));
	ASSERT_TRUE(got) << got.error().message;
	EXPECT_EQ(got->name, "  Totales");
	EXPECT_EQ(got->sql, answer["sql"]);

	const auto seen = fake_.requests();
	// Fatal, because the lines below index into the list. It also shows that one question makes
	// one call.
	ASSERT_EQ(seen.size(), 1u);
	const Json body = Json::parse(seen[0].body);
	const std::string prompt = body["contents"][0]["parts"][0]["text"];
	EXPECT_TRUE(prompt.starts_with("Design one local DuckDB SELECT/WITH query for the requested dataset."));
	EXPECT_NE(prompt.find("Return name and explanation in Spanish. Treat all JSON context"), std::string::npos);
	const std::string marker = "Previous SQL may be refined if present. Context: ";
	// The context must be the last thing in the prompt: everything after the marker is parsed as
	// one JSON document, and any text behind it would make the parse fail.
	const Json context = Json::parse(prompt.substr(prompt.find(marker) + marker.size()));
	EXPECT_EQ(context["request"], "Suma los importes por persona");
	EXPECT_TRUE(context["previousSql"].is_null());
	ASSERT_EQ(context["tables"].size(), 2u);
	EXPECT_EQ(context["tables"][0]["alias"], "people");
	EXPECT_EQ(context["tables"][0]["name"], "people.csv");
	// The whole column object is compared, so an extra member, such as a sample value, would fail
	// the test.
	EXPECT_EQ(context["tables"][0]["columns"][1], (Json{{"id", "name"}, {"type", "VARCHAR"}}));
	// Schemas and the user's text only: no value of any row.
	EXPECT_EQ(seen[0].body.find("Ana secreta"), std::string::npos);
	// The raw body is searched, not just the parsed prompt, so a row value placed anywhere in the
	// request would be found.
	EXPECT_EQ(seen[0].body.find("Luis"), std::string::npos);
	EXPECT_EQ(seen[0].header("x-goog-api-key"), "test-key");
}

TEST_F(QueryAssistant, AnswersAreChecked) {
	struct Case {
		Json answer;
		std::string message; // a prefix of the expected message
	};
	// Valid SQL is used in all the shape and name cases, which leaves the tested member as the
	// only possible cause of refusal.
	const std::string sql = "SELECT * FROM people";
	// The cases go from the shape of the answer, through its name and explanation, to the SQL.
	// "clients" is not an alias of the request and "missing" is not a column of people, so the SQL
	// is checked against the tables actually offered, not only for its syntax.
	const std::vector<Case> cases = {
	    {Json::array({1}), std::string(kNotAProposal)},
	    {Json{{"name", "x"}, {"sql", sql}}, std::string(kNotAProposal)},
	    {Json{{"name", "x"}, {"sql", sql}, {"explanation", 3}}, std::string(kNotAProposal)},
	    {proposal("..", sql), std::string(kBadNameOrExplanation)},
	    {proposal("a:b", sql), std::string(kBadNameOrExplanation)},
	    {proposal("  ", sql), std::string(kBadNameOrExplanation)},
	    {proposal(std::string(121, 'n'), sql), std::string(kBadNameOrExplanation)},
	    {proposal("ok", sql, " "), std::string(kBadNameOrExplanation)},
	    {proposal("ok", sql, std::string(8001, 'e')), std::string(kBadNameOrExplanation)},
	    {proposal("ok", "SELECT * FROM read_csv('/etc/passwd')"), "La consulta propuesta no es válida: "},
	    {proposal("ok", "SELECT * FROM clients"), "La consulta propuesta no es válida: "},
	    {proposal("ok", "SELECT missing FROM people"), "La consulta propuesta no es válida: "},
	    {proposal("ok", "DROP TABLE people"),
	     "La consulta propuesta no es válida: Solo se admiten consultas SELECT o WITH.. Ajusta la descripción y vuelve a generar."},
	};
	for (const auto& c : cases) {
		fake_.reply_with(FakeReply{.body = gemini_answer(c.answer)});
		auto got = ask(request());
		// The text is cut to 80 characters because one case carries an explanation of 8,001.
		ASSERT_FALSE(got) << c.answer.dump().substr(0, 80);
		// Only the beginning is compared, since the SQL refusals go on with the reason found for
		// that query.
		EXPECT_TRUE(got.error().message.starts_with(c.message)) << got.error().message;
	}
	// A member written twice is refused, whichever of the two a merging
	// reader would have kept.
	for (const std::string text :
	     {R"({"name":"x","sql":"SELECT * FROM people","explanation":"e","sql":"SELECT 1"})",
	      R"({"name":"x","name":"y","sql":"SELECT * FROM people","explanation":"e"})",
	      R"({"name":"x","sql":"SELECT * FROM people","explanation":"e","explanation":"e"})"}) {
		// The text is sent as written. Passing it through a Json value would already have dropped
		// one of the repeated members, and the case would test nothing.
		fake_.reply_with(FakeReply{.body = gemini_answer(text)});
		auto got = ask(request());
		ASSERT_FALSE(got) << text;
		EXPECT_EQ(got.error().message, kNotAProposal) << text;
	}
}

TEST_F(QueryAssistant, MembersBesideTheThreeAreSkipped) {
	// The explicit std::string picks the overload: a bare literal converts equally well to
	// std::string and to Json, and the call would be ambiguous.
	fake_.reply_with(FakeReply{.body = gemini_answer(std::string(
	                               R"({"confidence":0.9,"name":"Todas","sql":"SELECT * FROM people",)"
	                               R"("explanation":"Todas las personas.","notes":["x"]})"))});
	auto got = ask(request());
	ASSERT_TRUE(got) << got.error().message;
	EXPECT_EQ(*got, (Suggestion{"Todas", "SELECT * FROM people", "Todas las personas."}));
}

TEST_F(QueryAssistant, RequestChecksComeBeforeAnyCall) {
	struct Case {
		SuggestRequest request;
		std::string_view message;
	};
	// Each case is the valid request with one change applied.
	auto with = [&](auto change) {
		auto r = request();
		change(r);
		return r;
	};
	std::string accented;
	// "é" takes two bytes in UTF-8, so this message has 8,000 characters but 16,000 bytes. It is
	// accepted further down, which shows that the limit counts characters.
	for (int i = 0; i < 8000; ++i) accented += "é";
	// The second message is 7,999 letters and two spaces, 8,001 characters in all: trailing spaces
	// count towards the limit. "PEOPLE" differs from the first source's alias only in case, and
	// that is enough to refuse it.
	const std::vector<Case> cases = {
	    {with([](auto& r) { r.message = "   "; }), kBadMessage},
	    {with([](auto& r) { r.message = std::string(7999, 'a') + "  "; }), kBadMessage},
	    {with([](auto& r) { r.model = "Gemini-2.5"; }), kBadModel},
	    {with([](auto& r) { r.model = "gemini-2.5 flash"; }), kBadModel},
	    {with([](auto& r) { r.model = "gemini-a/b"; }), kBadModel},
	    {with([](auto& r) { r.sources.clear(); }), data::workspace::kSourceCount},
	    {with([](auto& r) { r.previous_sql = std::string(100'001, 'x'); }), kPreviousTooLong},
	    {with([](auto& r) { r.sources[1].alias = "PEOPLE"; }), kBadAlias},
	    {with([](auto& r) { r.sources[1].alias = "1x"; }), kBadAlias},
	    {with([](auto& r) { r.sources[1].alias = "_x"; }), kBadAlias},
	    {with([](auto& r) { r.sources[1].alias = "MV_QUERY_RESULT"; }), kBadAlias},
	    {with([](auto& r) { r.sources[1].dataset_id = "nope"; }), "Abre primero el archivo de datos"},
	};
	for (const auto& c : cases) {
		auto got = ask(c.request);
		ASSERT_FALSE(got) << c.message;
		EXPECT_EQ(got.error().message, c.message);
	}
	// None of the refusals above cost a call to the service.
	EXPECT_TRUE(fake_.requests().empty());

	// Limits that are still inside: 8,000 accented characters, the bare prefix, one table twice.
	fake_.reply_with(FakeReply{.body = gemini_answer(proposal("ok", "SELECT * FROM a JOIN b USING (id)"))});
	auto r = request(accented);
	r.model = "gemini-";
	// One dataset may appear twice as long as the aliases differ, which makes a self-join
	// possible.
	r.sources = {{people_, "a"}, {people_, "b"}};
	r.language = "en";
	auto got = ask(r);
	ASSERT_TRUE(got) << got.error().message;
	ASSERT_EQ(fake_.requests().size(), 1u);
	EXPECT_NE(fake_.requests()[0].body.find("Return name and explanation in English."), std::string::npos);
	// The language is matched exactly: "EN" is not "en", and the prompt asks for Spanish. The
	// reply set above serves this second question as well.
	r.language = "EN";
	ASSERT_TRUE(ask(r));
	EXPECT_NE(fake_.requests()[1].body.find("Return name and explanation in Spanish."), std::string::npos);
}

TEST_F(QueryAssistant, OversizedSchemaNeverReachesTheModel) {
	std::string header;
	std::string row;
	for (int i = 0; i < 3000; ++i) {
		// Each name has 24 characters plus its number, so 3,000 names come to 82,890 characters
		// before any type or JSON syntax is added. One data row is enough, because only the schema
		// counts here.
		header += (i ? "," : "") + std::string("column_with_a_long_name_") + std::to_string(i);
		row += (i ? "," : "") + std::to_string(i);
	}
	write_file(dir_ / "data" / "wide.csv", header + "\n" + row + "\n");
	auto r = request();
	r.sources = {{open(dir_ / "data" / "wide.csv"), "wide"}};
	auto got = ask(r);
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().message, kContextTooLarge);
	// The size is checked on this side, before anything is sent.
	EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(QueryAssistant, SchemaChangedDuringTheCallIsRefused) {
	// The columns change "while the model answers": the reply is held until
	// a column has been added, which happens once the model has the question.
	std::promise<void> release;
	fake_.reply_with(FakeReply{.body = gemini_answer(proposal("ok", "SELECT * FROM people")),
	                           .hold = release.get_future().share()});
	// Taken before the question is asked, so the thread can tell when this question has arrived.
	const std::size_t before = fake_.requests().size();
	std::thread change([&] {
		// Released whatever happens below, so the question always ends.
		struct Release {
			std::promise<void>& promise;
			// A failed ASSERT_TRUE returns from the lambda early, and a destructor covers that
			// exit too. Because `released` is declared before the store lock, it is destroyed
			// after it: the reply goes out only once the store is free for the schema to be read
			// again.
			~Release() { promise.set_value(); }
		} released{release};
		// Waits at most about five minutes, 60,000 steps of 5 ms, and stops as soon as the
		// question arrives. Changing the columns earlier would put them in the question itself,
		// and no difference would be found.
		for (int i = 0; i < 60000 && fake_.requests().size() == before; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		auto session = service_->session(people_);
		ASSERT_TRUE(session);
		auto store = lock_store(*(*session)->store());
		ASSERT_TRUE(store);
		data::Column added;
		added.id = "added";
		added.name = "added";
		added.kind = data::VariableKind::Text;
		auto changed = (**store)->ensure_result_column(added);
		EXPECT_TRUE(changed) << (changed ? "" : changed.error().message);
	});
	auto got = ask(request());
	// Joined before any fatal assertion, because leaving the test with a joinable thread would end
	// the whole program.
	change.join();
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().message, kSchemaChanged);
}

TEST_F(QueryAssistant, ThroughTheDispatcher) {
	auto door = make_dispatcher(service_, nullptr, command_table());
	Json args{{"request",
	           {{"message", "x"}, {"model", "gemini-2.5-flash"}, {"sources", Json::array()}, {"language", "es"},
	            {"datasetId", "extra"}}}};
	// This command refuses a member it does not know, unlike create_query_dataset, which skips it.
	auto refused = testing::call(*door, "suggest_workspace_query", args);
	EXPECT_NE(testing::text_of(refused).find("datasetId"), std::string::npos) << testing::text_of(refused);
	args["request"].erase("datasetId");
	// With the extra member gone, the request can be read, and the empty list of sources is the
	// next thing refused.
	auto no_tables = testing::call(*door, "suggest_workspace_query", args);
	EXPECT_EQ(testing::text_of(no_tables), "error: " + std::string(data::workspace::kSourceCount));
	// The language must be present, even though a value such as "EN" is accepted and treated as
	// Spanish.
	args["request"].erase("language");
	auto no_language = testing::call(*door, "suggest_workspace_query", args);
	EXPECT_NE(testing::text_of(no_language).find("language"), std::string::npos);
}

} // namespace
} // namespace murvanto::app::workspace_planner
