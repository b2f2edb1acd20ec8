/*
 * Gets column and enrichment proposals from the engine's assistants, and tries an enrichment on a
 * few rows. The suggestions copy the dataset description, call the engine with the store unlocked,
 * then look at the dataset again and refuse the result if it changed. The preview needs the store
 * only to choose its rows, which preview_rows does under the caller's lock.
 */
#include "app/commands/composer_commands.hpp"

#include <algorithm>

#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/preview.hpp"

namespace murvanto::app {

namespace composer_commands {
namespace {

// The dataset as the assistant is about to see it: the source checked, the
// description copied, the store released again.
Result<data::DatasetInfo> snapshot(Session& session) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	// Checked before the copy, so a source that fails the check never yields a description.
	MV_RETURN_IF_ERROR((*store)->check_source());
	// The result is a copy, so it stays valid after the guard is released on return.
	return (*store)->info();
}

Result<data::DatasetInfo> narrow_snapshot(Session& session) {
	MV_ASSIGN_OR_RETURN(data::DatasetInfo info, snapshot(session));
	// The limit is inclusive: 128 columns pass and 129 are refused, before anything is sent to the
	// assistant.
	if (info.columns.size() > kMaxAssistantColumns) return fail(kSchemaTooWide);
	return info;
}

// Hands out a shared pointer, so the engine stays alive for the length of a provider call. A
// session may have no engine, which becomes an error here and not a null pointer in the callers.
Result<std::shared_ptr<enrichment::Engine>> engine_of(Session& session) {
	if (!session.engine()) return fail(std::string(kStoreUnavailable));
	return session.engine();
}

} // namespace

std::vector<enrichment::ColumnContext> column_contexts(const std::vector<data::Column>& columns) {
	std::vector<enrichment::ColumnContext> out;
	out.reserve(columns.size());
	for (const data::Column& column : columns)
		out.push_back(enrichment::ColumnContext{column.id, column.name, std::string(data::to_string(column.kind))});
	return out;
}

Result<enrichment::ColumnProposal> suggest_column(Session& session,
                                                  const wire::derived_columns::SuggestEnvelope& request) {
	MV_ASSIGN_OR_RETURN(auto engine, engine_of(session));
	MV_ASSIGN_OR_RETURN(data::DatasetInfo before, narrow_snapshot(session));
	MV_ASSIGN_OR_RETURN(enrichment::ColumnProposal proposal,
	                    engine->suggest_column(enrichment::ColumnAssistantRequest{
	                        request.previous, request.message, column_contexts(before.columns)}));
	// The lock is taken again and kept to the end, so the comparison and the trial of the formula
	// see the same columns. `after` is a reference that depends on it.
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	MV_RETURN_IF_ERROR((*store)->check_source());
	const data::DatasetInfo& after = (*store)->info();
	if (after.revision != before.revision || after.columns != before.columns) return fail(kDataChanged);
	// Other kinds of proposal hold no formula to try and are returned as they came.
	if (const auto* formula = std::get_if<enrichment::FormulaProposal>(&proposal)) {
		// Only to check the formula against today's columns; the rows are not wanted.
		const data::DerivedDefinition derived{formula->formula.id, formula->formula.name, formula->formula.expression};
		MV_RETURN_IF_ERROR((*store)->preview_derived_column(derived, std::vector<std::string>{}, {}));
	}
	return proposal;
}

Result<enrichment::EnrichmentSuggestion> suggest_enrichment(Session& session,
                                                            const wire::enrichment_preview::SuggestEnvelope& request) {
	// Comes first, so a message that fails this check costs neither a lock nor a provider call.
	MV_RETURN_IF_ERROR(enrichment::check_description(request.message));
	MV_ASSIGN_OR_RETURN(auto engine, engine_of(session));
	MV_ASSIGN_OR_RETURN(data::DatasetInfo before, narrow_snapshot(session));
	MV_ASSIGN_OR_RETURN(enrichment::EnrichmentSuggestion suggestion,
	                    engine->suggest(enrichment::EnrichmentAssistantRequest{request.previous, request.message,
	                                                                           column_contexts(before.columns)}));
	// Uses snapshot and not narrow_snapshot: the width was checked before the call, and only the
	// revision matters now.
	MV_ASSIGN_OR_RETURN(data::DatasetInfo after, snapshot(session));
	if (after.revision != before.revision) return fail(kDataChanged);
	return suggestion;
}

Result<enrichment::EnrichmentPreview> preview_enrichment(Session& session,
                                                         const wire::enrichment_preview::PreviewEnvelope& request) {
	MV_ASSIGN_OR_RETURN(auto engine, engine_of(session));
	std::vector<std::string> rows;
	{
		// The inner block ends the guard's life before engine->preview starts; `rows` is declared
		// outside it to survive.
		MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
		MV_ASSIGN_OR_RETURN(rows, enrichment_preview::preview_rows(**store, request));
	}
	// The provider calls run with the dataset store released.
	return engine->preview(request.definition, rows);
}

} // namespace composer_commands

namespace enrichment_preview {

Result<std::vector<std::string>> preview_rows(const data::DataStore& store,
                                              const wire::enrichment_preview::PreviewEnvelope& request) {
	MV_RETURN_IF_ERROR(store.check_source());
	const auto& columns = store.info().columns;
	// Checks the inputs before any rows are chosen. A definition without input columns passes this
	// loop.
	for (const std::string& input : request.definition.input_columns) {
		const bool known = std::any_of(columns.begin(), columns.end(),
		                               [&](const data::Column& column) { return column.id == input; });
		if (!known) return fail(kUnknownInput);
	}
	// A missing list and an empty one differ: without a list the filters choose the rows, while an
	// empty list is returned as it is and tries none.
	if (!request.row_ids)
		return store.row_ids(request.filters, 0, static_cast<std::uint32_t>(enrichment::kMaxPreviewRows));
	// Too many ids are refused, not cut down: with a limit of 3, four ids are an error. Whether
	// the ids exist is not checked here, and the filters are ignored once ids are given.
	if (request.row_ids->size() > enrichment::kMaxPreviewRows) return fail(enrichment::kTooManyPreviewRows);
	return *request.row_ids;
}

} // namespace enrichment_preview

} // namespace murvanto::app
