#include "enrichment/engine/assistant.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/provider/proposal_reader.hpp"

namespace murvanto::enrichment {

std::vector<std::string> proposal_dependencies(const DefinitionMap& stored, const Definition& proposal) {
	std::vector<std::string> ids;
	for (const auto& [id, definition] : stored) {
		const auto& inputs = proposal.input_columns;
		if (std::find(inputs.begin(), inputs.end(), definition.output_column) != inputs.end()) ids.push_back(id);
	}
	return ids;
}

std::string typed_formula_name(const std::vector<ColumnContext>& columns) {
	std::string name = kTypedFormulaName;
	for (int next = 2;; ++next) {
		const bool taken = std::any_of(columns.begin(), columns.end(),
		                               [&](const ColumnContext& column) { return ascii_iequals(column.name, name); });
		if (!taken) return name;
		name = std::string(kTypedFormulaName) + " " + std::to_string(next);
	}
}

std::optional<Result<ColumnProposal>> typed_formula(std::string_view trimmed, const ColumnAssistantRequest& request) {
	if (trimmed.size() < 4 || !ascii_iequals(trimmed.substr(0, 4), "sql:")) return std::nullopt;
	const std::string_view expression = trim_white_space(trimmed.substr(4));
	if (expression.empty()) return Result<ColumnProposal>(fail(kFormulaMissing));
	FormulaDefinition formula;
	const FormulaProposal* previous = request.previous ? std::get_if<FormulaProposal>(&*request.previous) : nullptr;
	if (previous) {
		formula.id = previous->formula.id;
		formula.name = previous->formula.name;
	} else {
		formula.id = composer::new_formula_id();
		formula.name = typed_formula_name(request.columns);
	}
	formula.expression = std::string(expression);
	return Result<ColumnProposal>(ColumnProposal{FormulaProposal{std::move(formula), kTypedFormulaExplanation}});
}

namespace {

// Completes the proposal's dependencies and checks it with the stored
// definitions, under the store lock; nothing is written.
Status complete_proposal(Engine& engine, Definition& proposal) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, engine.store.lock());
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(guard.connection()));
	proposal.depends_on = proposal_dependencies(definitions, proposal);
	definitions.insert_or_assign(proposal.id, proposal);
	return validate_definitions(definitions);
}

} // namespace

Result<ColumnProposal> Engine::suggest_column(const ColumnAssistantRequest& request) {
	MV_RETURN_IF_ERROR(check_description(request.message));
	if (auto formula = typed_formula(trim_white_space(request.message), request)) return std::move(*formula);
	if (!provider || !credentials) return fail(kNoProvider);
	MV_ASSIGN_OR_RETURN(ColumnProposal proposal, provider->suggest_column(request, *credentials));
	if (auto* enrichment = std::get_if<EnrichmentProposal>(&proposal))
		MV_RETURN_IF_ERROR(complete_proposal(*this, enrichment->definition));
	return proposal;
}

Result<EnrichmentSuggestion> Engine::suggest(const EnrichmentAssistantRequest& request) {
	if (!provider || !credentials) return fail(kNoProvider);
	MV_ASSIGN_OR_RETURN(EnrichmentSuggestion suggestion, provider->suggest(request, *credentials));
	MV_RETURN_IF_ERROR(complete_proposal(*this, suggestion.definition));
	return suggestion;
}

} // namespace murvanto::enrichment
