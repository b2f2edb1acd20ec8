/*
 * Sends real requests over loopback to a scripted fake service and checks the answers at two
 * levels. post_json yields the raw reply, with its status, kept body and a flag for completeness,
 * and check_response turns that into parsed JSON or a message that names the provider. A test
 * scripts the fake with reply_with, makes the call, then compares the result and in places the
 * requests the fake recorded. The TLS tests run the same path against a self-signed certificate,
 * once with it given to the client and once without.
 */
#include <gtest/gtest.h>

#include "enrichment/provider/https_client.hpp"
#include "enrichment/testing/engine_test_util.hpp"
#include "enrichment/testing/fake_service.hpp"

namespace murvanto::enrichment::provider {
namespace {

using testing::FakeReply;
using testing::FakeService;

// The 700 ms time-out has to stay below the 1500 ms delay of the slow-service case, or that call
// would get its answer instead of failing.
std::shared_ptr<HttpsClient> quick_client(std::optional<std::string> ca_file = std::nullopt) {
	auto client = HttpsClient::create(ClientOptions{std::chrono::milliseconds(700), std::move(ca_file)});
	EXPECT_TRUE(client);
	return *client;
}

Result<Json> call(const HttpsClient& client, const std::string& url) {
	return check_response(client.post_json(url, {"X-Test: 1"}, R"({"a":1})"), "Gemini");
}

TEST(CheckResponse, StatusClasses) {
	FakeService service;
	ASSERT_TRUE(service.running());
	auto client = quick_client();
	struct Case {
		FakeReply reply;
		const char* message;  // nullptr: the body's value
	};
	// Status decides first: 429, 500 and 503 get the "retryable: " prefix, while 400, 401, 404 and
	// 600 do not, so 600 guards the upper end of the retryable range. A 2xx body must then be a
	// single JSON value: `{"a":1} {"b":2}` is refused for its second value, and the 300 nested
	// arrays are balanced, so only their depth can refuse them.
	const Case cases[] = {
	    {{200, R"({"ok":true})"}, nullptr},
	    {{201, R"([1])"}, nullptr},
	    {{400, R"({"error":1})"}, "Gemini HTTP 400"},
	    {{401, "no"}, "Gemini HTTP 401"},
	    {{404, ""}, "Gemini HTTP 404"},
	    {{429, ""}, "retryable: Gemini HTTP 429"},
	    {{500, ""}, "retryable: Gemini HTTP 500"},
	    {{503, "<html>busy</html>", "text/html"}, "retryable: Gemini HTTP 503"},
	    {{600, ""}, "Gemini HTTP 600"},
	    {{200, "<html><body>Error</body></html>", "text/html"}, "Respuesta Gemini no válida"},
	    {{200, "not json at all", "text/plain"}, "Respuesta Gemini no válida"},
	    {{200, R"({"a":1} {"b":2})"}, "Respuesta Gemini no válida"},
	    {{200, std::string(300, '[') + std::string(300, ']')}, "Respuesta Gemini no válida"},
	    {FakeReply{200, R"({"candidates":[{"content":"a long enough body"}]})", "application/json", {}, true},
	     "Respuesta Gemini no válida"},
	};
	for (const Case& c : cases) {
		service.reply_with(c.reply);
		auto got = call(*client, service.base_url() + "/v1/x");
		if (!c.message) {
			ASSERT_TRUE(got) << c.reply.status << ": " << got.error().text();
			EXPECT_EQ(to_compact_json(*got), to_compact_json(Json::parse(c.reply.body)));
		} else {
			ASSERT_FALSE(got) << c.reply.status << " " << c.reply.body;
			EXPECT_EQ(got.error().text(), c.message) << c.reply.status << " " << c.reply.body;
		}
	}
	// The cases send identical requests, so looking at the first one is enough. call passes only
	// X-Test, which means the Content-Type seen here was added by the client itself.
	auto seen = service.requests();
	ASSERT_FALSE(seen.empty());
	EXPECT_EQ(seen[0].method, "POST");
	EXPECT_EQ(seen[0].path, "/v1/x");
	EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
	EXPECT_EQ(seen[0].header("X-Test"), "1");
	EXPECT_EQ(seen[0].body, R"({"a":1})");
}

TEST(HttpsClient, FailedStatusBodiesAreNotReadAndBodiesAreCapped) {
	FakeService service;
	ASSERT_TRUE(service.running());
	// Time enough for the largest body on a busy machine.
	auto created = HttpsClient::create(ClientOptions{std::chrono::seconds(30), std::nullopt});
	ASSERT_TRUE(created);
	auto client = *created;
	struct Case {
		FakeReply reply;
		bool complete;
		std::size_t kept; // bytes of the body kept
	};
	// Two quotes around kMaxReplyBytes - 2 letters make a valid JSON string of exactly
	// kMaxReplyBytes. One trailing space keeps it valid but puts it one byte over, so size alone
	// explains the different outcome.
	const std::string at_cap = "\"" + std::string(kMaxReplyBytes - 2, 'a') + "\"";
	const Case cases[] = {
	    {{200, R"({"ok":true})"}, true, 11},
	    {{400, R"({"error":{"message":"bad key"}})"}, false, 0},
	    {{503, std::string(1 << 20, 'x'), "text/html"}, false, 0},
	    {{200, at_cap}, true, kMaxReplyBytes},
	    {{200, at_cap + " "}, false, 0},
	};
	for (const Case& c : cases) {
		service.reply_with(c.reply);
		auto got = client->post_json(service.base_url() + "/v1/x", {}, "{}");
		// A refused status or an oversized body still counts as an answered call: the result holds
		// a reply with its real status, and only complete and the empty body show that nothing was
		// kept.
		ASSERT_TRUE(got) << c.reply.status << ": " << got.error().text();
		EXPECT_EQ(got->status, c.reply.status);
		EXPECT_EQ(got->complete, c.complete) << c.reply.status << " " << c.reply.body.size();
		EXPECT_EQ(got->body.size(), c.kept) << c.reply.status << " " << c.reply.body.size();
	}
	// Through check_response the incomplete 200 must end as an invalid reply, not as an empty
	// success.
	service.reply_with({200, at_cap + " "});
	auto over = call(*client, service.base_url() + "/v1/x");
	ASSERT_FALSE(over);
	EXPECT_EQ(over.error().text(), "Respuesta Gemini no válida");
}

TEST(CheckResponse, NoAnswerIsTheConnectionMessageWithoutPrefix) {
	auto client = quick_client();
	// The same text is expected for a refused connection and for a time-out. It carries no
	// "retryable: " prefix, and its wording says that the service may have received the request.
	const char* expected = "Error de conexión Brisq; la recepción remota puede ser ambigua";
	{
		// A port nothing listens on any more.
		std::string url;
		{
			// The fake lives only in this inner scope, so its port is closed before the call; the
			// address is copied out first because it is needed afterwards.
			FakeService gone;
			url = gone.base_url() + "/v1/x";
		}
		auto got = check_response(client->post_json(url, {}, "{}"), "Brisq");
		ASSERT_FALSE(got);
		EXPECT_EQ(got.error().text(), expected);
	}
	FakeService slow;
	slow.reply_with(FakeReply{200, "{}", "application/json", std::chrono::milliseconds(1500)});
	auto got = check_response(client->post_json(slow.base_url() + "/v1/x", {}, "{}"), "Brisq");
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), expected);
}

