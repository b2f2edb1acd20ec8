// Golden texts of every record: the stored bodies and fingerprints depend on
// them byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "enrichment/records/composer.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {
namespace {

// Must agree field by field with kSummaryHead, against which the written text is compared byte for
// byte. The options and the dependencies keep their defaults, so a test can set the options and
// see just their effect.
Definition summary_definition() {
	Definition d;
	d.id = "summary";
	d.name = "Resumen";
	d.provider = "gemini";
	d.model = "gemini-3.8-flash";
	d.prompt = "Resume {{text}}";
	d.input_columns = {"text"};
	d.output_column = "summary_out";
	d.output_kind = "text";
	d.revision = 3;
	return d;
}

// Left without its closing brace so that a test can append either "}" or an options member and the
// brace.
constexpr const char* kSummaryHead =
    R"({"id":"summary","name":"Resumen","provider":"gemini","model":"gemini-3.8-flash","prompt":"Resume {{text}}",)"
    R"("inputColumns":["text"],"outputColumn":"summary_out","outputKind":"text","dependsOn":[],"revision":3)";

// A failed read is recorded without ending the test, and an empty record is returned in its place,
// so the caller's comparison has a value to work on instead of reaching into an error.
template <class T>
T round_trip(const T& record) {
	auto read = from_json<T>(to_json(record));
	EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().text());
	return read ? *read : T{};
}

// The reader fills in default options when the key is absent, which is why the round trip still
// gives an equal record.
TEST(DefinitionJson, DefaultOptionsLeaveOutTheOptionsKey) {
	Definition d = summary_definition();
	EXPECT_EQ(to_json(d), std::string(kSummaryHead) + "}");
	EXPECT_EQ(round_trip(d), d);
}

// One changed option is enough to write the whole group; the untouched ones appear as null, {} or
// [].
TEST(DefinitionJson, AnyOptionWritesAllFiveOptionKeys) {
	Definition d = summary_definition();
	d.options.web_search = true;
	EXPECT_EQ(to_json(d), std::string(kSummaryHead) +
	                          R"(,"options":{"webSearch":true,"questionType":null,"choices":{},"levels":[],"threshold":null}})");
	EXPECT_EQ(round_trip(d), d);
}

// The input order b, a, B comes out as B, a, b, since capitals have lower byte values than small
// letters: 0x42, 0x61, 0x62. Order in the source text is not kept.
TEST(DefinitionJson, ChoicesAreWrittenInByteOrderOfTheirLabels) {
	auto read = from_json<Definition>(std::string(kSummaryHead) +
	                                  R"(,"options":{"questionType":"choice","choices":{"b":"2","a":"1","B":"0"}}})");
	ASSERT_TRUE(read) << read.error().text();
	EXPECT_EQ(to_json(read->options),
	          R"({"webSearch":false,"questionType":"choice","choices":{"B":"0","a":"1","b":"2"},"levels":[],"threshold":null})");
}

// An empty options object is dropped on writing, so both forms of input end as the same text.
TEST(DefinitionJson, AbsentOrEmptyOptionsReadAsDefaults) {
	for (std::string tail : {std::string("}"), std::string(R"(,"options":{}})")}) {
		auto read = from_json<Definition>(std::string(kSummaryHead) + tail);
		ASSERT_TRUE(read) << read.error().text();
		EXPECT_TRUE(read->options.is_default());
		EXPECT_EQ(to_json(*read), std::string(kSummaryHead) + "}");
	}
}

// The text changes on the way through: 1 is read into a double and written as 1.0, so the written
// body is not the one that was read.
TEST(DefinitionJson, IntegerThresholdReadsAsAFloat) {
	auto read = from_json<Definition>(std::string(kSummaryHead) + R"(,"options":{"threshold":1}})");
	ASSERT_TRUE(read) << read.error().text();
	EXPECT_EQ(read->options.threshold, 1.0);
	EXPECT_NE(to_json(*read).find(R"("threshold":1.0})"), std::string::npos);
}

TEST(DefinitionJson, TextsAreEscapedAsJsonStrings) {
	Definition d = summary_definition();
	d.id = "a\"b\\c\n\x01/\x7f\xc3\xa9";
	std::string text = to_json(d);
	EXPECT_TRUE(text.starts_with("{\"id\":\"a\\\"b\\\\c\\n\\u0001/\x7f\xc3\xa9\",\"name\"")) << text;
	EXPECT_EQ(round_trip(d), d);
}

