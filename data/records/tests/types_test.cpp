#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "data/records/types.hpp"

namespace murvanto::data {
namespace {

// Each record written, then read back, must give the same record and text.
TEST(Types, ColumnsRoundTrip) {
	struct Case {
		Column column;
		const char* json;
	};
	const Case cases[] = {
	    {{"a", "A", "BIGINT", VariableKind::Numeric, std::nullopt}, R"({"id":"a","name":"A","dataType":"BIGINT","kind":"numeric"})"},
	    {{"q1", "Q 1", "VARCHAR", VariableKind::Categorical,
	      SpssColumn{std::nullopt, {{"2", "no"}, {"1", "yes"}}, {"9", "97..99"}, true}},
	     R"({"id":"q1","name":"Q 1","dataType":"VARCHAR","kind":"categorical","spss":{"label":null,"valueLabels":{"1":"yes","2":"no"},"missingValues":["9","97..99"],"categorical":true}})"},
	    {{"d", "d", "DATE", VariableKind::Date, SpssColumn{"Fecha", {}, {}, false}},
	     R"({"id":"d","name":"d","dataType":"DATE","kind":"date","spss":{"label":"Fecha","valueLabels":{},"missingValues":[],"categorical":false}})"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(to_json(c.column), c.json);
		auto back = from_json<Column>(c.json);
		ASSERT_TRUE(back) << back.error().message;
		EXPECT_EQ(*back, c.column);
	}
}

TEST(Types, FiltersRoundTrip) {
	struct Case {
		Filter filter;
		const char* json;
	};
	const Case cases[] = {
	    {NumericFilter{"x", 1.5, 3.0}, R"({"kind":"numeric","column":"x","min":1.5,"max":3.0})"},
	    {NumericFilter{"x", 3.0, std::nullopt}, R"({"kind":"numeric","column":"x","min":3.0})"},
	    {NumericFilter{"x", std::nullopt, std::nullopt}, R"({"kind":"numeric","column":"x"})"},
	    {DateFilter{"d", "2024-01-01", std::nullopt}, R"({"kind":"date","column":"d","start":"2024-01-01"})"},
	    {CategoricalFilter{"c", {"a", "b"}}, R"({"kind":"categorical","column":"c","selected":["a","b"]})"},
	    {CategoricalFilter{"c", {}}, R"({"kind":"categorical","column":"c","selected":[]})"},
	    {MultivaluedFilter{"m", {"x"}, true}, R"({"kind":"multivalued","column":"m","selected":["x"],"listEncoded":true})"},
	    {TextFilter{"t", {"foo", "bar"}, TextMode::All, true},
	     R"({"kind":"text","column":"t","terms":["foo","bar"],"mode":"all","caseSensitive":true})"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(to_json(c.filter), c.json);
		auto back = from_json<Filter>(c.json);
		ASSERT_TRUE(back) << back.error().message;
		EXPECT_EQ(*back, c.filter);
	}
}

TEST(Types, LenientReadingOfFilters) {
	struct Case {
		const char* json;
		Filter want;
	};
	const Case cases[] = {
	    {R"({"column":"x","min":3,"kind":"numeric"})", NumericFilter{"x", 3.0, std::nullopt}},
	    {R"({"kind":"numeric","column":"x","min":null,"max":-2})", NumericFilter{"x", std::nullopt, -2.0}},
	    {R"({"kind":"multivalued","column":"m","selected":["x"]})", MultivaluedFilter{"m", {"x"}, false}},
	    {R"({"kind":"categorical","column":"c","selected":["a"],"extra":{"deep":[1]}})", CategoricalFilter{"c", {"a"}}},
	    {R"(["text","t",["a"],"any",false])", TextFilter{"t", {"a"}, TextMode::Any, false}},
	};
	for (const auto& c : cases) {
		auto got = from_json<Filter>(c.json);
		ASSERT_TRUE(got) << c.json << ": " << got.error().message;
		EXPECT_EQ(*got, c.want) << c.json;
	}
}

TEST(Types, RefusedForms) {
	struct Case {
		const char* what;
		Result<bool> (*read)(const char*);
		const char* json;
		const char* message;
	};
	auto filter = [](const char* j) -> Result<bool> {
		auto r = from_json<Filter>(j);
		if (!r) return fail(r.error());
		return true;
	};
	auto column = [](const char* j) -> Result<bool> {
		auto r = from_json<Column>(j);
		if (!r) return fail(r.error());
		return true;
	};
	auto sort = [](const char* j) -> Result<bool> {
		auto r = from_json<SortRule>(j);
		if (!r) return fail(r.error());
		return true;
	};
	auto derived = [](const char* j) -> Result<bool> {
		auto r = from_json<DerivedDefinition>(j);
		if (!r) return fail(r.error());
		return true;
	};
	const Case cases[] = {
	    {"boolean filter", filter, R"({"kind":"boolean","column":"b"})",
	     "unknown variant `boolean`, expected one of `numeric`, `date`, `categorical`, `multivalued`, `text`"},
	    {"no kind", filter, R"({"column":"b"})", "missing field `kind`"},
	    {"text without mode", filter, R"({"kind":"text","column":"t","terms":[],"caseSensitive":true})", "missing field `mode`"},
	    {"text without case", filter, R"({"kind":"text","column":"t","terms":[],"mode":"any"})", "missing field `caseSensitive`"},
	    {"bad mode", filter, R"({"kind":"text","column":"t","terms":[],"mode":"ANY","caseSensitive":true})",
	     "unknown variant `ANY`, expected `any` or `all`"},
	    {"min as text", filter, R"({"kind":"numeric","column":"x","min":"1"})", "invalid type: string \"1\", expected f64"},
	    {"spss without labels", column,
	     R"({"id":"a","name":"a","dataType":"X","kind":"text","spss":{"label":null,"missingValues":[],"categorical":false}})",
	     "missing field `valueLabels`"},
	    {"bad kind", column, R"({"id":"a","name":"a","dataType":"X","kind":"Numeric"})",
	     "unknown variant `Numeric`, expected one of `numeric`, `date`, `boolean`, `categorical`, `multivalued`, `text`"},
	    {"duplicate key", column, R"({"id":"a","id":"b","name":"a","dataType":"X","kind":"text"})", "duplicate field `id`"},
	    {"short array", sort, R"(["a"])", "invalid length 1, expected struct SortRule with 2 elements"},
	    {"not a record", sort, R"("a")", "invalid type: string \"a\", expected struct SortRule"},
	    {"unknown derived key", derived, R"({"id":"a","name":"n","expression":"1","note":"x"})",
	     "unknown field `note`, expected one of `id`, `name`, `expression`"},
	};
	for (const auto& c : cases) {
		auto got = c.read(c.json);
		ASSERT_FALSE(got) << c.what;
		EXPECT_EQ(got.error().kind, ErrorKind::Json) << c.what;
		EXPECT_EQ(got.error().message, c.message) << c.what;
	}
}

TEST(Types, SortRulesAndDerivedDefinitions) {
	auto arr = from_json<SortRule>(R"(["price",true])");
	ASSERT_TRUE(arr);
	EXPECT_EQ(*arr, (SortRule{"price", true}));
	EXPECT_EQ(to_json(SortRule{"price", true}), R"({"id":"price","desc":true})");
	auto unknown = from_json<SortRule>(R"({"id":"a","desc":false,"future":1})");
	ASSERT_TRUE(unknown);
	DerivedDefinition d{"ratio", "Ratio", "a / b"};
	EXPECT_EQ(to_json(d), R"({"id":"ratio","name":"Ratio","expression":"a / b"})");
	EXPECT_EQ(*from_json<DerivedDefinition>(to_json(d)), d);
}

TEST(Types, DistributionsAndBins) {
	Distribution none{"x", VariableKind::Numeric, {}, false, std::nullopt};
	EXPECT_EQ(to_json(none), R"({"column":"x","kind":"numeric","bins":[],"truncated":false})");

	Distribution with{"c", VariableKind::Categorical, {}, true, ColumnStatistics{3, 1, 2, {}, {}, {}, {}, {}, {}}};
	Bin category;
	category.value = Json("a");
	category.background = 2;
	category.foreground = 1;
	category.r_background = 0.5;
	category.r_foreground = std::numeric_limits<double>::quiet_NaN();
	Bin empty;
	empty.value = Json(nullptr);
	Bin range;
	range.left = 0.0;
	range.right = 2.5;
	range.r_background = 1.0;
	with.bins = {category, empty, range};
	EXPECT_EQ(to_json(with),
	          R"({"column":"c","kind":"categorical","bins":[)"
	          R"({"value":"a","background":2,"foreground":1,"rBackground":0.5,"rForeground":null},)"
	          R"({"value":null,"background":0,"foreground":0,"rBackground":0.0,"rForeground":0.0},)"
	          R"({"left":0.0,"right":2.5,"background":0,"foreground":0,"rBackground":1.0,"rForeground":0.0}],)"
	          R"("truncated":true,"statistics":{"count":3,"missing":1,"distinct":2,"min":null,"p25":null,)"
	          R"("median":null,"mean":null,"p75":null,"max":null}})");
}

TEST(Types, RowsWriteValuesInKeyOrder) {
	Row row{"ds_1:7", {{"b", Json(2.0)}, {"a", Json(nullptr)}, {"c", Json("9007199254740993")}}};
	EXPECT_EQ(to_json(row), R"({"id":"ds_1:7","values":{"a":null,"b":2.0,"c":"9007199254740993"}})");
}

TEST(Types, DynamicValuesOrderKeysByBytes) {
	Column c{"a", "A", "BIGINT", VariableKind::Numeric, std::nullopt};
	EXPECT_EQ(to_compact_json(to_dynamic(c)), R"({"dataType":"BIGINT","id":"a","kind":"numeric","name":"A"})");
	auto list = list_from_json<Column>(R"([{"id":"a","name":"A","dataType":"BIGINT","kind":"numeric"},{"id":1}])");
	ASSERT_FALSE(list);
	EXPECT_EQ(list.error().message, "invalid type: integer `1`, expected a string");
}

} // namespace
} // namespace murvanto::data
