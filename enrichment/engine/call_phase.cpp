/*
 * Sends the requests of one tick or one preview to the engine's provider through run_on_threads
 * and returns each answer with the item it belongs to. With items to send but no provider or
 * credentials, the phase's message is the answer and no thread starts.
 */
#include "enrichment/engine/call_phase.hpp"

namespace murvanto::enrichment {

Result<std::vector<std::pair<Work, CallResult>>> tick_calls(Engine& engine, std::vector<Work> items) {
	if (items.empty()) return std::vector<std::pair<Work, CallResult>>{};
	if (!engine.provider || !engine.credentials) return fail(kWorkerInterrupted);
	Provider& provider = *engine.provider;
	CredentialStore& credentials = *engine.credentials;
	return run_on_threads(
	    std::move(items),
	    [&](Work item) {
		    // The call reads the request, so it comes before the move. A failed CallResult is
		    // still this item's outcome and does not fail the phase.
		    CallResult result = provider.generate_detailed(item.request, credentials);
		    return std::pair<Work, CallResult>(std::move(item), std::move(result));
	    },
	    kWorkerInterrupted);
}

Result<std::vector<PreviewCall>> preview_calls(Engine& engine, std::vector<PreviewItem> items) {
	if (items.empty()) return std::vector<PreviewCall>{};
	if (!engine.provider || !engine.credentials) return fail(kPreviewInterrupted);
	Provider& provider = *engine.provider;
	CredentialStore& credentials = *engine.credentials;
	return run_on_threads(
	    std::move(items),
	    [&](PreviewItem item) {
		    CallResult result = provider.generate_detailed(item.request, credentials);
		    return PreviewCall{std::move(item.row_id), std::move(item.request), std::move(result)};
	    },
	    kPreviewInterrupted);
}

} // namespace murvanto::enrichment
