// Refusals of the record readers: the description and where reading stopped.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {
namespace {

// Hides the record type behind one signature so that a single table can mix readers. An accepted
// text gives "ok", which matches no expected refusal, so a reader that turns too lenient fails its
// row.
template <class T>
std::function<std::string(std::string_view)> reader_of() {
	return [](std::string_view text) {
		auto read = from_json<T>(text);
		return read ? std::string("ok") : read.error().text();
	};
}

// The fragments are joined by hand. This one is a bare member without outer braces, and it must
// stay defined before kCellHead, which copies it during static initialisation; within one source
// file that runs in order of definition.
const std::string kKey = R"("key":{"rowId":"r","enrichmentId":"e"})";
// Opens an object and ends in a comma, so a test appends further members and the closing brace.
// The required "attempts" and "applied" are still to come.
const std::string kCellHead = "{" + kKey + R"(,"state":"pending","generation":1,"definitionRevision":1,"fingerprint":"f",)";
const std::string kPlan =
    R"({"id":"run-1","datasetRevision":"v","cellCount":0,"estimatedCalls":0,"missingInputs":[],"cells":[],)"
    R"("mode":"pending","concurrency":1,"maxCalls":5,"definitionRevisions":{}})";
// Stops after "outputKind" with a comma; "dependsOn" and "revision" are left for the test to give
// or omit.
const std::string kDefinitionHead =
    R"({"id":"a","name":"n","provider":"gemini","model":"m","prompt":"p","inputColumns":[],"outputColumn":"o",)"
    R"("outputKind":"text",)";

// On a single line the column of the last byte equals the length in bytes. A text cut right where
// the reader should stop therefore yields the expected column: {"title":"t" has 12 bytes, and its
// refusal is at column 12.
std::string col(const std::string& text) { return std::to_string(text.size()); }

// The text is owned because most rows build it by joining pieces; the reader sees it as a view
// only during the call.
struct RefusalCase {
	const char* label;
	std::function<std::string(std::string_view)> read;
	std::string text;
	std::string expected;
};

// The strings below end at the byte where the refusal is due, and the rows append what closes the
// body. Changing a fragment thus moves the expected column with it, while rows with short literal
// texts carry their column as a number.
TEST(RecordReaders, RefusalsNameTheProblemAndThePosition) {
	// Includes the closing brace, since a missing field is known only when the object ends.
	const std::string no_depends = kDefinitionHead + R"("revision":1})";
	const std::string null_options = kDefinitionHead + R"("dependsOn":[],"revision":1,"options":null)";
	// 4294967296 is 2^32, one more than a u32 can hold; the refusal falls on its last digit.
	const std::string big_attempts = kCellHead + R"("attempts":4294967296)";
	const std::string float_generation = "{" + kKey + R"(,"state":"pending","generation":1.0)";
	const std::string negative_calls = R"({"plan":)" + kPlan + R"(,"state":"queued","calls":-1)";
	const std::string capital_state = "{" + kKey + R"(,"state":"Pending")";
	const std::string state_one = "{" + kKey + R"(,"state":{"running":1)";
	const std::string bad_mode = R"({"id":"run-1","datasetRevision":"v","cellCount":0,"estimatedCalls":0,)"
	                             R"("missingInputs":[],"cells":[],"mode":"Regenerate")";
	// Ends right after the repeated key: the duplicate is refused before its value is looked at.
	const std::string duplicate_error = R"({"plan":)" + kPlan + R"(,"state":"queued","calls":0,"error":null,"error")";
	// Keys are matched with their letter case, so "RowId" counts as an unknown key and is skipped,
	// and the refusal is about the absent "rowId".
	const std::string other_case = R"({"RowId":"r","enrichmentId":"e"})";

	// Columns worked out by hand count from the end of a fragment. For the leading zero,
	// "attempts": takes 11 bytes after kCellHead, the 0 is the 12th and the 1 that may not follow
	// it the 13th, hence the size plus 13.
	const RefusalCase cases[] = {
	    {"missing dependsOn", reader_of<Definition>(), no_depends, "missing field `dependsOn` at line 1 column " + col(no_depends)},
	    {"null options", reader_of<Definition>(), null_options + "}",
	     "invalid type: null, expected struct EnrichmentOptions at line 1 column " + col(null_options)},
	    {"u32 overflow", reader_of<Cell>(), big_attempts + R"(,"applied":false})",
	     "invalid value: integer `4294967296`, expected u32 at line 1 column " + col(big_attempts)},
	    {"float for u64", reader_of<Cell>(), float_generation + "}",
	     "invalid type: floating point `1.0`, expected u64 at line 1 column " + col(float_generation)},
	    {"negative u64", reader_of<Job>(), negative_calls + "}",
	     "invalid value: integer `-1`, expected u64 at line 1 column " + col(negative_calls)},
	    {"state in capitals", reader_of<Cell>(), capital_state + "}",
	     "unknown variant `Pending`, expected one of `pending`, `running`, `succeeded`, `failed`, `stale`, "
	     "`blocked`, `cancelled` at line 1 column " +
	         col(capital_state)},
	    {"object form with a value", reader_of<Cell>(), state_one + "}}",
	     "invalid type: integer `1`, expected unit at line 1 column " + col(state_one)},
	    {"mode of two names", reader_of<RunPlan>(), bad_mode + "}",
	     "unknown variant `Regenerate`, expected `pending` or `regenerate` at line 1 column " + col(bad_mode)},
	    {"duplicate key", reader_of<Job>(), duplicate_error + ":null}",
	     "duplicate field `error` at line 1 column " + col(duplicate_error)},
	    {"other letter case is skipped", reader_of<CellKey>(), other_case,
	     "missing field `rowId` at line 1 column " + col(other_case)},
	    {"short array", reader_of<Source>(), R"(["t"])", "invalid length 1, expected struct Source with 2 elements at line 1 column 5"},
	    {"long array", reader_of<Source>(), R"(["t","u","v"])", "trailing characters at line 1 column 10"},
	    {"trailing characters", reader_of<Source>(), R"({"title":"t","url":"u"} x)", "trailing characters at line 1 column 25"},
	    {"trailing comma", reader_of<Source>(), R"({"title":"t","url":"u",})", "trailing comma at line 1 column 24"},
	    {"missing colon", reader_of<Source>(), R"({"title" "t"})", "expected `:` at line 1 column 10"},
	    {"missing comma", reader_of<Source>(), R"({"title":"t" "url":"u"})", "expected `,` or `}` at line 1 column 14"},
	    {"unclosed object", reader_of<Source>(), R"({"title":"t")", "EOF while parsing an object at line 1 column 12"},
	    {"empty text", reader_of<Source>(), "", "EOF while parsing a value at line 1 column 0"},
	    {"not a value", reader_of<Source>(), "?", "expected value at line 1 column 1"},
	    {"wrong record type", reader_of<Source>(), "[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
	    {"string for a record", reader_of<Source>(), R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct Source at line 1 column 6"},
	    {"list for a record", reader_of<CellKey>(), R"({"rowId":[]})", "invalid type: sequence, expected a string at line 1 column 9"},
	    {"position on a later line", reader_of<Source>(), "{\n  \"title\": 5\n}",
	     "invalid type: integer `5`, expected a string at line 2 column 12"},
	    {"bad skipped value", reader_of<Source>(), R"({"x":[1,],"title":"t","url":"u"})", "expected value at line 1 column 9"},
	    {"control character", reader_of<Source>(), "{\"title\":\"a\x01\"}",
	     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
	    {"leading zero", reader_of<Cell>(), kCellHead + R"("attempts":01})",
	     "invalid number at line 1 column " + std::to_string(kCellHead.size() + 13)},
	    {"state of another type", reader_of<Cell>(), "{" + kKey + R"(,"state":5})",
	     "expected value at line 1 column " + std::to_string(kKey.size() + 11)},
	    {"boolean for text", reader_of<CellKey>(), R"({"rowId":"r","enrichmentId":true})",
	     "invalid type: boolean `true`, expected a string at line 1 column 32"},
	};
	// EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
	for (const RefusalCase& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.label << ": " << c.text;
}

TEST(RecordReaders, ArrayFormTakesFieldsInOrderAndTrailingDefaults) {
	auto source = from_json<Source>(R"(["t","u"])");
	// The streamed part of an assertion is evaluated only when it fails, so error() is not called
	// on a successful read.
	ASSERT_TRUE(source) << source.error().text();
	EXPECT_EQ(source->title, "t");
	EXPECT_EQ(source->url, "u");
	// One element fills the first field, webSearch, and the others keep their defaults.
	auto options = from_json<EnrichmentOptions>("[true]");
	ASSERT_TRUE(options) << options.error().text();
	EXPECT_TRUE(options->web_search);
	EXPECT_TRUE(options->choices.empty());
	// Five values are given where a cell has eleven. The refusal speaks of length 6, so that
	// number is not simply the count of elements read; its column, 29, is the closing bracket.
	auto cell = from_json<Cell>(R"([["r","e"],"running",1,2,"f"])");
	ASSERT_FALSE(cell);
	EXPECT_EQ(cell.error().text(), "invalid length 6, expected struct Cell with 11 elements at line 1 column 29");
}

TEST(RecordReaders, UnknownKeysAreSkippedWhateverTheyHold) {
	// White space before and after the object is accepted too, unlike the stray "x" among the
	// refusals.
	auto key = from_json<CellKey>(R"( {"extra":{"a":[1,{"b":null}],"c":-2.5e3},"rowId":"r","enrichmentId":"e"} )");
	ASSERT_TRUE(key) << key.error().text();
	EXPECT_EQ(*key, (CellKey{"r", "e"}));
}

// A state may also come as an object whose one key is the name and whose value is null; the
// refusal table shows that 1 in place of null is turned down.
TEST(RecordReaders, EnumerationObjectForm) {
	auto cell = from_json<Cell>("{" + kKey + R"(,"state":{"running":null},"generation":0,"definitionRevision":0,)"
	                                         R"("fingerprint":"","attempts":0,"applied":false})");
	ASSERT_TRUE(cell) << cell.error().text();
	EXPECT_EQ(cell->state, CellState::Running);
}

// Inside free-form values the later member wins at both levels: "a":1 gives way to the object, and
// in it 2 gives way to 3. A repeated field of the record itself is refused instead.
TEST(RecordReaders, MapKeysRepeatedKeepTheLaterMember) {
	auto cell = from_json<Cell>(kCellHead + R"("inputSnapshot":{"a":1,"a":{"x":2,"x":3}},"attempts":0,"applied":false})");
	ASSERT_TRUE(cell) << cell.error().text();
	EXPECT_EQ(to_compact_json(cell->input_snapshot.at("a")), R"({"x":3})");
}

// 18446744073709551615 is 2^64 - 1 and stays an integer; one more no longer fits 64 bits and
// becomes a double. -0 turns into -0.0 because an integer has no negative zero, and 1e2 is a float
// even though it is whole.
TEST(RecordReaders, JsonValuesKeepIntegerAndFloatForms) {
	auto cell = from_json<Cell>(kCellHead +
	                            R"("value":[1,-2,2.0,-0,18446744073709551615,18446744073709551616,1e2],"attempts":0,"applied":false})");
	ASSERT_TRUE(cell) << cell.error().text();
	EXPECT_EQ(to_compact_json(*cell->value), "[1,-2,2.0,-0.0,18446744073709551615,1.8446744073709552e+19,100.0]");
}

// Gives depth opening brackets and as many closing ones: nested(3) is [[[]]].
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RecordReaders, NestingStopsAtTheRecursionLimit) {
	// The record's own object is the first level.
	auto deepest = from_json<Cell>(kCellHead + R"("value":)" + nested(126) + R"(,"attempts":0,"applied":false})");
	EXPECT_TRUE(deepest) << deepest.error().text();
	std::string head = kCellHead + R"("value":)";
	// One array more makes 128 levels. The refusal falls on the 127th bracket after head, which
	// gives the column head.size() + 127.
	auto too_deep = from_json<Cell>(head + nested(127) + R"(,"attempts":0,"applied":false})");
	ASSERT_FALSE(too_deep);
	EXPECT_EQ(too_deep.error().text(),
	          "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
	// Skipped values are only checked for syntax.
	auto skipped = from_json<Source>(R"({"deep":)" + nested(300) + R"(,"title":"t","url":"u"})");
	EXPECT_TRUE(skipped) << skipped.error().text();
}

// A parsed value no longer knows its place in a text, so the messages match those of the text
// readers but end without line and column.
TEST(RecordReaders, ParsedValuesGiveTheSameRefusalsWithoutPosition) {
	auto read = from_value<CellKey>(Json{{"rowId", 1}, {"enrichmentId", "e"}});
	ASSERT_FALSE(read);
	EXPECT_EQ(read.error().text(), "invalid type: integer `1`, expected a string");
	// With nothing present, the first field in declared order is the one reported.
	auto missing = from_value<Definition>(Json::object());
	ASSERT_FALSE(missing);
	EXPECT_EQ(missing.error().text(), "missing field `id`");
	auto keys = from_value<std::vector<CellKey>>(Json::parse(R"([{"rowId":"r","enrichmentId":"e"}])"));
	ASSERT_TRUE(keys) << keys.error().text();
	EXPECT_EQ(keys->size(), 1u);
	EXPECT_FALSE(from_value<std::vector<CellKey>>(Json(nullptr)));
}

TEST(RecordReaders, EscapesAndSurrogatePairsDecode) {
	auto source = from_json<Source>(R"({"title":"\u00e9\ud83d\ude00\n\/","url":"u"})");
	ASSERT_TRUE(source) << source.error().text();
	EXPECT_EQ(source->title, "\xc3\xa9\xf0\x9f\x98\x80\n/");
	// Half of a pair is refused, and so is the raw byte 0xff, which cannot occur in UTF-8.
	EXPECT_FALSE(from_json<Source>(R"({"title":"\ud83d","url":"u"})"));
	EXPECT_FALSE(from_json<Source>("{\"title\":\"\xff\",\"url\":\"u\"}"));
}

} // namespace
} // namespace murvanto::enrichment

namespace murvanto::enrichment {
namespace {

// Every cut of a valid body, and every single-byte change, is either read or
// refused with a positioned message; nothing else happens.
TEST(RecordReaders, DamagedBodiesAreRefusedWithAPosition) {
	// Filled so that the body holds lists, a map, a number, an escaped quote and an escaped
	// newline, giving the damage below varied places to land. The newline is escaped, so the body
	// stays on one line.
	Job job;
	job.plan.id = "run-1";
	job.plan.cells = {CellKey{"ds:0", "e"}, CellKey{"ds:1", "e"}};
	job.plan.definition_revisions = {{"e", 3}};
	job.plan.missing_inputs = {"ds:1: falta \"x\""};
	job.state = JobState::Paused;
	job.error = "motivo\n";
	const std::string body = to_json(job);
	// Stops before the full length, so the last brace is missing from each cut and none can be
	// valid. Cut 0 is the empty text, refused at column 0.
	for (size_t cut = 0; cut < body.size(); ++cut) {
		auto read = from_json<Job>(std::string_view(body).substr(0, cut));
		ASSERT_FALSE(read) << cut;
		EXPECT_NE(read.error().text().find(" at line 1 column "), std::string::npos) << read.error().text();
	}
	const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'n', ' ', '\x01', '\xff'};
	for (size_t position = 0; position < body.size(); ++position) {
		for (char replacement : replacements) {
			std::string damaged = body;
			damaged[position] = replacement;
			auto read = from_json<Job>(damaged);
			// A change can leave a valid body, for instance a "-" inside the plan's id, or a
			// replacement equal to the byte it replaces. Success is therefore no failure here;
			// only a refusal is inspected.
			if (!read) {
				EXPECT_NE(read.error().text().find(" at line "), std::string::npos) << damaged;
			}
		}
	}
}

} // namespace
} // namespace murvanto::enrichment
