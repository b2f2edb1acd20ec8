/*
 * Pins the table of output kinds from both sides: output_schema gives the JSON schema for a kind,
 * and validate_output decides whether a value fits it. Both refuse a kind outside the table, each
 * with its own message.
 */
#include <gtest/gtest.h>

#include "enrichment/provider/output_kind.hpp"

namespace murvanto::enrichment::provider {
namespace {

TEST(OutputSchema, EachKindHasItsSchema) {
	// Schemas are compared as compact text, so the key order matters: "format" and "items" come
	// before "type".
	const std::pair<const char*, const char*> cases[] = {
	    {"text", R"({"type":"string"})"},
	    {"date", R"({"format":"date","type":"string"})"},
	    {"multivalued", R"({"items":{"type":"string"},"type":"array"})"},
	    {"categorical", R"({"type":"string"})"},
	    {"numeric", R"({"type":"number"})"},
	    {"boolean", R"({"type":"boolean"})"},
	};
	for (const auto& [kind, schema] : cases) {
		auto got = output_schema(kind);
		ASSERT_TRUE(got) << kind;
		EXPECT_EQ(to_compact_json(*got), schema) << kind;
	}
}

TEST(OutputSchema, UnlistedKindIsRefused) {
	auto got = output_schema("integer");
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), "Tipo de salida desconocido: integer");
}

TEST(ValidateOutput, ValuesByKind) {
	struct Case {
		const char* kind;
		const char* value;
		bool accepted;
	};
	// Dates need exactly ten characters, which refuses "2024-1-05" and the form with a time.
	// Within that width a sign is tolerated, so "+999-01-01" reads as year 999 and "2024-+5-01" as
	// month 5, but year 0 is refused. Days follow the Gregorian calendar: 1900 is divisible by 100
	// but not by 400 and has no 29 February, while 2000 has one.
	const Case cases[] = {
	    {"text", R"("a")", true},          {"text", "1", false},
	    {"categorical", R"("a")", true},   {"numeric", "1.5", true},
	    {"numeric", R"("1")", false},      {"boolean", "true", true},
	    {"boolean", "0", false},           {"multivalued", R"(["a","b"])", true},
	    {"multivalued", "[]", true},       {"multivalued", R"(["a",1])", false},
	    {"date", R"("2024-02-29")", true}, {"date", R"("2023-02-29")", false},
	    {"date", R"("2024-13-01")", false}, {"date", R"("0000-01-01")", false},
	    {"date", R"("2024-1-05")", false}, {"date", R"("2024-01-05T10:00")", false},
	    {"date", R"("+999-01-01")", true}, {"date", R"("2024-+5-01")", true},
	    {"date", R"("1900-02-29")", false}, {"date", R"("2000-02-29")", true},
	    {"date", R"("2024-04-31")", false}, {"date", R"("2024-04-30")", true},
	    {"date", "20240101", false},       {"integer", "1", false},
	};
	for (const Case& c : cases) {
		auto got = validate_output(c.kind, Json::parse(c.value));
		EXPECT_EQ(got.has_value(), c.accepted) << c.kind << " " << c.value;
		if (!got) {
			EXPECT_EQ(got.error().text(), std::string("La respuesta no cumple el tipo ") + c.kind);
		}
	}
}

} // namespace
} // namespace murvanto::enrichment::provider