// to_json keeps the declared order, while the dynamic value sorts its keys, so the two give
// different texts for one definition and must not be swapped where bytes matter. Default options
// are left out of both.
TEST(DefinitionValue, DynamicValueListsKeysInByteOrder) {
	Definition d = summary_definition();
	d.options.levels = {"bajo", "alto"};
	EXPECT_EQ(to_compact_json(to_value(d)),
	          R"({"dependsOn":[],"id":"summary","inputColumns":["text"],"model":"gemini-3.8-flash","name":"Resumen",)"
	          R"("options":{"choices":{},"levels":["bajo","alto"],"questionType":null,"threshold":null,"webSearch":false},)"
	          R"("outputColumn":"summary_out","outputKind":"text","prompt":"Resume {{text}}","provider":"gemini","revision":3})");
	EXPECT_FALSE(to_value(summary_definition()).contains("options"));
}

// The switches between plain and exponent form are pinned on both sides: 0.00001 is plain and 1e-6
// is not, 1e15 is written out and 1e16 is not. A whole number keeps ".0", so it reads back as a
// float.
TEST(NumberForms, FloatsKeepAPointOrAnExponentAndNonFiniteIsNull) {
	struct Case {
		double value;
		const char* text;
	};
	const Case cases[] = {
	    {2.0, "2.0"},          {0.00001, "0.00001"}, {1e16, "1e+16"},     {1e-6, "1e-6"},
	    {12.5, "12.5"},        {-0.0, "-0.0"},       {1.5e-7, "1.5e-7"},  {1e15, "1000000000000000.0"},
	    {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
	};
	for (const Case& c : cases) {
		EnrichmentOptions options;
		options.threshold = c.value;
		EXPECT_EQ(to_json(options), std::string(R"({"webSearch":false,"questionType":null,"choices":{},"levels":[],"threshold":)") +
		                                c.text + "}")
		    << c.text;
	}
}

// JSON has no infinity or NaN. They are written as null, and null reads as an absent optional, so
// such a record does not come back equal; the test looks at the two fields instead of comparing
// records.
TEST(NumberForms, NonFiniteNumbersReadBackAsAbsent) {
	ProviderOutput output;
	output.value = Json(1);
	output.provider = "brisq";
	output.model = "brisq-latest";
	output.confidence = std::numeric_limits<double>::infinity();
	output.probability = std::nan("");
	ProviderOutput read = round_trip(output);
	EXPECT_FALSE(read.confidence);
	EXPECT_FALSE(read.probability);
}

TEST(CellKeyJson, IdentityTextIsRowThenEnrichment) {
	CellKey key{"ds_0a:7", "e\"1"};
	EXPECT_EQ(to_json(key), R"({"rowId":"ds_0a:7","enrichmentId":"e\"1"})");
	EXPECT_EQ(round_trip(key), key);
}

// A fresh cell is pending, with zero counters and nothing captured. Its text shows that a cell
// writes empty members out, where a definition drops its default options.
TEST(CellJson, EveryKeyIsWrittenAndAbsentValuesAreNull) {
	Cell cell = Cell::fresh(CellKey{"ds:0", "e"});
	EXPECT_EQ(to_json(cell),
	          R"({"key":{"rowId":"ds:0","enrichmentId":"e"},"state":"pending","generation":0,"definitionRevision":0,)"
	          R"("fingerprint":"","inputSnapshot":{},"value":null,"error":null,"attempts":0,"applied":false,"evidence":null})");
}

