// One record description read from both inputs and written back.
#include "common/json/record.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace murvanto::json {
namespace {

Json parse(const char* text) { return Json::parse(text); }

// A six-member record like the page request: two required texts, a list, a
// nullable text, two required counts and a defaulted flag.
struct Page {
	std::string dataset_id;
	std::vector<std::string> columns;
	std::optional<std::string> note;
	std::uint64_t offset = 0;
	std::uint32_t limit = 0;
	bool desc = false;
};

// The order of the calls matters: it is the order of the array form, of the names listed for an
// unknown key and of the search for a missing member.
Record<Page> page_record(bool refuse_unknown) {
	return Record<Page>("struct PageRequest", {.refuse_unknown = refuse_unknown})
	    .required("datasetId", &Page::dataset_id, text())
	    .required("columns", &Page::columns, list_of(text()))
	    .nullable("note", &Page::note, text())
	    .required("offset", &Page::offset, u64())
	    .required("limit", &Page::limit, u32())
	    .defaulted("desc", &Page::desc, flag());
}

// Both variants are statics because codec() captures a pointer to its record; a codec made from a
// temporary would be left pointing at a destroyed object.
const Record<Page>& page(bool refuse_unknown) {
	static const auto open = page_record(false);
	static const auto closed = page_record(true);
	return refuse_unknown ? closed : open;
}

// Reads values that are already parsed, so the refusals carry no line or column. When several
// members are missing, as in `{"columns":["a"],"offset":0}`, the first in field order is named:
// `datasetId`, not `limit`.
TEST(Records, ObjectAndArrayFormsOfAParsedValue) {
	struct Case {
		const char* json;
		bool refuse_unknown;
		// An empty text marks success, which the loop tests by looking at the first character.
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
	    // The first failing member in key byte order is named.
	    {R"({"offset":"x","datasetId":"ds","columns":3,"limit":10})", false,
	     "invalid type: integer `3`, expected a sequence"},
	    {R"(["ds",["a"],null,0,10])", false, ""},
	    {R"(["ds",["a"],null,0,10,true])", false, ""},
	    {R"(["ds",["a"],null,0])", false, "invalid length 4, expected struct PageRequest with 6 elements"},
	    {R"(["ds",["a"],null,0,10,true,1])", false, "invalid length 7, expected fewer elements in array"},
	    {R"("ds")", false, "invalid type: string \"ds\", expected struct PageRequest"},
	    {R"(null)", false, "invalid type: null, expected struct PageRequest"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		auto read = decode(parse(c.json), page(c.refuse_unknown).codec());
		if (*c.expected == '\0') {
			ASSERT_TRUE(read.has_value()) << read.error().text();
			// These two checks hold for each successful row, so a new one needs the id "ds" and
			// the limit 10.
			EXPECT_EQ(read->dataset_id, "ds");
			EXPECT_EQ(read->limit, 10u);
		} else {
			ASSERT_FALSE(read.has_value());
			EXPECT_EQ(read.error().text(), c.expected);
		}
	}
	// Uses the closed record to show that an explicit null for `note` is a known key with nothing
	// in it, not an unknown one.
	auto read = decode(parse(R"({"datasetId":"ds","columns":[],"note":null,"offset":3,"limit":4})"), page(true).codec());
	ASSERT_TRUE(read);
	EXPECT_FALSE(read->note.has_value()); // null means not given
	EXPECT_FALSE(read->desc);             // absent takes the default
	// Without members there are no names to list, so the refusal has its own wording.
	static const Record<Page> empty("struct Empty", {.refuse_unknown = true});
	EXPECT_EQ(decode(parse("{\"a\":1}"), empty.codec()).error().text(), "unknown field `a`, there are no fields");
}

// The same record read straight from text. Differences from the parsed form show here: a repeated
// key can still be seen, and surplus array elements are refused as trailing characters instead of
// by length.
TEST(Records, TextKeepsItsOrderAndPlacesTheRefusal) {
	struct Case {
		const char* text;
		const char* expected;
	};
	const Case cases[] = {
	    {R"({"datasetId":"ds","columns":["a"],"offset":0,"limit":10})", ""},
	    {R"({"datasetId":"ds","columns":["a"],"offset":0})", "missing field `limit` at line 1 column 45"},
	    // In text the first failing member in text order is named.
	    {R"({"offset":"x","columns":3})", "invalid type: string \"x\", expected u64 at line 1 column 13"},
	    {R"({"datasetId":"ds","datasetId":"ds"})", "duplicate field `datasetId` at line 1 column 29"},
	    {R"(["ds",["a"],null,0])", "invalid length 4, expected struct PageRequest with 6 elements at line 1 column 19"},
	    {R"(["ds",["a"],null,0,10,true,1])", "trailing characters at line 1 column 28"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.text);
		// The open record is used, so none of these refusals can come from an unknown key.
		auto read = decode_text(c.text, page(false).codec());
		if (*c.expected == '\0') {
			ASSERT_TRUE(read.has_value()) << read.error().text();
		} else {
			ASSERT_FALSE(read.has_value());
			EXPECT_EQ(read.error().text(), c.expected);
		}
	}
}

struct Bounds {
	std::optional<double> min;
	std::optional<std::string> label;
	std::vector<std::string> tags;
	std::optional<std::uint64_t> count;
	// Needed to compare a value with the one read back from its written form.
	bool operator==(const Bounds&) const = default;
};

// Each row is written, compared as text and read back, so the writer and the reader are held to
// the same presence rules.
TEST(Records, WriterFollowsThePresenceRules) {
	static const auto bounds = Record<Bounds>("struct Bounds")
	                               .omittable("min", &Bounds::min, f64())
	                               .nullable("label", &Bounds::label, text())
	                               .defaulted_omitted("tags", &Bounds::tags, list_of(text()))
	                               .nullable("count", &Bounds::count, u64());
	struct Case {
		Bounds value;
		const char* json;
	};
	// In the first row all members are fresh: `min` and `tags` are left out, while `label` and
	// `count` are written as null. The last row shows that a set `min` is written even when the
	// rest stays empty.
	const Case cases[] = {
	    {{}, R"({"label":null,"count":null})"},
	    {{1.5, "x", {"a"}, 3}, R"({"min":1.5,"label":"x","tags":["a"],"count":3})"},
	    {{2.0, std::nullopt, {}, std::nullopt}, R"({"min":2.0,"label":null,"count":null})"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(encode(c.value, bounds.codec()), c.json);
		// Left-out members survive the round trip because the reader leaves them at their initial
		// value, which is what the writer left out.
		auto back = decode_text(c.json, bounds.codec());
		ASSERT_TRUE(back) << back.error().text();
		EXPECT_EQ(*back, c.value);
	}
	// A NaN is still a value, so `min` is not omitted, but its number is written as null. Reading
	// that back would give an empty `min`, which is why this case stands outside the round trip.
	EXPECT_EQ(encode(Bounds{std::numeric_limits<double>::quiet_NaN()}, bounds.codec()),
	          R"({"min":null,"label":null,"count":null})");
}

struct Range {
	std::string column;
	std::optional<double> min;
	bool operator==(const Range&) const = default;
};
struct Terms {
	std::string column;
	std::vector<std::string> terms;
	bool operator==(const Terms&) const = default;
};
using Filter = std::variant<Range, Terms>;

// The record descriptions must be statics like the codec, since tagged keeps references to them.
const Codec<Filter>& filter_codec() {
	static const auto range = Record<Range>("struct variant Filter::Range")
	                              .required("column", &Range::column, text())
	                              .omittable("min", &Range::min, f64());
	static const auto terms = Record<Terms>("struct variant Filter::Terms")
	                              .required("column", &Terms::column, text())
	                              .required("terms", &Terms::terms, list_of(text()));
	// The names, the records and the alternatives of Filter are matched by position: "range" is
	// index 0 and so belongs to Range. Changing the order of one means changing all three.
	static const auto codec = tagged(TaggedShape{"Filter", "kind", {"range", "terms"}}, range, terms);
	return codec;
}

TEST(Records, TaggedUnionsTagAnywhereArraysAndFailures) {
	struct Case {
		const char* json;
		// For a refused row this holds the message instead, and the loop compares whichever
		// applies.
		const char* expected; // the written form when read
	};
	const Case cases[] = {
	    {R"({"column":"c","kind":"terms","terms":[]})", R"({"kind":"terms","column":"c","terms":[]})"},
	    {R"(["range","c",null])", R"({"kind":"range","column":"c"})"},
	    {R"(["range","c",2])", R"({"kind":"range","column":"c","min":2.0})"},
	    {R"({"column":"c"})", "missing field `kind`"},
	    {R"({"kind":"between"})", "unknown variant `between`, expected `range` or `terms`"},
	    {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
	    {R"([])", "invalid length 0, expected tag of an internally tagged enum Filter"},
	    {R"("terms")", "invalid type: string \"terms\", expected internally tagged enum Filter"},
	    // A variant's record counts its own members.
	    {R"(["terms","c"])", "invalid length 1, expected struct variant Filter::Terms with 2 elements"},
	    {R"({"kind":"terms","column":"c"})", "missing field `terms`"},
	};
	// A row that reads is written again, which shows the normal form: the tag first, then the
	// members in field order, with an empty `min` left out even if the input said null.
	for (const auto& c : cases) {
		SCOPED_TRACE(c.json);
		auto read = decode(parse(c.json), filter_codec());
		EXPECT_EQ(read ? encode(*read, filter_codec()) : read.error().text(), c.expected);
	}
	// A union is first read whole and only then handed to the variant's record, so the refusal is
	// placed at the end of the object, column 28, and not at the `1` in column 26.
	auto text = decode_text(R"({"kind":"terms","terms":[1]})", filter_codec());
	ASSERT_FALSE(text);
	EXPECT_EQ(text.error().text(), "invalid type: integer `1`, expected a string at line 1 column 28");
}

} // namespace
} // namespace murvanto::json
