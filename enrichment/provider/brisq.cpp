/*
 * Turns one row's question into a request for the Brisq service and reads the typed answer back.
 * generate_detailed drives the path: brisq_body builds the JSON, the client posts it, and
 * parse_brisq checks the reply against the same definition that shaped the request. The two halves
 * agree on the question key "value" and on the question type, so a change to either has to be made
 * in both. Failures travel back as Result errors, and a reply that doesn't fit the question yields
 * no output.
 */
#include "enrichment/provider/brisq.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "enrichment/records/references.hpp"
#include "enrichment/provider/output_kind.hpp"
#include "enrichment/provider/settings.hpp"

namespace murvanto::enrichment::provider {

namespace {

// The prompt with each reference turned into state["<column>"].
Result<std::string> instructions_of(const Definition& definition) {
	std::string out;
	MV_RETURN_IF_ERROR(scan_references(
	    definition.prompt, "Referencia Brisq incompleta", [&](std::string_view text) { out += text; },
	    [&](std::string_view written) -> Status {
		    // Spaces inside the braces don't count: with "city" selected, "Rate {{ city }}"
		    // becomes Rate state["city"]. A column missing from input_columns stops the scan with
		    // an error, since its value would not be in the state.
		    std::string name(trim_white_space(written));
		    const auto& inputs = definition.input_columns;
		    if (std::find(inputs.begin(), inputs.end(), name) == inputs.end())
			    return fail("Referencia Brisq no seleccionada");
		    out += "state[";
		    append_json_string(out, name);
		    out += ']';
		    return {};
	    }));
	return out;
}

// Whole numbers count too, so 1 is read as 1.0, but a number written as a string is refused.
Result<double> number_member(const Json& answer, const char* name) {
	auto found = answer.find(name);
	if (found == answer.end() || !found->is_number())
		return fail(std::string("Brisq no devolvió ") + name + " válido");
	return found->get<double>();
}

} // namespace

Result<Json> brisq_body(const ProviderRequest& request) {
	const Definition& definition = request.definition;
	MV_RETURN_IF_ERROR(validate_options(definition));
	MV_ASSIGN_OR_RETURN(std::string instructions, instructions_of(definition));
	const std::string type = definition.options.question_type.value_or("");
	Json question = {{"instructions", std::move(instructions)}, {"type", type}};
	// The shape of criteria depends on the type: an object of label to description for choice, the
	// ordered list of levels for score, and no criteria otherwise.
	if (type == "choice") {
		Json criteria = Json::object();
		for (const auto& [label, description] : definition.options.choices) criteria[label] = description;
		question["criteria"] = std::move(criteria);
	} else if (type == "score") {
		question["criteria"] = definition.options.levels;
	}
	// Keyed by column name, so that the state["..."] references in the instructions resolve.
	Json state = Json::object();
	for (const auto& [column, value] : request.inputs) state[column] = value;
	return Json{{"model", definition.model},
	            {"questions", Json{{"value", std::move(question)}}},
	            {"state", std::move(state)}};
}

Result<ProviderOutput> parse_brisq(const Json& response, const ProviderRequest& request) {
	const Definition& definition = request.definition;
	MV_RETURN_IF_ERROR(validate_options(definition));
	const Json::json_pointer pointer("/answers/value");
	// Tested first because at() throws on a path that isn't there.
	if (!response.contains(pointer)) return fail("Brisq no devolvió la respuesta solicitada");
	const Json& answer = response.at(pointer);
	const std::string type = definition.options.question_type.value_or("");
	if (!answer.is_object() || answer.value("type", Json()) != Json(type))
		return fail("Tipo de respuesta Brisq inesperado");
	Json value;
	if (type == "tarq") {
		MV_ASSIGN_OR_RETURN(double p, number_member(answer, "tarq"));
		// Written as a negation so that NaN, which fails both comparisons, is refused as well.
		if (!(p >= 0.0 && p <= 1.0)) return fail("Probabilidad Brisq inválida");
		// The threshold itself counts as true: with the default, 0.5 gives true and 0.49 gives
		// false.
		if (definition.output_kind == "boolean") {
			value = p >= definition.options.threshold.value_or(0.5);
		} else {
			value = p;
		}
	} else if (type == "score") {
		MV_ASSIGN_OR_RETURN(double s, number_member(answer, "score"));
		// Scores count from zero, so five levels allow 0 to 4: 3.5 passes and 4.1 is refused.
		// Converting before subtracting keeps an empty list at -1, where no score fits, instead of
		// wrapping the unsigned size.
		const double top = static_cast<double>(definition.options.levels.size()) - 1.0;
		if (!(s >= 0.0 && s <= top)) return fail("Score Brisq fuera de sus niveles");
		value = s;
	} else {
		// The label must match one of the definition's choices exactly, so a reworded label is an
		// error and not a new category.
		auto choice = answer.find("choice");
		if (choice == answer.end() || !choice->is_string() ||
		    !definition.options.choices.contains(choice->get<std::string>()))
			return fail("Brisq devolvió una opción desconocida");
		value = *choice;
	}
	MV_RETURN_IF_ERROR(validate_output(definition.output_kind, value));
	ProviderOutput output = ProviderOutput::plain(std::move(value), definition);
	if (auto model = response.find("model"); response.is_object() && model != response.end() && model->is_string())
		output.model = model->get<std::string>();
	// Confidence is optional: a missing or out-of-range one is dropped and the answer still
	// stands.
	if (auto confidence = answer.find("confidence"); confidence != answer.end() && confidence->is_number()) {
		const double c = confidence->get<double>();
		if (c >= 0.0 && c <= 1.0) output.confidence = c;
	}
	// Keeps the number behind a boolean: 0.7 against a threshold of 0.5 gives the value true and
	// the probability 0.7.
	if (auto tarq = answer.find("tarq"); tarq != answer.end() && tarq->is_number())
		output.probability = tarq->get<double>();
	return output;
}

Result<ProviderOutput> BrisqProvider::generate_detailed(const ProviderRequest& request,
                                                        CredentialStore& credentials) const {
	if (request.definition.provider != kBrisqId) return fail("Proveedor no compatible");
	// Built before the host and key are looked at, so a bad definition fails without reading
	// credentials or calling the service.
	MV_ASSIGN_OR_RETURN(Json body, brisq_body(request));
	if (!host_) return fail(host_.error());
	MV_ASSIGN_OR_RETURN(std::string key, request_key(credentials, kBrisqId));
	MV_ASSIGN_OR_RETURN(Json response, check_response(client_->post_json(*host_ + "/v1/coreplane",
	                                                                     {"Authorization: Bearer " + key},
	                                                                     to_compact_json(body)),
	                                                  "Brisq"));
	return parse_brisq(response, request);
}

} // namespace murvanto::enrichment::provider