TEST(CellJson, FullCellWithEvidenceAndInputValues) {
	Cell cell = Cell::fresh(CellKey{"ds:1", "score"});
	cell.state = CellState::Succeeded;
	cell.generation = 4;
	cell.definition_revision = 2;
	cell.fingerprint = "ab";
	// The inputs are added as z, n, neg and written as n, neg, z, and the object under z has its
	// own keys sorted as well, from b, a to a, b.
	cell.input_snapshot["z"] = Json::parse(R"({"b":1,"a":[true,null]})");
	// Built from a double, so it is written 2.0, while the integer below stays -3.
	cell.input_snapshot["n"] = Json(2.0);
	cell.input_snapshot["neg"] = Json(-3);
	cell.value = Json(0.5);
	cell.error = "retryable: tarde";
	cell.attempts = 2;
	cell.applied = true;
	ProviderOutput evidence;
	evidence.value = Json(0.5);
	evidence.provider = "gemini";
	evidence.model = "gemini-3.8-flash";
	evidence.confidence = 0.9;
	evidence.sources = {Source{"Fuente", "https://example.org/a"}};
	evidence.search_suggestions = "<div>s</div>";
	cell.evidence = evidence;
	EXPECT_EQ(to_json(cell),
	          R"({"key":{"rowId":"ds:1","enrichmentId":"score"},"state":"succeeded","generation":4,"definitionRevision":2,)"
	          R"("fingerprint":"ab","inputSnapshot":{"n":2.0,"neg":-3,"z":{"a":[true,null],"b":1}},"value":0.5,)"
	          R"("error":"retryable: tarde","attempts":2,"applied":true,"evidence":{"value":0.5,"provider":"gemini",)"
	          R"("model":"gemini-3.8-flash","confidence":0.9,"probability":null,"sources":[{"title":"Fuente",)"
	          R"("url":"https://example.org/a"}],"searchSuggestions":"<div>s</div>"}})");
	EXPECT_EQ(round_trip(cell), cell);
}

// Leaves out inputSnapshot, value, error and evidence, the members a cell can be read without.
// Writing it again adds them, so a short body grows to the full form once it is saved.
TEST(CellJson, MinimalBodyReadsWithDefaultsAndIsWrittenWithAllKeys) {
	auto read = from_json<Cell>(R"({"key":{"rowId":"r","enrichmentId":"e"},"state":"failed","generation":1,)"
	                            R"("definitionRevision":1,"fingerprint":"f","attempts":3,"applied":false})");
	ASSERT_TRUE(read) << read.error().text();
	EXPECT_TRUE(read->input_snapshot.empty());
	EXPECT_FALSE(read->value);
	EXPECT_FALSE(read->error);
	EXPECT_FALSE(read->evidence);
	EXPECT_EQ(to_json(*read),
	          R"({"key":{"rowId":"r","enrichmentId":"e"},"state":"failed","generation":1,"definitionRevision":1,)"
	          R"("fingerprint":"f","inputSnapshot":{},"value":null,"error":null,"attempts":3,"applied":false,"evidence":null})");
}

// A value that is present but holds JSON null gives the same text as no value at all. The
// difference is lost on reading, so code must not use it to tell "answered null" from "not
// answered".
TEST(CellJson, NullValueIsWrittenAsNullAndReadsBackAsNoValue) {
	Cell cell = Cell::fresh(CellKey{"r", "e"});
	cell.value = Json(nullptr);
	EXPECT_NE(to_json(cell).find(R"("value":null)"), std::string::npos);
	EXPECT_FALSE(round_trip(cell).value);
}

// Here value is not optional, so null is kept as a JSON null instead of becoming absent. The key
// must still be there for the body to be read as shown.
TEST(ProviderOutputJson, NullValueStaysTheJsonNull) {
	auto read = from_json<ProviderOutput>(R"({"value":null,"provider":"brisq","model":"m"})");
	ASSERT_TRUE(read) << read.error().text();
	EXPECT_TRUE(read->value.is_null());
	EXPECT_TRUE(read->sources.empty());
	EXPECT_EQ(to_json(*read),
	          R"({"value":null,"provider":"brisq","model":"m","confidence":null,"probability":null,"sources":[],"searchSuggestions":null})");
}

// Of the definition only provider and model reach the output; the value comes from the argument
// and the other members start empty.
TEST(ProviderOutputJson, PlainCopiesProviderAndModelOnly) {
	Definition d = summary_definition();
	ProviderOutput output = ProviderOutput::plain(Json("hola"), d);
	EXPECT_EQ(to_json(output),
	          R"({"value":"hola","provider":"gemini","model":"gemini-3.8-flash","confidence":null,"probability":null,"sources":[],"searchSuggestions":null})");
}

// The revisions are listed b before a on purpose: the golden text shows them sorted, which proves
// the order comes from the map and not from insertion.
RunPlan sample_plan() {
	RunPlan plan;
	plan.id = "run-1700000000000000000";
	plan.dataset_revision = "rev";
	plan.cell_count = 1;
	plan.estimated_calls = 1;
	plan.missing_inputs = {"ds:0: falta text"};
	plan.cells = {CellKey{"ds:0", "e"}};
	plan.mode = RunMode::Regenerate;
	plan.concurrency = 3;
	plan.max_calls = 1000;
	plan.definition_revisions = {{"b", 2}, {"a", 1}};
	return plan;
}

TEST(JobJson, PlanAndJobGoldenTexts) {
	// The members are given by position: plan, state, calls, error. Reordering the struct would
	// break this line or quietly change its meaning.
	Job job{sample_plan(), JobState::Running, 7, std::nullopt};
	EXPECT_EQ(to_json(job),
	          R"({"plan":{"id":"run-1700000000000000000","datasetRevision":"rev","cellCount":1,"estimatedCalls":1,)"
	          R"("missingInputs":["ds:0: falta text"],"cells":[{"rowId":"ds:0","enrichmentId":"e"}],"mode":"regenerate",)"
	          R"("concurrency":3,"maxCalls":1000,"definitionRevisions":{"a":1,"b":2}},"state":"running","calls":7,"error":null})");
	EXPECT_EQ(round_trip(job), job);
}

TEST(ListJson, ArraysOfRecords) {
	EXPECT_EQ(list_to_json(std::vector<CellKey>{}), "[]");
	EXPECT_EQ(list_to_json(std::vector<CellKey>{{"a", "e"}, {"b", "e"}}),
	          R"([{"rowId":"a","enrichmentId":"e"},{"rowId":"b","enrichmentId":"e"}])");
}

TEST(EnumJson, NamesInDeclaredOrder) {
	EXPECT_EQ(to_json(CellState::Cancelled), R"("cancelled")");
	EXPECT_EQ(to_json(JobState::Completed), R"("completed")");
	EXPECT_EQ(to_json(RunMode::Pending), R"("pending")");
	// Enumerations also read from an object with the name as key and null as value, and white
	// space inside it is allowed, as the last check shows. Writing gives the plain string.
	EXPECT_EQ(from_json<JobState>(R"({"failed":null})").value(), JobState::Failed);
	EXPECT_EQ(from_json<RunMode>(R"("regenerate")").value(), RunMode::Regenerate);
	EXPECT_EQ(from_json<RunMode>(R"({ "regenerate" : null })").value(), RunMode::Regenerate);
}

// The text puts "kind" first, whereas the dynamic value sorts its keys and so ends with it:
// explanation, formula, kind. A reader therefore cannot count on meeting the tag before the
// members it selects.
TEST(ComposerJson, ProposalTextsAndValues) {
	ColumnProposal formula = FormulaProposal{FormulaDefinition{"f", "F", "x + 1"}, "suma"};
	EXPECT_EQ(to_json(formula),
	          R"({"kind":"formula","formula":{"id":"f","name":"F","expression":"x + 1"},"explanation":"suma"})");
	EXPECT_EQ(to_compact_json(to_value(formula)),
	          R"({"explanation":"suma","formula":{"expression":"x + 1","id":"f","name":"F"},"kind":"formula"})");
	ColumnProposal enrichment = EnrichmentProposal{summary_definition(), "ia"};
	EXPECT_EQ(to_json(enrichment), std::string(R"({"kind":"enrichment","definition":)") + kSummaryHead + R"(},"explanation":"ia"})");
	EXPECT_EQ(to_json(ColumnContext{"c1", "Edad", "numeric"}), R"({"id":"c1","name":"Edad","kind":"numeric"})");
}


// A job's text with its plan's keys written straight in is the codec's text,
// byte for byte: generated jobs with no keys or many, texts holding quotes,
// backslashes, control bytes, non-ASCII and stray bytes, and the member's own
// words inside the job's other strings.
TEST(JobJson, TheKeysWrittenStraightInGiveTheCodecsText) {
	// The fixed seed makes the sequence the same on each run, so the round number in a failure
	// message is enough to reproduce the job. Adding or moving a draw changes the jobs that follow
	// it.
	std::mt19937 random(20261217);
	// The piece that spells "cells":[] imitates the plan's own member inside other strings, so
	// code that finds the place for the keys by searching the text would be caught. The byte 0xff
	// makes some texts invalid UTF-8.
	const std::vector<std::string> pieces = {"a", "d:", "12", "\"", "\\", "\n", std::string(1, '\x01'), "é", "\xff", "/",
	                                         "\"cells\":[]", "{", "]", " ", ""};
	// Joins between 0 and most pieces. With most = 3 the remainder by 4 gives 0 to 3, so empty ids
	// and texts occur as well.
	auto text = [&](int most) {
		std::string out;
		const int count = static_cast<int>(random() % (most + 1));
		for (int idx = 0; idx < count; ++idx) out += pieces[random() % pieces.size()];
		return out;
	};
	for (int round = 0; round < 300; ++round) {
		Job job;
		job.plan.id = text(3);
		job.plan.dataset_revision = text(3);
		job.plan.cell_count = random() % 1000;
		job.plan.estimated_calls = random();
		// The count is drawn once, in the initialiser, and then counted down; drawing it in the
		// condition would pick a new limit at each step.
		for (int idx = static_cast<int>(random() % 4); idx > 0; --idx) job.plan.missing_inputs.push_back(text(4));
		// Rounds 0, 10, 20 and so on force an empty list, which gives 30 of the 300 rounds without
		// keys; the rest draw 0 to 49.
		const int keys = round % 10 == 0 ? 0 : static_cast<int>(random() % 50);
		// Braces evaluate their elements from left to right, so the row text is drawn before the
		// enrichment text whatever the compiler.
		for (int idx = 0; idx < keys; ++idx) job.plan.cells.push_back(CellKey{text(4), text(2)});
		job.plan.mode = random() % 2 ? RunMode::Pending : RunMode::Regenerate;
		job.plan.concurrency = random() % 9;
		job.plan.max_calls = random();
		// The right side of an assignment is evaluated first since C++17, so the number is drawn
		// before the key. A key drawn twice keeps the later number.
		for (int idx = static_cast<int>(random() % 3); idx > 0; --idx) job.plan.definition_revisions[text(3)] = random();
		// The cast checks nothing: the numbers 0 to 5 must each stand for a declared state.
		job.state = static_cast<JobState>(random() % 6);
		job.calls = random();
		if (random() % 2) job.error = text(5);
		const std::string written = to_json(job);
		// ASSERT ends the test at the first differing round, since later ones would most likely
		// repeat the same fault.
		ASSERT_EQ(written, job_text_by_values(job)) << "round " << round;
		auto read = from_json<Job>(written);
		// Bodies carrying the byte 0xff are refused by the reader, so a failed read is accepted
		// here; when a read succeeds, it must give the job back.
		if (read) EXPECT_EQ(*read, job) << "round " << round;
	}
}

} // namespace
} // namespace murvanto::enrichment

