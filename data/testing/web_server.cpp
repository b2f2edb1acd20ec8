#include "data/testing/web_server.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/http/client.hpp"

extern char** environ;

namespace murvanto::data::testing {

namespace {

std::string script_path() { return MURVANTO_SOURCE_ROOT "/data/testing/remote_server.py"; }

} // namespace

WebServer::WebServer(std::filesystem::path root, std::filesystem::path tls_dir) : root_(std::move(root)) {
	std::vector<std::string> args = {"python3", script_path(), "--root", root_.string()};
	if (!tls_dir.empty()) {
		tls_ = true;
		cert_ = tls_dir / "cert.pem";
		const auto key = tls_dir / "key.pem";
		const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
		                            "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
		                            key.string() + "' -out '" + cert_.string() + "' >/dev/null 2>&1";
		if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
		args.insert(args.end(), {"--cert", cert_.string(), "--key", key.string()});
	}
	int out[2];
	if (::pipe(out) != 0) throw std::runtime_error("pipe");
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], 1);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	std::vector<char*> argv;
	for (auto& a : args) argv.push_back(a.data());
	argv.push_back(nullptr);
	if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0)
		throw std::runtime_error("could not start python3");
	posix_spawn_file_actions_destroy(&actions);
	::close(out[1]);
	std::string line;
	char c;
	while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
	::close(out[0]);
	port_ = std::atoi(line.c_str());
	if (port_ <= 0) throw std::runtime_error("the web server did not start");
}

WebServer::~WebServer() {
	if (pid_ > 0) {
		::kill(pid_, SIGTERM);
		int status = 0;
		::waitpid(pid_, &status, 0);
	}
}

std::string WebServer::base() const {
	return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

namespace {

nlohmann::json get_json(const WebServer& server, const std::string& path) {
	http::ClientOptions options;
	if (!server.certificate().empty()) options.extra_ca_file = server.certificate().string();
	auto client = http::Client::create(options);
	if (!client) throw std::runtime_error("client");
	auto response = (*client)->send(http::Request{"GET", server.base() + path, {}});
	if (!response) throw std::runtime_error(response.error().text());
	std::string body;
	char buffer[4096];
	for (;;) {
		auto got = (*response)->read(buffer, sizeof buffer);
		if (!got || *got == 0) break;
		body.append(buffer, *got);
	}
	return nlohmann::json::parse(body);
}

} // namespace

WebServer::Stats WebServer::stats() const {
	auto j = get_json(*this, "/_stats");
	return Stats{j["requests"].get<std::uint64_t>(), j["bytes"].get<std::uint64_t>(), j["heads"].get<std::uint64_t>(),
	             j["full"].get<std::uint64_t>()};
}

void WebServer::reset_stats() const { (void)get_json(*this, "/_reset"); }

void trust_certificate(const std::filesystem::path& certificate) {
	::setenv("MURVANTO_EXTRA_CA_FILE", certificate.c_str(), 1);
}

} // namespace murvanto::data::testing
