#pragma once
// A loopback stand-in for a remote HTTP(S) service, for tests of the AI
// providers and of anything else that calls out: it records every request as
// it arrived and answers with scripted replies. Plain HTTP or HTTPS with a
// certificate made for the test.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "enrichment/engine/interfaces.hpp"

namespace httplib {
class Server;
}

namespace murvanto::enrichment::testing {

struct FakeReply {
	int status = 200;
	std::string body;
	std::string content_type = "application/json";
	// Waits this long before answering (past a client's time-out).
	std::chrono::milliseconds delay{0};
	// Announces the whole length but sends only half of the body, then closes.
	bool cut_short = false;
	// When valid, the answer waits until the test releases it.
	std::shared_future<void> hold{};
};

struct SeenRequest {
	std::string method;
	std::string path;
	// The request target as sent, query included.
	std::string target;
	std::multimap<std::string, std::string> headers;
	std::string body;

	std::string header(const std::string& name) const;
};

// A certificate (its own authority) for 127.0.0.1 and its private key.
struct TlsFiles {
	std::filesystem::path certificate;
	std::filesystem::path key;
};
// Made with the openssl command in `folder`; empty when that fails.
std::optional<TlsFiles> make_self_signed(const std::filesystem::path& folder);

class FakeService {
public:
	// Listens on a free port of 127.0.0.1 until destroyed.
	explicit FakeService(std::optional<TlsFiles> tls = std::nullopt);
	~FakeService();
	FakeService(const FakeService&) = delete;
	FakeService& operator=(const FakeService&) = delete;

	bool running() const { return port_ > 0; }
	// "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
	std::string base_url() const;
	// Replies are used in order; the last one answers every later request.
	void reply_with(std::vector<FakeReply> replies);
	void reply_with(FakeReply reply) { reply_with(std::vector<FakeReply>{std::move(reply)}); }
	// Each request answered by what `choose` makes of it, for callers whose
	// requests arrive in no fixed order.
	void reply_by(std::function<FakeReply(const SeenRequest&)> choose);
	std::vector<SeenRequest> requests() const;

private:
	FakeReply next_reply(const SeenRequest& request);

	std::unique_ptr<httplib::Server> server_;
	std::thread thread_;
	int port_ = 0;
	bool tls_ = false;
	mutable std::mutex mutex_;
	std::vector<FakeReply> replies_;
	std::function<FakeReply(const SeenRequest&)> choose_;
	size_t next_ = 0;
	std::vector<SeenRequest> seen_;
};

// Keys handed out as given; a provider without a key gets a message.
class FixedKeys : public CredentialStore {
public:
	explicit FixedKeys(std::map<std::string, std::string> keys) : keys_(std::move(keys)) {}
	Result<std::string> key(const std::string& provider) override;

private:
	std::map<std::string, std::string> keys_;
};

} // namespace murvanto::enrichment::testing
