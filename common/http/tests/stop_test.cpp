// The program's closing stops a request waiting on a server that accepted the
// connection and never answers, and refuses requests begun while it lasts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/http/client.hpp"
#include "common/http/stop.hpp"

namespace murvanto::http {
namespace {

// A loopback listener that takes connections and never writes a byte.
class SilentServer {
public:
	SilentServer() {
		fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = 0;
		if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0)
			return;
		socklen_t size = sizeof address;
		::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
		port_ = ntohs(address.sin_port);
		thread_ = std::thread([this] {
			for (;;) {
				const int client = ::accept(fd_, nullptr, nullptr);
				if (client < 0) return;
				accepted_.fetch_add(1);
				clients_.push_back(client);
			}
		});
	}
	~SilentServer() {
		::shutdown(fd_, SHUT_RDWR);
		::close(fd_);
		if (thread_.joinable()) thread_.join();
		for (int client : clients_) ::close(client);
	}
	std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/data.parquet"; }
	int accepted() const { return accepted_.load(); }
	bool listening() const { return port_ > 0; }

private:
	int fd_ = -1;
	int port_ = 0;
	std::atomic<int> accepted_{0};
	std::vector<int> clients_;
	std::thread thread_;
};

struct AllowAfter {
	~AllowAfter() { allow_transfers(); }
};

std::shared_ptr<Client> patient_client() {
	// Only a guard: far longer than any wait of these tests.
	ClientOptions options;
	options.idle_timeout = std::chrono::milliseconds(30'000);
	auto client = Client::create(options);
	EXPECT_TRUE(client);
	return *client;
}

TEST(HttpStop, ARequestWaitingOnASilentServerEndsWithTheStop) {
	AllowAfter allow;
	SilentServer server;
	ASSERT_TRUE(server.listening());
	auto client = patient_client();
	auto sent = std::async(std::launch::async, [&] { return client->send(Request{"GET", server.url(), {}}); });
	for (int i = 0; i < 2000 && server.accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_EQ(server.accepted(), 1);
	stop_transfers();
	ASSERT_EQ(sent.wait_for(std::chrono::seconds(20)), std::future_status::ready);
	auto got = sent.get();
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), kTransfersStopped);
}

TEST(HttpStop, RequestsBegunWhileStoppedFailWithoutConnecting) {
	AllowAfter allow;
	SilentServer server;
	ASSERT_TRUE(server.listening());
	auto client = patient_client();
	stop_transfers();
	auto got = client->send(Request{"HEAD", server.url(), {}});
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), kTransfersStopped);
	EXPECT_EQ(server.accepted(), 0);
}

} // namespace
} // namespace murvanto::http
