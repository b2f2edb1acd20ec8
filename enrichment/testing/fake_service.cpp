/*
 * Runs a real HTTP server on its own thread, so client code is tested over an actual socket. Each
 * request is logged first, then matched with a reply by next_reply, then held, delayed or cut as
 * that reply says. The server's threads and the test's thread share the log and the script, which
 * mutex_ guards. Construction either ends with the server accepting connections or leaves the port
 * at 0, which running() reports.
 */
#include "enrichment/testing/fake_service.hpp"

#include <httplib.h>

#include <cstdlib>

namespace murvanto::enrichment::testing {

namespace fs = std::filesystem;

// The name must match in letter case too; a missing header gives an empty string.
std::string SeenRequest::header(const std::string& name) const {
	auto found = headers.find(name);
	return found == headers.end() ? std::string() : found->second;
}

std::optional<TlsFiles> make_self_signed(const fs::path& folder) {
	TlsFiles files{folder / "service.crt", folder / "service.key"};
	const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
	                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
	                            files.key.string() + "' -out '" + files.certificate.string() + "' >/dev/null 2>&1";
	if (std::system(command.c_str()) != 0) return std::nullopt;
	return files;
}

FakeService::FakeService(std::optional<TlsFiles> tls) : tls_(tls.has_value()) {
	if (tls) {
		server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
	} else {
		server_ = std::make_unique<httplib::Server>();
	}
	if (!server_->is_valid()) return;
	auto handler = [this](const httplib::Request& request, httplib::Response& response) {
		SeenRequest seen{request.method, request.path, request.target, {}, request.body};
		for (const auto& [name, value] : request.headers) seen.headers.emplace(name, value);
		{
			// Logged before any hold or delay, so a test can see the request while its answer is
			// still pending.
			std::lock_guard lock(mutex_);
			seen_.push_back(seen);
		}
		FakeReply reply = next_reply(seen);
		if (reply.hold.valid()) reply.hold.wait();
		if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
		response.status = reply.status;
		if (reply.cut_short) {
			auto body = std::make_shared<std::string>(reply.body);
			// The provider announces the full size, sends half on the first call and fails on the
			// second, which breaks the connection. A 10-byte body is announced as 10 and ends
			// after 5.
			response.set_content_provider(body->size(), reply.content_type,
			                              [body](size_t offset, size_t, httplib::DataSink& sink) {
				                              if (offset > 0) return false;
				                              sink.write(body->data(), body->size() / 2);
				                              return true;
			                              });
			return;
		}
		response.set_content(reply.body, reply.content_type.c_str());
	};
	server_->Post(".*", handler);
	server_->Get(".*", handler);
	// Binding here, before the thread starts, makes the port known by the time the constructor
	// returns.
	port_ = server_->bind_to_any_port("127.0.0.1");
	if (port_ <= 0) {
		port_ = 0;
		return;
	}
	thread_ = std::thread([this] { server_->listen_after_bind(); });
	// A stop before the accept loop runs would be missed and the join would hang.
	while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
	// Stopping ends the accept loop, which lets the join return; after a failed setup there is no
	// thread to join.
	if (server_) server_->stop();
	if (thread_.joinable()) thread_.join();
}

std::string FakeService::base_url() const {
	return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeService::reply_with(std::vector<FakeReply> replies) {
	std::lock_guard lock(mutex_);
	replies_ = std::move(replies);
	// A chooser would take precedence over the list, so it is dropped, and counting restarts at
	// the first reply.
	choose_ = nullptr;
	next_ = 0;
}

void FakeService::reply_by(std::function<FakeReply(const SeenRequest&)> choose) {
	std::lock_guard lock(mutex_);
	choose_ = std::move(choose);
}

FakeReply FakeService::next_reply(const SeenRequest& request) {
	std::function<FakeReply(const SeenRequest&)> choose;
	{
		std::lock_guard lock(mutex_);
		// Copied out so that the chooser runs without the lock: it may block or call requests()
		// without a deadlock.
		choose = choose_;
	}
	if (choose) return choose(request);
	std::lock_guard lock(mutex_);
	if (replies_.empty()) return FakeReply{404, "", "text/plain"};
	// With two replies, requests one, two and three get entries 0, 1 and 1.
	FakeReply reply = replies_[std::min(next_, replies_.size() - 1)];
	++next_;
	return reply;
}

std::vector<SeenRequest> FakeService::requests() const {
	std::lock_guard lock(mutex_);
	return seen_;
}

Result<std::string> FixedKeys::key(const std::string& provider) {
	auto found = keys_.find(provider);
	if (found == keys_.end()) return fail("Sin clave guardada para " + provider);
	return found->second;
}

} // namespace murvanto::enrichment::testing
