/*
 * Joins the two services behind one provider. Requests for cell values are dispatched on the
 * definition's provider id, and `generate` goes through the same dispatch as `generate_detailed`.
 * Assistant requests put a question to Gemini and pass its JSON answer to the composer's readers,
 * which turn it into a checked proposal or an error.
 */
#include "enrichment/provider/multi_provider.hpp"

#include "enrichment/provider/column_assistant.hpp"
#include "enrichment/provider/proposal_reader.hpp"

namespace murvanto::enrichment::provider {

Result<std::shared_ptr<MultiProvider>> MultiProvider::create(const ServiceHosts& hosts) {
	auto gemini_client = https_client();
	if (!gemini_client) return fail(kClientUnavailable);
	auto brisq_client = https_client();
	if (!brisq_client) return fail(kClientUnavailable);
	// GeminiProvider takes its host as a Result, so an unusable address does not stop creation
	// here; the calls report it later.
	return std::shared_ptr<MultiProvider>(new MultiProvider(GeminiProvider(std::move(*gemini_client), hosts.gemini),
	                                                        BrisqProvider(std::move(*brisq_client), hosts.brisq)));
}

Result<std::shared_ptr<MultiProvider>> MultiProvider::create(const std::optional<std::filesystem::path>& settings_file) {
	return create(ServiceHosts::load(settings_file));
}

Result<ProviderOutput> MultiProvider::generate_detailed(const ProviderRequest& request, CredentialStore& credentials) {
	const std::string& provider = request.definition.provider;
	if (provider == kBrisqId) return brisq_.generate_detailed(request, credentials);
	if (provider == kGeminiId) return gemini_.generate_detailed(request, credentials);
	// With any other id neither service is contacted.
	return fail("Proveedor no compatible");
}

Result<Json> MultiProvider::generate(const ProviderRequest& request, CredentialStore& credentials) {
	MV_ASSIGN_OR_RETURN(ProviderOutput output, generate_detailed(request, credentials));
	return std::move(output.value);
}

// Both assistants ask Gemini, whichever provider the proposal will use.
Result<ColumnProposal> MultiProvider::suggest_column(const ColumnAssistantRequest& request,
                                                     CredentialStore& credentials) {
	// The narrowed request drops a previous formula, so `request.previous` is passed beside it.
	// The answer is read against the full request because it may propose a formula instead of an
	// enrichment.
	MV_ASSIGN_OR_RETURN(Json answer, ask_column_assistant(gemini_, composer::enrichment_request_of(request), credentials,
	                                                      request.previous, true));
	return composer::column_proposal_from_json(answer, request);
}

Result<EnrichmentSuggestion> MultiProvider::suggest(const EnrichmentAssistantRequest& request,
                                                    CredentialStore& credentials) {
	// Only enrichments are read here: an answer whose task is "sql" is refused, as no route has
	// that task.
	MV_ASSIGN_OR_RETURN(Json answer, ask_column_assistant(gemini_, request, credentials, std::nullopt, false));
	return composer::proposal_from_json(answer, request);
}

} // namespace murvanto::enrichment::provider
