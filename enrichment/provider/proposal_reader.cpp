/*
 * Turns the assistant's JSON answer into a proposal the application can use, stopping at the first
 * member that is missing or malformed. The task named in the answer decides the path: "sql" gives
 * a formula, any other goes through `proposal_from_json` and must match a row of the route table.
 * That row, not the answer, sets provider, model, web search and question type. A previous
 * proposal of the same sort hands its id on, so a revision still refers to the same item.
 */
#include "enrichment/provider/proposal_reader.hpp"

#include <algorithm>
#include <set>

#include "common/clock.hpp"
#include "common/text.hpp"

namespace murvanto::enrichment::composer {
namespace {

// What a task name fixes in a definition. The two nullable members differ: a null output kind
// leaves the definition's own in place, a null question type clears it.
struct Route {
	std::string_view task;
	bool web_search;
	const char* provider;
	const char* model;
	const char* output_kind; // nullptr: unchanged
	const char* question_type; // nullptr: none
};

// "boolean" and "probability" share the question type "tarq", so only the output kind tells their
// definitions apart.
constexpr Route kRoutes[] = {
    {"web", true, "gemini", "gemini-3.8-flash", nullptr, nullptr},
    {"extract", false, "gemini", "gemini-3.8-flash", nullptr, nullptr},
    {"generate", false, "gemini", "gemini-3.8-flash", nullptr, nullptr},
    {"choice", false, "brisq", "brisq-latest", "categorical", "choice"},
    {"score", false, "brisq", "brisq-latest", "numeric", "score"},
    {"boolean", false, "brisq", "brisq-latest", "boolean", "tarq"},
    {"probability", false, "brisq", "brisq-latest", "numeric", "tarq"},
};

std::string incomplete(std::string_view key) { return "Propuesta incompleta: " + std::string(key); }

Result<std::string> text_member(const Json& answer, std::string_view key) {
	auto found = answer.find(key);
	if (found == answer.end() || !found->is_string()) return fail(incomplete(key));
	return found->get<std::string>();
}

// A text that is not blank and fits `limit` bytes, trimmed.
std::optional<std::string> bounded_text(const Json& answer, std::string_view key, std::size_t limit) {
	auto found = answer.find(key);
	if (found == answer.end() || !found->is_string()) return std::nullopt;
	const auto& value = found->get_ref<const std::string&>();
	// The limit applies to the bytes as received, before trimming: with a limit of 5, three
	// letters between four spaces count as 7 and are refused.
	if (value.size() > limit || is_blank(value)) return std::nullopt;
	return std::string(trim_white_space(value));
}

Result<std::vector<std::string>> input_columns(const Json& answer, const std::vector<ColumnContext>& columns) {
	auto found = answer.find("inputColumns");
	if (found == answer.end()) return fail("Faltan entradas");
	if (!found->is_array() || !std::all_of(found->begin(), found->end(), [](const Json& v) { return v.is_string(); }))
		return fail("Entradas de propuesta inválidas");
	std::vector<std::string> ids;
	for (const Json& entry : *found) ids.push_back(entry.get<std::string>());
	// Ids must match a column of the request exactly, so a column the assistant made up never
	// reaches a definition.
	const bool known = std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
		return std::any_of(columns.begin(), columns.end(), [&](const ColumnContext& column) { return column.id == id; });
	});
	if (ids.empty() || !known) return fail("La propuesta contiene columnas desconocidas o no selecciona entradas.");
	// The set drops repeats, so a smaller size means a duplicate: {"a", "b", "a"} gives 2 against
	// 3.
	if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size())
		return fail("La propuesta repite una columna de entrada.");
	return ids;
}

// The map is ordered by label, not by the answer's order, and when a label comes twice the later
// description wins. An empty array is accepted and gives an empty map.
Result<std::map<std::string, std::string>> choices_of(const Json& answer) {
	auto found = answer.find("choices");
	if (found == answer.end() || !found->is_array()) return fail("Faltan opciones");
	std::map<std::string, std::string> choices;
	for (const Json& choice : *found) {
		if (!choice.is_object()) return fail("Opción inválida");
		auto label = choice.find("label");
		if (label == choice.end() || !label->is_string()) return fail("Opción inválida");
		auto description = choice.find("description");
		if (description == choice.end() || !description->is_string()) return fail("Descripción inválida");
		choices.insert_or_assign(label->get<std::string>(), description->get<std::string>());
	}
	return choices;
}

// Unlike the choices, levels keep the order of the answer, and repeats stay.
Result<std::vector<std::string>> levels_of(const Json& answer) {
	auto found = answer.find("levels");
	if (found == answer.end()) return fail("Faltan niveles");
	if (!found->is_array() || !std::all_of(found->begin(), found->end(), [](const Json& v) { return v.is_string(); }))
		return fail("Niveles inválidos");
	std::vector<std::string> levels;
	for (const Json& level : *found) levels.push_back(level.get<std::string>());
	return levels;
}

} // namespace

