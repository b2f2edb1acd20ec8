/*
 * Decides whether a definition's provider, model, output kind and options fit together, and gives
 * small helpers on the options and on a provider's answer. validate_options branches on the
 * provider, then for Brisq on the question type, and returns at the first rule broken.
 */
#include "enrichment/records/advanced_types.hpp"

#include "common/text.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {

// The optional fields count as set once they hold a value, so a threshold of 0.0 is not a default.
bool EnrichmentOptions::is_default() const {
	return !web_search && !question_type && choices.empty() && levels.empty() && !threshold;
}

bool EnrichmentOptions::has_blank_choice_label() const {
	for (const auto& [label, description] : choices) {
		if (is_blank(label)) return true;
	}
	return false;
}

ProviderOutput ProviderOutput::plain(Json value, const Definition& definition) {
	ProviderOutput output;
	output.value = std::move(value);
	output.provider = definition.provider;
	output.model = definition.model;
	return output;
}

Status validate_options(const Definition& definition) {
	const EnrichmentOptions& options = definition.options;
	if (definition.provider == "brisq") {
		if (options.web_search) return fail("Brisq evalúa tus columnas. Para buscar en la web, elige Gemini.");
		const std::string question = options.question_type.value_or("");
		if (options.question_type && question == "choice") {
			if (definition.output_kind == "categorical" && options.choices.size() >= 2 &&
			    options.choices.size() <= 255 && !options.has_blank_choice_label())
				return {};
			return fail("Brisq Choice necesita una salida categórica y entre 2 y 255 opciones.");
		}
		if (options.question_type && question == "score") {
			// An empty list leaves this true; the size check below is what refuses it. With three
			// levels of which one is blank, it turns false and the definition is refused.
			bool described = true;
			for (const auto& level : options.levels) described = described && !is_blank(level);
			if (definition.output_kind == "numeric" && options.levels.size() >= 2 && options.levels.size() <= 10 &&
			    described)
				return {};
			return fail("Brisq Score necesita una salida numérica y entre 2 y 10 niveles descritos.");
		}
		if (options.question_type && question == "tarq") {
			if (definition.output_kind != "numeric" && definition.output_kind != "boolean")
				return fail("Brisq Tarq devuelve probabilidad o sí/no.");
			// A NaN fails both comparisons, so it is refused too.
			if (options.threshold && !(*options.threshold >= 0.0 && *options.threshold <= 1.0))
				return fail("El umbral debe estar entre 0 y 1.");
			return {};
		}
		return fail("Configura Choice, Score o Tarq para usar Brisq.");
	}
	if (definition.provider == "gemini") {
		// For Gemini only web search is restricted: "gemini-3.8-flash" passes the prefix test, and
		// without web search the model name is not examined. Question type, choices, levels and
		// threshold are not checked here.
		if (!options.web_search || definition.model.starts_with("gemini-3")) return {};
		return fail("Para la búsqueda web de Murvanto, usa Gemini 3, por ejemplo gemini-3.8-flash.");
	}
	return fail("Proveedor no compatible. Elige Gemini o Brisq.");
}

} // namespace murvanto::enrichment
