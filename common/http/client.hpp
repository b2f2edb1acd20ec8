#pragma once
// A blocking HTTP(S) client over libcurl that never follows redirects by
// itself and hands the body out piece by piece, so callers decide on the
// status and headers before any of the body is taken, and read no more of it
// than they want.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::http {

struct ClientOptions {
	std::chrono::milliseconds connect_timeout{10000};
	// The whole exchange, body included; none for no limit.
	std::optional<std::chrono::milliseconds> overall_timeout;
	// Longest time without a byte from the server; none for no limit.
	std::optional<std::chrono::milliseconds> idle_timeout;
	// Certificate authorities added to the system's (tests use their own).
	std::optional<std::string> extra_ca_file;
};

// A certificate authority file named by MURVANTO_EXTRA_CA_FILE, which the
// loopback tests set for their own https server; none otherwise.
std::optional<std::string> extra_ca_from_environment();

struct Header {
	std::string name;
	std::string value; // surrounding blanks removed
};

struct Request {
	std::string method = "GET"; // "GET" or "HEAD"
	std::string url;
	std::vector<Header> headers;
};

// One answer whose body is read on demand. Dropping it ends the exchange.
class Response {
public:
	virtual ~Response() = default;
	virtual long status() const = 0;
	virtual const std::vector<Header>& headers() const = 0;
	// The URL this response answers (the one requested).
	virtual const std::string& url() const = 0;
	// Up to `max` bytes of the body; 0 at its end, also when the server
	// closed it before its declared length (callers compare the count).
	// Fails on a transport error or a time-out, with libcurl's description.
	virtual Result<std::size_t> read(char* buffer, std::size_t max) = 0;

	// The first header of that name (ASCII case ignored).
	std::optional<std::string_view> header(std::string_view name) const;
	// Content-Length as a plain decimal number, when there is one.
	std::optional<std::uint64_t> declared_length() const;
};

class Client {
public:
	static Result<std::shared_ptr<Client>> create(ClientOptions options);
	~Client();
	Client(const Client&) = delete;
	Client& operator=(const Client&) = delete;

	// Sends the request and waits for the head of the final answer. Fails
	// (libcurl's description) when nothing usable arrived.
	Result<std::unique_ptr<Response>> send(const Request& request) const;

	const ClientOptions& options() const { return options_; }

	struct Shared;

private:
	explicit Client(ClientOptions options);
	ClientOptions options_;
	std::unique_ptr<Shared> shared_;
};

} // namespace murvanto::http
