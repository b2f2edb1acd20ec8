// The column assistant, enrichment suggestions and previews through the front
// door, on real CSV datasets and job stores, against the loopback Gemini fake.
#include "app/commands/composer_commands.hpp"
#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/testing/fake_replies.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using enrichment::testing::FakeReply;
using enrichment::testing::FakeService;
using testing::call;
using testing::text_of;

constexpr const char* kDescription = "Describe la columna en un máximo de 4.000 caracteres.";

// Repeats a whole string, which is needed for letters of more than one byte; the std::string
// constructor with a count repeats a single char.
std::string repeated(const std::string& unit, size_t times) {
	std::string out;
	for (size_t idx = 0; idx < times; ++idx) out += unit;
	return out;
}

// Gives the complete answer the assistant model is expected to write, with every field present.
// The task decides what comes of it: "sql" makes a formula from the expression, "generate" makes
// an enrichment from the prompt and the input columns.
Json assistant_answer(const std::string& task, const std::string& expression = "") {
	return {{"name", "Doble"},          {"prompt", "Saluda a {{name}}"}, {"inputColumns", {"name"}},
	        {"outputKind", "text"},     {"task", task},                  {"choices", Json::array()},
	        {"levels", Json::array()},  {"explanation", "Plan."},        {"expression", expression}};
}

FakeReply answering(const Json& answer) { return enrichment::testing::gemini_text_reply(answer.dump()); }

// Joins a fake Gemini service, a real service over a temporary folder and an open CSV. The fake's
// address comes from the settings file and the key from each dataset's engine, so a dataset must
// be opened through open() for its calls to have a key.
class ComposerCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-composer-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		std::ofstream(dir_ / "people.csv") << "name,city,score\nana,Lima,1\nbea,Quito,2\ncid,Cusco,3\n";
		// The settings go into the projects folder before the service is created over it, so they
		// are there whenever the service reads them.
		std::ofstream(dir_ / "projects" / kSettingsFile) << R"({"geminiHost":")" << gemini_.base_url() << "\"}";
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		dataset_ = open(dir_ / "people.csv");
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	// Opens the file; its engine gets a fixed key so the keyring stays out.
	std::string open(const fs::path& path) {
		Json opened = ok("open_dataset", {{"path", path.string()}, {"sheet", nullptr}});
		std::string id = opened.at("id").get<std::string>();
		auto session = *service_->session(id);
		// Credentials belong to the engine of one dataset, so they are replaced here at each
		// opening and not once in SetUp.
		session->engine()->credentials =
		    std::make_shared<enrichment::testing::FixedKeys>(std::map<std::string, std::string>{{"gemini", "k"}});
		return id;
	}
	// A CSV of `count` columns c0, c1, ... and one row.
	std::string open_wide(size_t count) {
		const fs::path path = dir_ / ("wide" + std::to_string(count) + ".csv");
		std::ofstream out(path);
		for (size_t idx = 0; idx < count; ++idx) out << (idx ? "," : "") << "c" << idx;
		out << "\n";
		for (size_t idx = 0; idx < count; ++idx) out << (idx ? "," : "") << idx;
		out << "\n";
		// The stream is still in scope when open() reads the file, so it has to be closed by hand;
		// otherwise part of the text could still be in its buffer.
		out.close();
		return open(path);
	}
	// The reply as it reaches the page, its members in the order written.
	OrderedJson ok(const std::string& command, Json args) {
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_TRUE(outcome.answered && outcome.reply) << command << ": " << text_of(outcome);
		return outcome.reply ? *outcome.reply : OrderedJson();
	}
	std::string error(const std::string& command, Json args) {
		return testing::failure_of(*door_, command, std::move(args));
	}
	// An empty dataset id stands for the fixture's own people.csv, so the tests with wide files
	// are the ones that pass an id.
	Json suggest(const std::string& message, const std::string& dataset = "") {
		return {{"request", {{"datasetId", dataset.empty() ? dataset_ : dataset}, {"message", message}}}};
	}
	// The input columns are the part that varies, so a test can name a column the dataset lacks.
	// They go into a preview as given, without being saved first.
	Json definition(Json inputs = {"name"}) const {
		return {{"id", "greet"},           {"name", "Saludo"},        {"provider", "gemini"},
		        {"model", "gemini-3.8-flash"}, {"prompt", "Saluda"},      {"inputColumns", std::move(inputs)},
		        {"outputColumn", "greet"}, {"outputKind", "text"},    {"dependsOn", Json::array()},
		        {"revision", 0}};
	}
	// Reads the ids straight from the store, unfiltered and from the first row, to have the
	// expected order at hand. The store lock lasts until the return, so it is free again for the
	// command that follows.
	std::vector<std::string> row_ids() {
		auto store = (*service_->session(dataset_))->store()->lock();
		return *(**store)->row_ids({}, 0, 10);
	}
	// Changes the type of `score` the way the user does, with its preview first.
	void change_score_type() {
		Json request = {{"datasetId", dataset_}, {"column", "score"}, {"kind", "text"}};
		Json preview = ok("analysis_preview_cast", {{"request", request}});
		// The preview's revision is added to the same request, since a type change is refused
		// without it.
		request["expectedRevision"] = preview.at("datasetRevision");
		ok("analysis_cast", {{"request", request}});
	}

	fs::path dir_;
	FakeService gemini_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
	std::string dataset_;
};

