// The program's closing stops a provider call that waits on a service that
// never answers, instead of waiting out the client's time-out, and refuses
// calls begun while it lasts.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/http/stop.hpp"
#include "enrichment/provider/https_client.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::provider {
namespace {

using testing::FakeReply;
using testing::FakeService;

// Transfers are allowed again whatever the test did.
struct AllowAfter {
	~AllowAfter() { http::allow_transfers(); }
};

std::shared_ptr<HttpsClient> patient_client() {
	// Far longer than any test waits: only the stop can end its calls.
	auto client = HttpsClient::create(ClientOptions{std::chrono::milliseconds(30'000), std::nullopt});
	EXPECT_TRUE(client);
	return *client;
}

struct Method {
	const char* name;
	Result<HttpReply> (*send)(const HttpsClient&, const std::string&);
};

const Method kMethods[] = {
    {"POST", [](const HttpsClient& client, const std::string& url) { return client.post_json(url, {}, "{}"); }},
    {"GET", [](const HttpsClient& client, const std::string& url) { return client.get(url, {}); }},
};

TEST(HttpsStop, ACallWaitingOnASilentServiceEndsWithTheStop) {
	for (const Method& method : kMethods) {
		SCOPED_TRACE(method.name);
		AllowAfter allow;
		FakeService service;
		ASSERT_TRUE(service.running());
		std::promise<void> never;
		service.reply_with(FakeReply{200, "{}", "application/json", {}, false, never.get_future().share()});
		auto client = patient_client();
		auto call = std::async(std::launch::async, [&] { return method.send(*client, service.base_url() + "/v1/x"); });
		for (int i = 0; i < 2000 && service.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
		ASSERT_EQ(service.requests().size(), 1u);
		http::stop_transfers();
		// A hang guard only: without the stop the call would wait out its time-out.
		ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready);
		Result<HttpReply> got = call.get();
		ASSERT_FALSE(got);
		EXPECT_EQ(got.error().text(), http::kTransfersStopped);
		// The provider's reading keeps the stop's message: no service failed.
		auto read = check_response(got, "Gemini");
		ASSERT_FALSE(read);
		EXPECT_EQ(read.error().text(), http::kTransfersStopped);
		never.set_value();
	}
}

TEST(HttpsStop, CallsBegunWhileStoppedFailAtOnceUntilAllowed) {
	for (const Method& method : kMethods) {
		SCOPED_TRACE(method.name);
		AllowAfter allow;
		FakeService service;
		ASSERT_TRUE(service.running());
		service.reply_with(FakeReply{200, R"({"ok":1})"});
		auto client = patient_client();
		http::stop_transfers();
		Result<HttpReply> refused = method.send(*client, service.base_url() + "/v1/x");
		ASSERT_FALSE(refused);
		EXPECT_EQ(refused.error().text(), http::kTransfersStopped);
		EXPECT_TRUE(service.requests().empty());
		http::allow_transfers();
		Result<HttpReply> answered = method.send(*client, service.base_url() + "/v1/x");
		ASSERT_TRUE(answered) << answered.error().text();
		EXPECT_EQ(answered->status, 200);
		EXPECT_EQ(answered->body, R"({"ok":1})");
	}
}

} // namespace
} // namespace murvanto::enrichment::provider
