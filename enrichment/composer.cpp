#include "enrichment/composer.hpp"

namespace murvanto::enrichment {
namespace {

void put_member(std::string& out, std::string_view key, std::string_view text, bool first = false) {
	if (!first) out += ',';
	out += '"';
	out += key;
	out += "\":";
	append_json_string(out, text);
}

} // namespace

std::string to_json(const ColumnContext& column) {
	std::string out = "{";
	put_member(out, "id", column.id, true);
	put_member(out, "name", column.name);
	put_member(out, "kind", column.kind);
	out += '}';
	return out;
}

std::string to_json(const FormulaDefinition& formula) {
	std::string out = "{";
	put_member(out, "id", formula.id, true);
	put_member(out, "name", formula.name);
	put_member(out, "expression", formula.expression);
	out += '}';
	return out;
}

std::string to_json(const ColumnProposal& proposal) {
	std::string out = "{";
	if (const auto* formula = std::get_if<FormulaProposal>(&proposal)) {
		out += "\"kind\":\"formula\",\"formula\":";
		out += to_json(formula->formula);
		put_member(out, "explanation", formula->explanation);
	} else {
		const auto& enrichment = std::get<EnrichmentProposal>(proposal);
		out += "\"kind\":\"enrichment\",\"definition\":";
		out += to_json(enrichment.definition);
		put_member(out, "explanation", enrichment.explanation);
	}
	out += '}';
	return out;
}

std::string to_json(const EnrichmentSuggestion& suggestion) {
	std::string out = "{\"definition\":";
	out += to_json(suggestion.definition);
	put_member(out, "explanation", suggestion.explanation);
	out += '}';
	return out;
}

Json to_value(const ColumnContext& column) {
	return Json{{"id", column.id}, {"name", column.name}, {"kind", column.kind}};
}

Json to_value(const FormulaDefinition& formula) {
	return Json{{"id", formula.id}, {"name", formula.name}, {"expression", formula.expression}};
}

Json to_value(const ColumnProposal& proposal) {
	Json out = Json::object();
	if (const auto* formula = std::get_if<FormulaProposal>(&proposal)) {
		out["kind"] = "formula";
		out["formula"] = to_value(formula->formula);
		out["explanation"] = formula->explanation;
	} else {
		const auto& enrichment = std::get<EnrichmentProposal>(proposal);
		out["kind"] = "enrichment";
		out["definition"] = to_value(enrichment.definition);
		out["explanation"] = enrichment.explanation;
	}
	return out;
}

} // namespace murvanto::enrichment