TEST(HttpsClient, TrustedSelfSignedCertificateIsAccepted) {
	testing::TempDir dir;
	auto tls = testing::make_self_signed(dir.path());
	ASSERT_TRUE(tls) << "openssl could not make a certificate";
	FakeService service(*tls);
	ASSERT_TRUE(service.running());
	service.reply_with(FakeReply{200, R"({"ok":1})"});
	// Handing over the service's own certificate as the CA file is what lets the handshake
	// succeed; the next test differs in leaving it out.
	auto trusted = quick_client(tls->certificate.string());
	auto got = call(*trusted, service.base_url() + "/v1/x");
	ASSERT_TRUE(got) << got.error().text();
	EXPECT_EQ(to_compact_json(*got), R"({"ok":1})");
}

TEST(HttpsClient, UntrustedCertificateIsRefused) {
	testing::TempDir dir;
	auto tls = testing::make_self_signed(dir.path());
	ASSERT_TRUE(tls);
	FakeService service(*tls);
	service.reply_with(FakeReply{200, R"({"ok":1})"});
	auto client = quick_client();
	auto got = call(*client, service.base_url() + "/v1/x");
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().text(), "Error de conexión Gemini; la recepción remota puede ser ambigua");
	// The handshake fails before any HTTP is sent, so neither headers nor body may have reached
	// the fake.
	EXPECT_TRUE(service.requests().empty());
}

} // namespace
} // namespace murvanto::enrichment::provider
