// Which provider, model, output kind and options fit together.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "enrichment/records/advanced_types.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {
namespace {

constexpr const char* kFits = "";
constexpr const char* kChoice = "Brisq Choice necesita una salida categórica y entre 2 y 255 opciones.";
constexpr const char* kScore = "Brisq Score necesita una salida numérica y entre 2 y 10 niveles descritos.";
constexpr const char* kTarq = "Brisq Tarq devuelve probabilidad o sí/no.";
// Both ends, 0 and 1, are accepted. NaN must get this message too, though neither "below 0" nor
// "above 1" holds for it, so a check written as those two comparisons would let it pass.
constexpr const char* kThreshold = "El umbral debe estar entre 0 y 1.";
constexpr const char* kNoQuestion = "Configura Choice, Score o Tarq para usar Brisq.";
constexpr const char* kBrisqWeb = "Brisq evalúa tus columnas. Para buscar en la web, elige Gemini.";
constexpr const char* kGeminiWeb = "Para la búsqueda web de Murvanto, usa Gemini 3, por ejemplo gemini-3.8-flash.";
constexpr const char* kProvider = "Proveedor no compatible. Elige Gemini o Brisq.";

// Base definition that the rows alter. An empty question leaves question_type unset, which keeps a
// missing question apart from an unknown one such as "Choice" with a capital. Rows about gemini
// overwrite provider and model afterwards.
Definition brisq(std::string question, std::string kind) {
	Definition d;
	d.id = "e";
	d.provider = "brisq";
	d.model = "brisq-latest";
	d.output_kind = std::move(kind);
	if (!question.empty()) d.options.question_type = std::move(question);
	return d;
}

// Labels run c0, c1 and so on. As they differ, the map ends with exactly count entries, which the
// boundary rows at 1, 2, 255 and 256 rely on.
std::map<std::string, std::string> choices(size_t count) {
	std::map<std::string, std::string> out;
	for (size_t idx = 0; idx < count; ++idx) out["c" + std::to_string(idx)] = "";
	return out;
}

// make is a function, so a definition is built when its row is reached and a row may change
// several fields. expected is the exact message, so rewording a refusal means changing the
// constants above as well.
struct Case {
	const char* label;
	std::function<Definition()> make;
	const char* expected;
};

// Where two rules are broken the order of the checks shows: "tarq text before threshold" has a
// text output and a threshold of 1.5, and expects the message about the output.
TEST(ValidateOptions, RulesByProviderAndQuestionType) {
	const Case cases[] = {
	    {"provider in capitals", [] { auto d = brisq("", "text"); d.provider = "Gemini"; return d; }, kProvider},
	    {"unknown provider", [] { auto d = brisq("", "text"); d.provider = "openai"; return d; }, kProvider},
	    {"choice with two", [] { auto d = brisq("choice", "categorical"); d.options.choices = choices(2); return d; }, kFits},
	    {"choice with 255", [] { auto d = brisq("choice", "categorical"); d.options.choices = choices(255); return d; }, kFits},
	    {"choice with 256", [] { auto d = brisq("choice", "categorical"); d.options.choices = choices(256); return d; }, kChoice},
	    {"choice with one", [] { auto d = brisq("choice", "categorical"); d.options.choices = choices(1); return d; }, kChoice},
	    {"choice blank label", [] {
		     // Two entries satisfy the count, so the refusal can come only from the label made of
		     // three spaces.
		     auto d = brisq("choice", "categorical");
		     d.options.choices = {{"a", ""}, {"   ", ""}};
		     return d;
	     }, kChoice},
	    {"choice not categorical", [] { auto d = brisq("choice", "text"); d.options.choices = choices(3); return d; }, kChoice},
	    {"choice with levels and threshold", [] {
		     // Levels and a threshold play no part in a choice question: 7 lies outside 0 to 1 and
		     // the definition still fits.
		     auto d = brisq("choice", "categorical");
		     d.options.choices = choices(2);
		     d.options.levels = {""};
		     d.options.threshold = 7;
		     return d;
	     }, kFits},
	    {"score with ten", [] { auto d = brisq("score", "numeric"); d.options.levels = std::vector<std::string>(10, "x"); return d; }, kFits},
	    {"score with eleven", [] { auto d = brisq("score", "numeric"); d.options.levels = std::vector<std::string>(11, "x"); return d; }, kScore},
	    {"score categorical", [] { auto d = brisq("score", "categorical"); d.options.levels = {"a", "b"}; return d; }, kScore},
	    {"score blank level", [] { auto d = brisq("score", "numeric"); d.options.levels = {"a", "\xc2\xa0"}; return d; }, kScore},
	    {"tarq boolean no threshold", [] { return brisq("tarq", "boolean"); }, kFits},
	    {"tarq threshold 0", [] { auto d = brisq("tarq", "boolean"); d.options.threshold = 0.0; return d; }, kFits},
	    {"tarq threshold 1", [] { auto d = brisq("tarq", "numeric"); d.options.threshold = 1.0; return d; }, kFits},
	    {"tarq threshold 1.5", [] { auto d = brisq("tarq", "boolean"); d.options.threshold = 1.5; return d; }, kThreshold},
	    {"tarq threshold NaN", [] { auto d = brisq("tarq", "boolean"); d.options.threshold = std::nan(""); return d; }, kThreshold},
	    {"tarq text before threshold", [] { auto d = brisq("tarq", "text"); d.options.threshold = 1.5; return d; }, kTarq},
	    {"brisq web search", [] { auto d = brisq("tarq", "boolean"); d.options.web_search = true; return d; }, kBrisqWeb},
	    {"brisq no question", [] { return brisq("", "numeric"); }, kNoQuestion},
	    {"brisq other question", [] { return brisq("Choice", "categorical"); }, kNoQuestion},
	    {"gemini web search 3", [] {
		     // Differs from the next row in the model alone, so the pair isolates the rule on
		     // model names for web search.
		     auto d = brisq("", "text");
		     d.provider = "gemini";
		     d.model = "gemini-3.8-flash";
		     d.options.web_search = true;
		     return d;
	     }, kFits},
	    {"gemini web search 2", [] {
		     auto d = brisq("", "text");
		     d.provider = "gemini";
		     d.model = "gemini-2.5-flash";
		     d.options.web_search = true;
		     return d;
	     }, kGeminiWeb},
	    {"gemini any model without search", [] {
		     // The same question with a text output and no levels would be refused for brisq; for
		     // gemini the question type is not checked, nor is the model while web search is off.
		     auto d = brisq("score", "text");
		     d.provider = "gemini";
		     d.model = "x";
		     return d;
	     }, kFits},
	};
	for (const Case& c : cases) {
		Status status = validate_options(c.make());
		// A status that holds has no error to read, so success is mapped to a default string
		// before the comparison.
		EXPECT_EQ(status ? std::string() : status.error().text(), c.expected) << c.label;
	}
}

TEST(EnrichmentOptions, DefaultAndBlankLabels) {
	EnrichmentOptions options;
	EXPECT_TRUE(options.is_default());
	options.levels = {"x"};
	EXPECT_FALSE(options.is_default());
	EnrichmentOptions labels;
	// The no-break space is two bytes in UTF-8, so a test for ASCII white space alone would not
	// find this label blank.
	labels.choices = {{"\xc2\xa0", "no-break space"}};
	EXPECT_TRUE(labels.has_blank_choice_label());
	// White space around a visible character does not make a label blank.
	labels.choices = {{" a ", ""}, {"b", ""}};
	EXPECT_FALSE(labels.has_blank_choice_label());
}

} // namespace
} // namespace murvanto::enrichment
