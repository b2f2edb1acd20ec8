#include "app/wire/wire.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace murvanto::app::wire {
namespace {

Json parse(const char* text) { return Json::parse(text); }

template <class T>
std::string outcome(const Decoded<T>& decoded) {
	if (!decoded) return "error: " + decoded.error();
	if constexpr (std::is_same_v<T, std::string>) {
		return *decoded;
	} else {
		return std::to_string(*decoded);
	}
}

TEST(WireScalars, CountsRealsFlagsAndTexts) {
	struct Case {
		const char* json;
		const char* u64;
		const char* u32;
		const char* f64;
	};
	const Case cases[] = {
	    {"0", "0", "0", "0.000000"},
	    {"4294967295", "4294967295", "4294967295", "4294967295.000000"},
	    {"4294967296", "4294967296", "error: invalid value: integer `4294967296`, expected u32", "4294967296.000000"},
	    {"18446744073709551615", "18446744073709551615",
	     "error: invalid value: integer `18446744073709551615`, expected u32", "18446744073709551616.000000"},
	    {"-1", "error: invalid value: integer `-1`, expected u64", "error: invalid value: integer `-1`, expected u32",
	     "-1.000000"},
	    {"100.0", "error: invalid type: floating point `100.0`, expected u64",
	     "error: invalid type: floating point `100.0`, expected u32", "100.000000"},
	    {"1e2", "error: invalid type: floating point `100.0`, expected u64",
	     "error: invalid type: floating point `100.0`, expected u32", "100.000000"},
	    {"2.5", "error: invalid type: floating point `2.5`, expected u64",
	     "error: invalid type: floating point `2.5`, expected u32", "2.500000"},
	    {"\"7\"", "error: invalid type: string \"7\", expected u64", "error: invalid type: string \"7\", expected u32",
	     "error: invalid type: string \"7\", expected f64"},
	    {"null", "error: invalid type: null, expected u64", "error: invalid type: null, expected u32",
	     "error: invalid type: null, expected f64"},
	    {"true", "error: invalid type: boolean `true`, expected u64", "error: invalid type: boolean `true`, expected u32",
	     "error: invalid type: boolean `true`, expected f64"},
	    {"[1]", "error: invalid type: sequence, expected u64", "error: invalid type: sequence, expected u32",
	     "error: invalid type: sequence, expected f64"},
	    {"{}", "error: invalid type: map, expected u64", "error: invalid type: map, expected u32",
	     "error: invalid type: map, expected f64"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		auto value = parse(c.json);
		EXPECT_EQ(outcome(read_u64(value)), c.u64);
		EXPECT_EQ(outcome(read_u32(value)), c.u32);
		EXPECT_EQ(outcome(read_f64(value)), c.f64);
	}
	EXPECT_EQ(outcome(read_text(parse("\"día\""))), "día");
	EXPECT_EQ(outcome(read_text(parse("5"))), "error: invalid type: integer `5`, expected a string");
	EXPECT_EQ(*read_flag(parse("false")), false);
	EXPECT_EQ(read_flag(parse("0")).error(), "invalid type: integer `0`, expected a boolean");
	// A count above the 64-bit range is read as a real by the parser.
	EXPECT_EQ(read_u64(parse("18446744073709551616")).error(),
	          "invalid type: floating point `1.8446744073709552e+19`, expected u64");
}

TEST(WireEnums, NamesAndOneKeyObjects) {
	constexpr std::array<std::string_view, 2> two = {"csv", "parquet"};
	constexpr std::array<std::string_view, 3> three = {"any", "all", "none"};
	constexpr std::array<std::string_view, 1> one = {"only"};
	EXPECT_EQ(*read_enum(parse("\"parquet\""), two), 1u);
	EXPECT_EQ(*read_enum(parse("{\"csv\":null}"), two), 0u);
	EXPECT_EQ(read_enum(parse("\"CSV\""), two).error(), "unknown variant `CSV`, expected `csv` or `parquet`");
	EXPECT_EQ(read_enum(parse("\"x\""), three).error(), "unknown variant `x`, expected one of `any`, `all`, `none`");
	EXPECT_EQ(read_enum(parse("\"x\""), one).error(), "unknown variant `x`, expected `only`");
	EXPECT_EQ(read_enum(parse("{}"), two).error(), "invalid value: map, expected map with a single key");
	EXPECT_EQ(read_enum(parse("{\"csv\":null,\"parquet\":null}"), two).error(),
	          "invalid value: map, expected map with a single key");
	EXPECT_EQ(read_enum(parse("{\"csv\":1}"), two).error(), "invalid type: integer `1`, expected unit variant");
	EXPECT_EQ(read_enum(parse("3"), two).error(), "invalid type: integer `3`, expected string or map");
}

// A six-member record like the page request: two required texts, a list, a
// defaulted count and two required counts.
struct Page {
	std::string dataset_id;
	std::vector<std::string> columns;
	std::optional<std::string> note;
	std::uint64_t offset = 0;
	std::uint32_t limit = 0;
	bool desc = false;
};

RecordReader<Page> page_reader(bool refuse_unknown) {
	return RecordReader<Page>("struct PageRequest", refuse_unknown)
	    .required("datasetId", &Page::dataset_id, read_text)
	    .required("columns", &Page::columns, [](const Json& v) { return read_list<std::string>(v, read_text); })
	    .optional("note", &Page::note, read_text)
	    .required("offset", &Page::offset, read_u64)
	    .required("limit", &Page::limit, read_u32)
	    .defaulted("desc", &Page::desc, read_flag);
}

Decoded<Page> read_page(const Json& value, bool refuse_unknown) {
	static const auto open = page_reader(false);
	static const auto closed = page_reader(true);
	return (refuse_unknown ? closed : open).read(value);
}

TEST(WireRecords, ObjectAndArrayForms) {
	struct Case {
		const char* json;
		bool refuse_unknown;
		const char* expected; // "" for success
	};
	const Case cases[] = {
	    {R"({"datasetId":"ds","columns":["a"],"offset":0,"limit":10})", false, ""},
	    {R"({"datasetId":"ds","columns":["a"],"offset":0,"limit":10,"extra":1})", false, ""},
	    {R"({"datasetId":"ds","columns":["a"],"offset":0,"limit":10,"extra":1})", true,
	     "unknown field `extra`, expected one of `datasetId`, `columns`, `note`, `offset`, `limit`, `desc`"},
	    {R"({"datasetId":"ds","columns":["a"],"offset":0})", false, "missing field `limit`"},
	    {R"({"columns":["a"],"offset":0})", false, "missing field `datasetId`"},
	    {R"({"datasetId":"ds","columns":["a"],"offset":-1,"limit":10})", false,
	     "invalid value: integer `-1`, expected u64"},
	    {R"({"datasetId":"ds","columns":"a","offset":0,"limit":10})", false,
	     "invalid type: string \"a\", expected a sequence"},
	    {R"({"datasetId":"ds","columns":[1],"offset":0,"limit":10})", false,
	     "invalid type: integer `1`, expected a string"},
	    {R"({"datasetId":"ds","columns":[],"note":7,"offset":0,"limit":10})", false,
	     "invalid type: integer `7`, expected a string"},
	    {R"(["ds",["a"],null,0,10])", false, ""},
	    {R"(["ds",["a"],null,0,10,true])", false, ""},
	    {R"(["ds",["a"],null,0])", false, "invalid length 4, expected struct PageRequest with 6 elements"},
	    {R"(["ds",["a"],null,0,10,true,1])", false, "invalid length 7, expected fewer elements in array"},
	    {R"("ds")", false, "invalid type: string \"ds\", expected struct PageRequest"},
	    {R"(null)", false, "invalid type: null, expected struct PageRequest"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		auto page = read_page(parse(c.json), c.refuse_unknown);
		if (*c.expected == '\0') {
			ASSERT_TRUE(page.has_value()) << page.error();
			EXPECT_EQ(page->dataset_id, "ds");
			EXPECT_EQ(page->limit, 10u);
		} else {
			ASSERT_FALSE(page.has_value());
			EXPECT_EQ(page.error(), c.expected);
		}
	}
	auto page = read_page(parse(R"({"datasetId":"ds","columns":[],"note":null,"offset":3,"limit":4})"), true);
	ASSERT_TRUE(page);
	EXPECT_FALSE(page->note.has_value()); // null means not given
	EXPECT_FALSE(page->desc);             // absent takes the default
	EXPECT_EQ(read_record(parse("{\"a\":1}"), RecordShape{"struct Empty", {}, true}, nullptr).error(),
	          "unknown field `a`, there are no fields");
}

TEST(WireTaggedUnions, TagAnywhereArraysAndFailures) {
	TaggedUnionShape filter{"Filter", "kind", {"numeric", "date", "categorical", "multivalued", "text"}};
	auto tagged = read_tagged(parse(R"({"column":"c","kind":"text","terms":[]})"), filter);
	ASSERT_TRUE(tagged);
	EXPECT_EQ(tagged->variant, 4u);
	EXPECT_EQ(to_compact_json(tagged->rest), R"({"column":"c","terms":[]})");
	auto array = read_tagged(parse(R"(["date","c",null,null])"), filter);
	ASSERT_TRUE(array);
	EXPECT_EQ(array->variant, 1u);
	EXPECT_EQ(array->rest.size(), 3u);
	EXPECT_EQ(read_tagged(parse(R"({"column":"c"})"), filter).error(), "missing field `kind`");
	EXPECT_EQ(read_tagged(parse(R"({"kind":"range"})"), filter).error(),
	          "unknown variant `range`, expected one of `numeric`, `date`, `categorical`, `multivalued`, `text`");
	EXPECT_EQ(read_tagged(parse(R"({"kind":3})"), filter).error(),
	          "invalid type: integer `3`, expected variant identifier");
	EXPECT_EQ(read_tagged(parse("\"text\""), filter).error(),
	          "invalid type: string \"text\", expected internally tagged enum Filter");
	// A variant's record ignores names it lacks and counts its own members.
	RecordShape text_variant{"struct variant Filter::Text", {{"column"}, {"terms"}, {"mode"}, {"caseSensitive"}}};
	EXPECT_EQ(read_record(parse(R"(["c"])"), text_variant, [](std::size_t, const Json&) -> Decoded<void> { return {}; })
	              .error(),
	          "invalid length 1, expected struct variant Filter::Text with 4 elements");
}

TEST(WireArguments, TakingAndTheInvalidArgumentsMessage) {
	Json payload = parse(R"({"path":"/x","sheet":null,"requestId":5})");
	EXPECT_EQ((*take_required("list_sheets", "path", payload))->get<std::string>(), "/x");
	EXPECT_EQ(take_required("query_page", "request", Json::object()).error(),
	          "command query_page missing required key request");
	EXPECT_EQ(take_required("query_page", "request", Json::array()).error(),
	          "command query_page missing required key request");
	EXPECT_EQ(take_required("query_page", "request", Json::binary({1, 2})).error(),
	          "command query_page expected a value for key request but the IPC call used a bytes payload");
	EXPECT_EQ(*take_optional("open_dataset", "sheet", payload), nullptr);
	EXPECT_EQ(*take_optional("open_dataset", "missing", payload), nullptr);
	EXPECT_EQ(*take_optional("open_dataset", "sheet", Json(3)), nullptr);
	EXPECT_NE(*take_optional("open_dataset", "requestId", payload), nullptr);
	EXPECT_FALSE(take_optional("open_dataset", "sheet", Json::binary({})).has_value());
	EXPECT_EQ(invalid_args("request", "query_page", "missing field `limit`"),
	          "invalid args `request` for command `query_page`: missing field `limit`");
}

TEST(WireResults, CompactTextInFieldOrder) {
	OrderedJson record = OrderedJson::object();
	record["rows"] = OrderedJson::array();
	record["filteredCount"] = 3;
	record["datasetRevision"] = "r\n\x01é";
	record["ratio"] = std::numeric_limits<double>::quiet_NaN();
	record["share"] = 0.1;
	Json map = Json::object();
	map["b"] = 1;
	map["a"] = 2;
	record["map"] = OrderedJson(map);
	EXPECT_EQ(encode(record),
	          "{\"rows\":[],\"filteredCount\":3,\"datasetRevision\":\"r\\n\\u0001é\",\"ratio\":null,\"share\":0.1,"
	          "\"map\":{\"a\":2,\"b\":1}}");
}

} // namespace
} // namespace murvanto::app::wire