// Walks through one conversation: a formula, an enrichment, a refinement and a typed formula. The
// kind in the reply says which member is present, so a formula proposal has no definition.
TEST_F(ComposerCommands, SuggestColumnAnswersBothKindsOfProposal) {
	gemini_.reply_with(answering(assistant_answer("sql", "\"score\" * 2")));
	Json formula = ok("suggest_column", suggest("El doble de la puntuación"));
	EXPECT_EQ(formula.at("kind"), "formula");
	EXPECT_FALSE(formula.contains("definition"));
	EXPECT_EQ(formula.at("formula").at("expression"), "\"score\" * 2");
	EXPECT_EQ(formula.at("formula").at("name"), "Doble");
	EXPECT_EQ(formula.at("explanation"), "Plan.");

	gemini_.reply_with(answering(assistant_answer("generate")));
	Json enrichment = ok("suggest_column", suggest("Un saludo"));
	EXPECT_EQ(enrichment.at("kind"), "enrichment");
	EXPECT_EQ(enrichment.at("definition").at("provider"), "gemini");
	EXPECT_EQ(enrichment.at("definition").at("inputColumns"), Json({"name"}));

	// Refining the formula keeps its id; the previous proposal goes back as it came.
	gemini_.reply_with(answering(assistant_answer("sql", "\"score\" * 3")));
	// Sends the whole earlier proposal back as previous. The expression changes to a triple but
	// the id stays, so the refined formula still stands for the same column.
	Json refined = ok("suggest_column", {{"request", {{"datasetId", dataset_}, {"message", "El triple"}, {"previous", formula}}}});
	EXPECT_EQ(refined.at("formula").at("id"), formula.at("formula").at("id"));

	// A typed formula makes no call.
	const size_t calls = gemini_.requests().size();
	// Text after "SQL:" is taken as the formula itself. With no model to name it, the column gets
	// the fixed name "Columna calculada", and the number of requests stays as it was.
	Json typed = ok("suggest_column", suggest("SQL: \"score\" + 1"));
	EXPECT_EQ(typed.at("formula").at("name"), "Columna calculada");
	EXPECT_EQ(gemini_.requests().size(), calls);
	// The assistant never sees a row value.
	for (const auto& request : gemini_.requests()) EXPECT_EQ(request.body.find("Quito"), std::string::npos);
}

