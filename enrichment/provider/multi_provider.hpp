#pragma once
// The provider every dataset's engine is given: routes each request to Gemini
// or Brisq by the definition's `provider` (matched exactly). Read-only after
// it is made, so all threads of a dataset share it.
#include <filesystem>
#include <memory>
#include <optional>

#include "common/error.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/provider/brisq.hpp"
#include "enrichment/provider/gemini.hpp"
#include "enrichment/provider/settings.hpp"

namespace murvanto::enrichment::provider {

class MultiProvider final : public Provider {
public:
	// Makes the Gemini client, then the Brisq client; either failing gives
	// "No se pudo crear el cliente HTTPS" and no provider.
	static Result<std::shared_ptr<MultiProvider>> create(const ServiceHosts& hosts);
	// The hosts read from the environment and the settings file.
	static Result<std::shared_ptr<MultiProvider>> create(const std::optional<std::filesystem::path>& settings_file);

	Result<ColumnProposal> suggest_column(const ColumnAssistantRequest& request, CredentialStore& credentials) override;
	Result<Json> generate(const ProviderRequest& request, CredentialStore& credentials) override;
	Result<ProviderOutput> generate_detailed(const ProviderRequest& request, CredentialStore& credentials) override;
	Result<EnrichmentSuggestion> suggest(const EnrichmentAssistantRequest& request,
	                                     CredentialStore& credentials) override;

	const GeminiProvider& gemini() const { return gemini_; }
	const BrisqProvider& brisq() const { return brisq_; }

private:
	MultiProvider(GeminiProvider gemini, BrisqProvider brisq) : gemini_(std::move(gemini)), brisq_(std::move(brisq)) {}
	GeminiProvider gemini_;
	BrisqProvider brisq_;
};

} // namespace murvanto::enrichment::provider