std::string new_formula_id() { return "formula_" + std::to_string(unix_time_ns()); }
std::string new_enrichment_id() { return "enrich_" + std::to_string(unix_time_ns()); }

// Overwrites the routed fields in place. An unknown task fails before anything is changed, but a
// failure of the final check leaves the new values set, so callers should drop the definition on
// error.
Status route_definition(Definition& definition, const std::string& task) {
	const auto* route = std::find_if(std::begin(kRoutes), std::end(kRoutes),
	                                 [&](const Route& candidate) { return candidate.task == task; });
	if (route == std::end(kRoutes)) return fail(kUnknownTask);
	definition.options.web_search = route->web_search;
	definition.provider = route->provider;
	definition.model = route->model;
	if (route->output_kind) definition.output_kind = route->output_kind;
	if (route->question_type) {
		definition.options.question_type = route->question_type;
	} else {
		definition.options.question_type.reset();
	}
	// Checked last, because the options have to be judged together with the provider, output kind
	// and question type just set.
	return validate_options(definition);
}

Result<EnrichmentSuggestion> proposal_from_json(const Json& answer, const EnrichmentAssistantRequest& request) {
	if (!answer.is_object() || !answer.contains("inputColumns")) return fail("Faltan entradas");
	MV_ASSIGN_OR_RETURN(std::vector<std::string> inputs, input_columns(answer, request.columns));
	// Both arrays must be present for every task, even one that asks no choice or score question;
	// they may be empty.
	MV_ASSIGN_OR_RETURN(auto choices, choices_of(answer));
	MV_ASSIGN_OR_RETURN(auto levels, levels_of(answer));
	Definition definition;
	definition.id = request.previous ? request.previous->id : new_enrichment_id();
	MV_ASSIGN_OR_RETURN(definition.name, text_member(answer, "name"));
	MV_ASSIGN_OR_RETURN(definition.prompt, text_member(answer, "prompt"));
	// A new enrichment writes to a column named after its own id; a revised one keeps the column
	// it had.
	definition.output_column = request.previous ? request.previous->output_column : definition.id;
	MV_ASSIGN_OR_RETURN(definition.output_kind, text_member(answer, "outputKind"));
	definition.input_columns = std::move(inputs);
	definition.revision = 1;
	definition.options.choices = std::move(choices);
	definition.options.levels = std::move(levels);
	// Fixed here, not read from the answer.
	definition.options.threshold = 0.5;
	MV_ASSIGN_OR_RETURN(std::string task, text_member(answer, "task"));
	// Has to follow the output kind and the options above, since it may replace the first and
	// validates the result. With task "score" an answered kind of "text" becomes "numeric"; with
	// "extract" it stays "text".
	MV_RETURN_IF_ERROR(route_definition(definition, task));
	MV_ASSIGN_OR_RETURN(std::string explanation, text_member(answer, "explanation"));
	return EnrichmentSuggestion{std::move(definition), std::move(explanation)};
}

// A previous formula has no counterpart in an enrichment request, so `previous` stays empty and
// the resulting enrichment gets a new id.
EnrichmentAssistantRequest enrichment_request_of(const ColumnAssistantRequest& request) {
	EnrichmentAssistantRequest out;
	if (request.previous) {
		if (const auto* enrichment = std::get_if<EnrichmentProposal>(&*request.previous))
			out.previous = enrichment->definition;
	}
	out.message = request.message;
	out.columns = request.columns;
	return out;
}

Result<ColumnProposal> column_proposal_from_json(const Json& answer, const ColumnAssistantRequest& request) {
	// The object test must come first: `value` throws on JSON that is not an object. Such an
	// answer falls through to `proposal_from_json`, which returns an error instead.
	if (answer.is_object() && answer.value("task", Json()) == Json("sql")) {
		auto name = bounded_text(answer, "name", kMaxFormulaName);
		if (!name) return fail("El asistente no indicó un nombre válido.");
		auto expression = bounded_text(answer, "expression", kMaxFormulaExpression);
		if (!expression) return fail("El asistente no indicó una fórmula válida.");
		// Null when there is no previous proposal or it was an enrichment; the formula then gets a
		// new id.
		const FormulaProposal* previous =
		    request.previous ? std::get_if<FormulaProposal>(&*request.previous) : nullptr;
		FormulaDefinition formula{previous ? previous->formula.id : new_formula_id(), std::move(*name),
		                          std::move(*expression)};
		// A formula can do without an explanation: a missing or non-text one is replaced by a
		// fixed sentence, while for an enrichment it is an error.
		auto explanation = answer.find("explanation");
		std::string text = explanation != answer.end() && explanation->is_string() ? explanation->get<std::string>()
		                                                                             : std::string(kLocalExplanation);
		return ColumnProposal{FormulaProposal{std::move(formula), std::move(text)}};
	}
	MV_ASSIGN_OR_RETURN(EnrichmentSuggestion suggestion, proposal_from_json(answer, enrichment_request_of(request)));
	return ColumnProposal{EnrichmentProposal{std::move(suggestion.definition), std::move(suggestion.explanation)}};
}

} // namespace murvanto::enrichment::composer