// Compares complete texts, so the order of the members and the explicit nulls are fixed too.
// Fields that were never set are still written: empty strings, empty lists, or null as for
// questionType.
TEST_F(ComposerCommands, WireFormsAreExact) {
	enrichment::FormulaProposal formula{{"f1", "Doble", "\"score\" * 2"}, "Plan."};
	EXPECT_EQ(to_compact_json(wire::to_value(enrichment::ColumnProposal{formula})),
	          R"({"kind":"formula","formula":{"id":"f1","name":"Doble","expression":"\"score\" * 2"},"explanation":"Plan."})");
	enrichment::Definition definition;
	definition.id = "e";
	definition.provider = "brisq";
	// A whole number in a floating-point field must keep its decimals in the text, 1.0 and not 1.
	definition.options.threshold = 1.0;
	EXPECT_EQ(to_compact_json(wire::to_value(enrichment::ColumnProposal{enrichment::EnrichmentProposal{definition, "x"}})),
	          R"({"kind":"enrichment","definition":{"id":"e","name":"","provider":"brisq","model":"","prompt":"",)"
	          R"("inputColumns":[],"outputColumn":"","outputKind":"","dependsOn":[],"revision":0,"options":)"
	          R"({"webSearch":false,"questionType":null,"choices":{},"levels":[],"threshold":1.0}},"explanation":"x"})");
	// The first 20 characters are enough here: they end right after the id key and show that a
	// plain suggestion starts with its definition, without the kind that a column proposal
	// carries.
	EXPECT_EQ(to_compact_json(wire::to_value(enrichment::EnrichmentSuggestion{definition, "y"})).substr(0, 20),
	          R"({"definition":{"id":)");
	enrichment::ProviderOutput evidence;
	evidence.value = Json(2);
	evidence.provider = "gemini";
	evidence.model = "m";
	// One row succeeded and one failed. Each writes all its members, with null for the error of
	// the first and for the value and evidence of the second.
	enrichment::EnrichmentPreview preview{"f", "r", 1,
	                                      {{"d:0", {{"n", Json("a")}}, Json(2), std::nullopt, evidence},
	                                       {"d:1", {}, std::nullopt, "mal", std::nullopt}}};
	EXPECT_EQ(to_compact_json(wire::to_value(preview)),
	          R"({"definitionFingerprint":"f","datasetRevision":"r","calls":1,"rows":[)"
	          R"({"rowId":"d:0","inputs":{"n":"a"},"value":2,"error":null,"evidence":{"value":2,"provider":"gemini",)"
	          R"("model":"m","confidence":null,"probability":null,"sources":[],"searchSuggestions":null}},)"
	          R"({"rowId":"d:1","inputs":{},"value":null,"error":"mal","evidence":null}]})");
}

TEST_F(ComposerCommands, EnvelopesRefuseUnknownKeys) {
	struct Case {
		const char* command;
		Json request;
		const char* expected;
	};
	// Dataset x is not open, yet each error is about the form of the request, so the envelope is
	// read before the dataset is looked up. In the fourth case the kind says formula while the
	// content is a definition, and the kind decides which member is required.
	const Case cases[] = {
	    {"suggest_column", {{"datasetId", "x"}, {"message", "m"}, {"extra", 1}},
	     "unknown field `extra`, expected one of `datasetId`, `message`, `previous`"},
	    {"suggest_enrichment", {{"datasetId", "x"}, {"message", "m"}, {"extra", 1}},
	     "unknown field `extra`, expected one of `datasetId`, `message`, `previous`"},
	    {"preview_enrichment", {{"datasetId", "x"}, {"definition", definition()}, {"extra", 1}},
	     "unknown field `extra`, expected one of `datasetId`, `definition`, `rowIds`, `filters`"},
	    {"suggest_column",
	     {{"datasetId", "x"}, {"message", "m"}, {"previous", {{"kind", "formula"}, {"definition", definition()}, {"explanation", ""}}}},
	     "missing field `formula`"},
	    {"suggest_column", {{"message", "m"}}, "missing field `datasetId`"},
	    {"preview_enrichment", {{"definition", definition()}}, "missing field `datasetId`"},
	};
	for (const Case& c : cases) {
		const std::string message = error(c.command, {{"request", c.request}});
		EXPECT_TRUE(message.starts_with(std::string("invalid args `request` for command `") + c.command + "`"))
		    << message;
		EXPECT_NE(message.find(c.expected), std::string::npos) << message;
	}
	// A definition with an extra key is still a definition.
	Json extra = definition();
	// The extra key sits inside the definition and not in the envelope. Getting as far as the
	// error for a dataset that is not open proves that the definition was read.
	extra["note"] = "x";
	EXPECT_EQ(error("preview_enrichment", {{"request", {{"datasetId", "ds_none"}, {"definition", extra}}}}),
	          "Abre primero el archivo de datos");
}

