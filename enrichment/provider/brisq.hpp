#pragma once
// The Brisq classification service: one question of a fixed type (choice,
// score or tarq) evaluated over a row's values. Holds only its client and the
// base address, so one instance serves every thread at once.
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/provider/https_client.hpp"

namespace murvanto::enrichment::provider {

inline constexpr const char* kBrisqId = "brisq";

// The request body: model, the question under "questions"/"value", the inputs as "state".
Result<Json> brisq_body(const ProviderRequest& request);
// The service's answer for the request's question.
Result<ProviderOutput> parse_brisq(const Json& response, const ProviderRequest& request);

class BrisqProvider {
public:
	// `host` is the base address, or the sentence every call gives instead.
	BrisqProvider(std::shared_ptr<const HttpsClient> client, Result<std::string> host)
	    : client_(std::move(client)), host_(std::move(host)) {}

	Result<ProviderOutput> generate_detailed(const ProviderRequest& request, CredentialStore& credentials) const;

private:
	std::shared_ptr<const HttpsClient> client_;
	Result<std::string> host_;
};

} // namespace murvanto::enrichment::provider