namespace murvanto::enrichment {
namespace {

TEST(ComposerReaders, ProposalsReadByTheirKind) {
	// "kind" comes last in this text, so the members before it have to be held until the tag says
	// which variant they belong to.
	auto formula = from_json<ColumnProposal>(
	    R"({"explanation":"suma","formula":{"id":"f","name":"F","expression":"x + 1"},"kind":"formula"})");
	ASSERT_TRUE(formula) << formula.error().text();
	EXPECT_EQ(to_json(*formula),
	          R"({"kind":"formula","formula":{"id":"f","name":"F","expression":"x + 1"},"explanation":"suma"})");
	ColumnProposal enrichment = EnrichmentProposal{summary_definition(), "ia"};
	// Goes through the dynamic value and not the text, which covers the other reader with the
	// enrichment variant.
	auto read = from_value<ColumnProposal>(to_value(enrichment));
	ASSERT_TRUE(read) << read.error().text();
	EXPECT_EQ(*read, enrichment);

	struct Case {
		std::string text;
		std::string expected;
	};
	// The second "kind" ends at column 24, yet its refusal is at 25, on the colon; the job reader
	// reports a repeated key on the key's closing quote. An unknown kind is placed at the end of
	// its value: {"kind":"sql" has 13 bytes. Refusals about the variant's members have no position
	// in their text.
	const Case cases[] = {
	    {R"({"explanation":"e"})", "missing field `kind` at line 1 column 19"},
	    {R"({"kind":"formula","kind":"formula"})", "duplicate field `kind` at line 1 column 25"},
	    {R"({"kind":"sql"})", "unknown variant `sql`, expected `formula` or `enrichment` at line 1 column 13"},
	    {R"({"kind":"formula","explanation":"e"})", "missing field `formula`"},
	    {R"({"kind":"formula","explanation":"e","explanation":"f","formula":{}})", "duplicate field `explanation`"},
	    {R"({"kind":"formula","explanation":1,"formula":{"id":"f","name":"F","expression":"x"}})",
	     "invalid type: integer `1`, expected a string"},
	    {R"({"kind":"formula","explanation":"e","formula":{"id":"f","name":"F"}})", "missing field `expression`"},
	    {R"("formula")", "invalid type: string \"formula\", expected internally tagged enum ColumnProposal at line 1 column 9"},
	};
	for (const Case& c : cases) {
		auto proposal = from_json<ColumnProposal>(c.text);
		// ASSERT is needed because the next line reads the error, which exists only on a refusal.
		ASSERT_FALSE(proposal) << c.text;
		EXPECT_EQ(proposal.error().text(), c.expected) << c.text;
	}
}

} // namespace
} // namespace murvanto::enrichment