TEST_F(ComposerCommands, TheDescriptionRuleIsTheSameOnBothRoads) {
	struct Case {
		const char* what;
		std::string message;
		bool accepted;
	};
	// The limit counts characters and not bytes: 4,000 accented letters take 8,000 bytes and pass.
	// Spaces at the start do not count, since 2 + 4,000 characters pass as well, and a message of
	// nothing but spaces counts as empty.
	const Case cases[] = {
	    {"only spaces", "    ", false},
	    {"4,001 letters", std::string(4001, 'a'), false},
	    {"4,000 accented letters", repeated("\xC3\xA9", 4000), true},
	    {"4,000 letters after spaces", "  " + std::string(4000, 'a'), true},
	};
	gemini_.reply_with(answering(assistant_answer("generate")));
	for (const Case& c : cases) {
		for (const char* command : {"suggest_column", "suggest_enrichment"}) {
			auto outcome = call(*door_, command, suggest(c.message));
			ASSERT_TRUE(outcome.answered) << c.what;
			EXPECT_EQ(bool(outcome.reply), c.accepted) << command << ", " << c.what << ": " << text_of(outcome);
			// The text of the refusal is looked at when there was one; a wrongly accepted message
			// has already failed on the line above and has no error to read.
			if (!c.accepted && !outcome.reply) {
				EXPECT_EQ(outcome.reply.error(), kDescription) << command;
			}
		}
	}
}

TEST_F(ComposerCommands, AtMost128ColumnsForEitherAssistant) {
	// One dataset on each side of the limit. The answer below uses c0, because these files have no
	// name column for the usual answer to refer to.
	const std::string fits = open_wide(128);
	const std::string wide = open_wide(129);
	gemini_.reply_with(answering(Json{{"name", "n"}, {"prompt", "p {{c0}}"}, {"inputColumns", {"c0"}},
	                                  {"outputKind", "text"}, {"task", "generate"}, {"choices", Json::array()},
	                                  {"levels", Json::array()}, {"explanation", "e"}, {"expression", ""}}));
	ok("suggest_column", suggest("Algo", fits));
	ok("suggest_enrichment", suggest("Algo", fits));
	const size_t calls = gemini_.requests().size();
	EXPECT_EQ(error("suggest_column", suggest("Algo", wide)), composer_commands::kSchemaTooWide);
	EXPECT_EQ(error("suggest_enrichment", suggest("Algo", wide)), composer_commands::kSchemaTooWide);
	// The number of requests has not moved, so a table that is too wide is refused before the
	// service is called, for both commands.
	EXPECT_EQ(gemini_.requests().size(), calls);
}

