#pragma once
// The one blocking HTTP/1.1 client every AI request goes through (libcurl
// behind this header). Each request uses a handle of its own, so one client
// serves any number of threads at once. Certificates are always verified.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::enrichment::provider {

inline constexpr const char* kClientUnavailable = "No se pudo crear el cliente HTTPS";

// The most bytes of a response body kept; a longer body counts as one that
// broke off. The largest answer a provider sends (a page of the model list,
// a generation of at most 8,192 tokens) is far below.
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;

// What came back once a status line arrived. `complete` is false when the
// body broke off (time-out, connection closed early, length mismatch, past
// kMaxReplyBytes). The body of a status outside 200-299 is not read: it is
// empty and `complete` is false.
struct HttpReply {
	long status = 0;
	std::string body;
	bool complete = true;
};

struct ClientOptions {
	std::chrono::milliseconds timeout{60'000};
	// A certificate bundle trusted instead of the system's (tests pin their own authority).
	std::optional<std::string> ca_file;
};

class HttpsClient {
public:
	static Result<std::shared_ptr<HttpsClient>> create(ClientOptions options = {});

	// POSTs `body` as application/json with the given extra header lines.
	// A failure means no response arrived; its text is the transport's own
	// description and never holds a header or the body.
	Result<HttpReply> post_json(const std::string& url, const std::vector<std::string>& headers,
	                            const std::string& body) const;
	// GETs `url` with the given header lines; failures as for post_json.
	Result<HttpReply> get(const std::string& url, const std::vector<std::string>& headers) const;

	const ClientOptions& options() const { return options_; }

private:
	explicit HttpsClient(ClientOptions options) : options_(std::move(options)) {}
	ClientOptions options_;
};

// The client of every provider: 60-second time-out, otherwise the defaults.
Result<std::shared_ptr<HttpsClient>> https_client();

// A received response as the JSON value of its body, or the message of its
// outcome for the service ("Gemini" or "Brisq"); a failed send is the
// connection message, which never carries the retryable prefix.
Result<Json> check_response(const Result<HttpReply>& reply, std::string_view service);

} // namespace murvanto::enrichment::provider
