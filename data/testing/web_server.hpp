#pragma once
// A loopback web server for tests and benches (remote_server.py, started as
// a child process): serves the files of one folder over http or https with
// the behaviours its path segments ask for.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace murvanto::data::testing {

class WebServer {
public:
	// `tls_dir` empty: plain http; otherwise a self-signed certificate for
	// 127.0.0.1 is written there and served. Aborts the test run on failure.
	WebServer(std::filesystem::path root, std::filesystem::path tls_dir = {});
	~WebServer();
	WebServer(const WebServer&) = delete;
	WebServer& operator=(const WebServer&) = delete;

	int port() const { return port_; }
	// "http://127.0.0.1:<port>" (or https).
	std::string base() const;
	// The certificate clients must trust (https only).
	const std::filesystem::path& certificate() const { return cert_; }

	struct Stats {
		std::uint64_t requests = 0;
		std::uint64_t bytes = 0;
		std::uint64_t heads = 0;
		std::uint64_t full = 0;
	};
	// Counts since the last reset (the stats requests themselves not counted).
	Stats stats() const;
	void reset_stats() const;

private:
	std::filesystem::path root_;
	std::filesystem::path cert_;
	pid_t pid_ = -1;
	int port_ = 0;
	bool tls_ = false;
};

// Points the remote clients at the test certificate authority.
void trust_certificate(const std::filesystem::path& certificate);

} // namespace murvanto::data::testing