// The model can return an expression that does not work, so a proposal is checked before it
// reaches the user. Three ways are tried: an unfinished expression, a column that does not exist
// and a function that reads a file. Each must end as a refusal whose message does not start with
// "unexpected".
TEST_F(ComposerCommands, AFormulaTheStoreCannotReadIsNotProposed) {
	gemini_.reply_with(answering(assistant_answer("sql", "\"score\" * ")));
	const std::string message = error("suggest_column", suggest("El doble"));
	EXPECT_FALSE(message.starts_with("unexpected")) << message;
	EXPECT_FALSE(message.empty());
	gemini_.reply_with(answering(assistant_answer("sql", "\"missing\" + 1")));
	EXPECT_FALSE(error("suggest_column", suggest("El doble")).starts_with("unexpected"));
	gemini_.reply_with(answering(assistant_answer("sql", "read_csv('/etc/passwd')")));
	EXPECT_FALSE(error("suggest_column", suggest("Lee un archivo")).starts_with("unexpected"));
}

TEST_F(ComposerCommands, ATypeChangeWhileTheAssistantThinksDropsTheProposal) {
	for (const char* command : {"suggest_column", "suggest_enrichment"}) {
		std::promise<void> gate;
		FakeReply held = answering(assistant_answer("generate"));
		// The fake holds its reply until the gate opens, which keeps the command waiting at the
		// service while the test changes the dataset. The future is shared because a reply can be
		// copied and waited on more than once.
		held.hold = gate.get_future().share();
		gemini_.reply_with(held);
		const size_t calls = gemini_.requests().size();
		// The command needs a thread of its own, since it blocks on the held reply and this thread
		// has to change the data and then open the gate.
		auto waiting = std::async(std::launch::async, [&] { return call(*door_, command, suggest("Un saludo")); });
		// Waits up to 4 seconds, 400 times 10 ms, for the request to arrive. Changing the type
		// earlier could let the command start from the new data, and then there would be no change
		// for it to notice.
		for (int i = 0; i < 400 && gemini_.requests().size() == calls; ++i)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		// Both commands share one dataset, and the first pass has already turned score into text.
		// The second therefore asks for a null kind, so that the data changes again.
		if (std::string(command) == "suggest_column") {
			change_score_type();
		} else {
			Json request = {{"datasetId", dataset_}, {"column", "score"}, {"kind", nullptr}};
			Json preview = ok("analysis_preview_cast", {{"request", request}});
			request["expectedRevision"] = preview.at("datasetRevision");
			ok("analysis_cast", {{"request", request}});
		}
		// The gate opens after the change is complete, so the reply arrives with the dataset
		// already at another revision.
		gate.set_value();
		auto outcome = waiting.get();
		ASSERT_TRUE(outcome.answered) << command;
		EXPECT_EQ(text_of(outcome), std::string("error: ") + composer_commands::kDataChanged) << command;
	}
}

