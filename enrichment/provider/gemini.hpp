#pragma once
// Gemini's generateContent operation: every Gemini generation call of the
// application goes through `generate_content`. Holds only its client and the
// base address, so one instance serves every thread at once.
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/provider/https_client.hpp"

namespace murvanto::enrichment::provider {

inline constexpr const char* kGeminiId = "gemini";

// The answer's JSON value together with the whole response body.
struct GeminiAnswer {
	Json value;
	Json response;
};

class GeminiProvider {
public:
	// `host` is the base address, or the sentence every call gives instead.
	GeminiProvider(std::shared_ptr<const HttpsClient> client, Result<std::string> host)
	    : client_(std::move(client)), host_(std::move(host)) {}

	Result<GeminiAnswer> generate_content(const std::string& model, const std::string& prompt, const Json& schema,
	                                      bool web_search, CredentialStore& credentials,
	                                      uint32_t max_output_tokens) const;
	// JSON mode with the limit kept within 1 to 8192; only the answer's value.
	Result<Json> generate_json(const std::string& model, const std::string& prompt, const Json& schema,
	                           CredentialStore& credentials, uint32_t max_output_tokens) const;
	// One enrichment cell or preview row.
	Result<ProviderOutput> generate_detailed(const ProviderRequest& request, CredentialStore& credentials) const;

private:
	std::shared_ptr<const HttpsClient> client_;
	Result<std::string> host_;
};

// The request body of generateContent, keys in ascending byte order.
std::string gemini_body(const std::string& prompt, const Json& schema, bool web_search, uint32_t max_output_tokens);

} // namespace murvanto::enrichment::provider
