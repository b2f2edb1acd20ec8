#include "enrichment/engine/preview.hpp"

#include <algorithm>
#include <set>

#include "common/sha256.hpp"
#include "enrichment/engine/call_phase.hpp"
#include "enrichment/engine/prompt.hpp"
#include "enrichment/engine/run_plan.hpp"
#include "enrichment/provider/output_kind.hpp"

namespace murvanto::enrichment {
namespace {

// A row sent to the provider: where its answer goes and what it was made from.
struct Sent {
	size_t row;
	std::string fingerprint;
};

PreviewRow failed_row(std::string row_id, std::map<std::string, Json> inputs, std::string error) {
	return PreviewRow{std::move(row_id), std::move(inputs), std::nullopt, std::move(error), std::nullopt};
}

// The stored definitions with the tried one in place of its namesake.
Result<DefinitionMap> definitions_with(sqlite::Connection& connection, const Definition& definition) {
	MV_ASSIGN_OR_RETURN(DefinitionMap definitions, job_store::load_defs(connection));
	definitions.insert_or_assign(definition.id, definition);
	return definitions;
}

PreviewRow answered_row(const Definition& definition, PreviewCall call, bool unchanged) {
	if (!unchanged) return failed_row(std::move(call.row_id), std::move(call.request.inputs), kPreviewInputsChanged);
	if (!call.result) return failed_row(std::move(call.row_id), std::move(call.request.inputs), call.result.error().text());
	// A value of the wrong kind is shown as the row's error, never as its value.
	if (auto valid = provider::validate_output(definition.output_kind, call.result->value); !valid)
		return failed_row(std::move(call.row_id), std::move(call.request.inputs), valid.error().text());
	Json value = call.result->value;
	return PreviewRow{std::move(call.row_id), std::move(call.request.inputs), std::move(value), std::nullopt,
	                  std::move(*call.result)};
}

} // namespace

void preview_row_order(std::vector<PreviewRow>& rows, const std::vector<std::string>& requested) {
	auto position = [&](const PreviewRow& row) {
		return std::find(requested.begin(), requested.end(), row.row_id) - requested.begin();
	};
	std::stable_sort(rows.begin(), rows.end(),
	                 [&](const PreviewRow& a, const PreviewRow& b) { return position(a) < position(b); });
}

Result<EnrichmentPreview> Engine::preview(const Definition& definition, const std::vector<std::string>& row_ids) {
	if (row_ids.size() > kMaxPreviewRows) return fail(kTooManyPreviewRows);
	if (definition.input_columns.size() > kMaxPreviewInputColumns) return fail(kTooManyPreviewInputs);
	EnrichmentPreview preview;
	preview.definition_fingerprint = sha256_hex(to_json(definition));
	MV_ASSIGN_OR_RETURN(preview.dataset_revision, data->dataset_revision());

	std::vector<PreviewItem> items;
	std::vector<Sent> sent;
	{
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		MV_ASSIGN_OR_RETURN(DefinitionMap definitions, definitions_with(guard.connection(), definition));
		MV_RETURN_IF_ERROR(validate_definitions(definitions));
		std::set<std::string> seen;
		for (const std::string& row_id : row_ids) {
			if (!seen.insert(row_id).second) continue;
			auto inputs =
			    cell_inputs(guard.connection(), *data, CellKey{row_id, definition.id}, definition, definitions);
			if (!inputs) {
				preview.rows.push_back(failed_row(row_id, {}, inputs.error().text()));
				continue;
			}
			if (to_compact_json(Json(inputs->inputs)).size() > kMaxPreviewInputBytes) {
				preview.rows.push_back(failed_row(row_id, {}, kPreviewInputsTooLarge));
				continue;
			}
			MV_ASSIGN_OR_RETURN(std::string prompt, composer_engine::render_prompt(definition, inputs->inputs));
			sent.push_back(Sent{preview.rows.size(), inputs->fingerprint});
			preview.rows.push_back(PreviewRow{row_id, {}, std::nullopt, std::nullopt, std::nullopt});
			items.push_back(PreviewItem{row_id, ProviderRequest{definition, row_id, std::move(prompt),
			                                                    std::move(inputs->inputs)}});
		}
	}
	preview.calls = items.size();
	MV_ASSIGN_OR_RETURN(std::vector<PreviewCall> calls, preview_calls(*this, std::move(items)));
	{
		// Each row's inputs gathered again after the calls: an answer counts
		// only for the inputs it was made from.
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		MV_ASSIGN_OR_RETURN(DefinitionMap definitions, definitions_with(guard.connection(), definition));
		for (size_t idx = 0; idx < calls.size(); ++idx) {
			auto again = cell_inputs(guard.connection(), *data, CellKey{calls[idx].row_id, definition.id}, definition,
			                         definitions);
			const bool unchanged = again && again->fingerprint == sent[idx].fingerprint;
			preview.rows[sent[idx].row] = answered_row(definition, std::move(calls[idx]), unchanged);
		}
	}
	preview_row_order(preview.rows, row_ids);
	return preview;
}

} // namespace murvanto::enrichment