TEST_F(ComposerCommands, PreviewEnrichmentChoosesItsRows) {
	gemini_.reply_with(enrichment::testing::gemini_text_reply(R"({"value":"Hola"})"));
	const auto ids = row_ids();
	ASSERT_EQ(ids.size(), 3u);

	// No row ids: the first rows passing the filters, here one.
	Json one = ok("preview_enrichment",
	              {{"request",
	                {{"datasetId", dataset_},
	                 {"definition", definition()},
	                 {"filters", Json::array({Json{{"kind", "categorical"}, {"column", "city"}, {"selected", {"Quito"}}}})}}}});
	// The filter lets one row through, Quito, which is the second of the file and so has ids[1].
	// The inputs hold just the name, because that is the column the definition reads, and the one
	// row costs one call.
	ASSERT_EQ(one.at("rows").size(), 1u);
	EXPECT_EQ(one.at("rows")[0].at("rowId"), ids[1]);
	EXPECT_EQ(one.at("rows")[0].at("value"), "Hola");
	EXPECT_EQ(one.at("rows")[0].at("inputs"), (Json{{"name", "bea"}}));
	EXPECT_EQ(one.at("calls"), 1);
	EXPECT_EQ(one.at("datasetRevision"), ok("get_dataset", {{"datasetId", dataset_}}).at("revision"));

	// A null rowIds means the same as leaving it out: the preview takes the first rows itself,
	// here all three.
	Json all = ok("preview_enrichment", {{"request", {{"datasetId", dataset_}, {"definition", definition()}, {"rowIds", nullptr}}}});
	EXPECT_EQ(all.at("rows").size(), 3u);

	// The fourth id repeats the first. The limit counts the ids given, not the different rows
	// behind them.
	Json four = {{"datasetId", dataset_}, {"definition", definition()}, {"rowIds", {ids[0], ids[1], ids[2], ids[0]}}};
	EXPECT_EQ(error("preview_enrichment", {{"request", four}}), "La vista previa admite como máximo 3 filas.");

	// Ids that match no row go to the engine as given, each with its error.
	const size_t calls = gemini_.requests().size();
	// Unknown ids are not refused as a whole: each gets a row with its own error, in the order
	// sent, and none of them costs a call.
	Json strangers = ok("preview_enrichment",
	                    {{"request", {{"datasetId", dataset_}, {"definition", definition()}, {"rowIds", {"x:1", "x:2", "x:3"}}}}});
	ASSERT_EQ(strangers.at("rows").size(), 3u);
	EXPECT_EQ(strangers.at("rows")[0].at("rowId"), "x:1");
	EXPECT_TRUE(strangers.at("rows")[0].at("error").is_string());
	EXPECT_EQ(strangers.at("calls"), 0);

	EXPECT_EQ(error("preview_enrichment",
	                {{"request", {{"datasetId", dataset_}, {"definition", definition({"name", "gone"})}}}}),
	          enrichment_preview::kUnknownInput);
	// Covers both the unknown ids and the missing input column, since the count was taken before
	// the two of them.
	EXPECT_EQ(gemini_.requests().size(), calls);
	// Nothing was stored: no definition, no cell.
	EXPECT_EQ(ok("list_enrichments", {{"datasetId", dataset_}}), Json::array());
}

TEST_F(ComposerCommands, APreviewAnsweredAfterTheDataChangedShowsItInEachRow) {
	std::promise<void> gate;
	FakeReply held = enrichment::testing::gemini_text_reply(R"({"value":"Hola"})");
	// Both rows' replies wait on this one gate, so the future must be shared; a plain future can
	// be read once.
	held.hold = gate.get_future().share();
	gemini_.reply_with(held);
	const auto ids = row_ids();
	const std::string before = ok("get_dataset", {{"datasetId", dataset_}}).at("revision").get<std::string>();
	auto waiting = std::async(std::launch::async, [&] {
		return call(*door_, "preview_enrichment",
		            {{"request", {{"datasetId", dataset_}, {"definition", definition()}, {"rowIds", {ids[0], ids[2]}}}}});
	});
	// Waits for two requests, one for each row, so that both are on their way before the data
	// changes.
	for (int i = 0; i < 400 && gemini_.requests().size() < 2; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	// The definition reads name and not score, so the rows' own inputs stay the same; a change
	// elsewhere in the dataset is enough to void them.
	change_score_type();
	gate.set_value();
	auto outcome = waiting.get();
	ASSERT_TRUE(outcome.answered && outcome.reply) << text_of(outcome);
	const Json& preview = *outcome.reply;
	// The reply keeps the revision the preview started from, not the new one, and still counts
	// both calls, because they were made even though their answers are dropped.
	EXPECT_EQ(preview.at("datasetRevision"), before);
	EXPECT_EQ(preview.at("calls"), 2);
	for (const Json& row : preview.at("rows")) {
		EXPECT_EQ(row.at("error"), "Las entradas cambiaron durante la prueba. Repite la vista previa.");
		EXPECT_EQ(row.at("value"), nullptr);
		EXPECT_EQ(row.at("evidence"), nullptr);
	}
	// Rows come back in the order of the ids sent, with the same ids, so the page can match each
	// error to its row.
	EXPECT_EQ(preview.at("rows")[0].at("rowId"), ids[0]);
	EXPECT_EQ(preview.at("rows")[1].at("rowId"), ids[2]);
}

} // namespace
} // namespace murvanto::app
