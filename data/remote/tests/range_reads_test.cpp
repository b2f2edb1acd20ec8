#include "data/remote/range_reads.hpp"

#include <gtest/gtest.h>

#include "data/testing/store_test_util.hpp"
#include "data/testing/web_server.hpp"

namespace murvanto::data::remote {
namespace {

using testing::TempDir;
using testing::WebServer;

constexpr const char* kBadUser = "Usa una URL HTTP(S) sin usuario ni contraseña.";

std::vector<http::Header> headers(std::initializer_list<std::pair<const char*, const char*>> list) {
	std::vector<http::Header> out;
	for (auto [k, v] : list) out.push_back({k, v});
	return out;
}

TEST(ValidateUrl, AcceptsRefusesAndNormalises) {
	struct Case {
		std::string input;
		std::optional<std::string> text; // nullopt: refused with `error`
		std::string error;
	};
	const std::string long_path = "https://h.example/" + std::string(8192 - 18, 'a');
	const std::vector<Case> cases = {
	    {"  https://H.example/a.parquet#part \u00a0", "https://h.example/a.parquet", ""},
	    {"http://h.example", "http://h.example/", ""},
	    {long_path, long_path, ""},
	    {long_path + " ", std::nullopt, kBadUser},
	    {"ftp://h.example/x", std::nullopt, kBadUser},
	    {"https://user@h.example/x", std::nullopt, kBadUser},
	    {"https://:pw@h.example/x", std::nullopt, kBadUser},
	    {"mailto:a@b", std::nullopt, kBadUser},
	    {"not a url", std::nullopt, "URL HTTP(S) no válida."},
	    {"https://h.example/x?Signature=1", std::nullopt, std::string(kDownloadRequired)},
	    {"https://h.example/x?SIG=", std::nullopt, std::string(kDownloadRequired)},
	    {"https://h.example/x?access_token", std::nullopt, std::string(kDownloadRequired)},
	    {"https://h.example/x?%74oken=1", std::nullopt, std::string(kDownloadRequired)},
	    {"https://h.example/x?X-Amz-Security-Token=a", std::nullopt, std::string(kDownloadRequired)},
	    {"https://h.example/x?password=a", std::nullopt, std::string(kDownloadRequired)},
	    {"https://h.example/x?x-amz-date=1&signatures=2", "https://h.example/x?x-amz-date=1&signatures=2", ""},
	};
	for (const auto& c : cases) {
		auto got = validate_url(c.input);
		if (c.text) {
			ASSERT_TRUE(got) << c.input << ": " << got.error().text();
			EXPECT_EQ(got->text, *c.text);
		} else {
			ASSERT_FALSE(got) << c.input;
			EXPECT_EQ(got.error().text(), c.error) << c.input;
			if (c.error == kDownloadRequired) EXPECT_EQ(got.error().kind, ErrorKind::RemoteDownloadRequired);
		}
	}
}

TEST(ContentRange, ParsesOnlyExactForms) {
	struct Case {
		const char* value; // nullptr: no header
		std::optional<ContentRange> range;
		const char* error;
	};
	const Case cases[] = {
	    {"bytes 0-3/10", ContentRange{0, 3, 10}, ""},
	    {"bytes +0-+3/+10", ContentRange{0, 3, 10}, ""},
	    {"bytes 0-3/*", std::nullopt, "Content-Range no válido."},
	    {"bytes 0-3/ 10", std::nullopt, "Content-Range no válido."},
	    {"Bytes 0-3/10", std::nullopt, "Content-Range no válido."},
	    {"bytes 0-3", std::nullopt, "Content-Range no válido."},
	    {"bytes -1-3/10", std::nullopt, "Content-Range no válido."},
	    {"bytes 0-3/99999999999999999999", std::nullopt, "Content-Range no válido."},
	    {"bytes 0-3/3", std::nullopt, "Límites Content-Range no válidos."},
	    {"bytes 4-3/10", std::nullopt, "Límites Content-Range no válidos."},
	    {nullptr, std::nullopt, "Respuesta Range sin Content-Range."},
	    {"bytes 0-3/10\x01", std::nullopt, "Respuesta Range sin Content-Range."},
	};
	for (const auto& c : cases) {
		auto h = c.value ? headers({{"Content-Range", c.value}}) : headers({});
		auto got = parse_content_range(h);
		if (c.range) {
			ASSERT_TRUE(got) << c.value;
			EXPECT_EQ(got->first, c.range->first);
			EXPECT_EQ(got->last, c.range->last);
			EXPECT_EQ(got->total, c.range->total);
		} else {
			ASSERT_FALSE(got) << (c.value ? c.value : "(none)");
			EXPECT_EQ(got.error().text(), c.error);
		}
	}
}

TEST(StrongEtag, OnlyQuotedStrongTags) {
	const std::string long_tag = "\"" + std::string(1023, 'a') + "\"";
	EXPECT_EQ(strong_etag(headers({{"ETag", "\"abc\""}})), "\"abc\"");
	EXPECT_EQ(strong_etag(headers({{"ETag", "\"\""}})), "\"\"");
	EXPECT_FALSE(strong_etag(headers({{"ETag", "W/\"abc\""}})));
	EXPECT_FALSE(strong_etag(headers({{"ETag", "abc"}})));
	EXPECT_FALSE(strong_etag(headers({{"ETag", long_tag.c_str()}})));
	const std::string max_tag = "\"" + std::string(1022, 'a') + "\"";
	EXPECT_TRUE(strong_etag(headers({{"ETag", max_tag.c_str()}})));
	EXPECT_FALSE(strong_etag(headers({})));
}

// Against a loopback server serving "0123456789".
class FetchRange : public ::testing::Test {
protected:
	void SetUp() override {
		testing::write_file(dir_ / "ten.bin", "0123456789");
		auto client = make_range_client();
		ASSERT_TRUE(client);
		client_ = *client;
	}
	std::string url(const std::string& path) const { return server_.base() + path; }
	Result<std::string> block(const std::string& path, std::uint64_t first, std::uint64_t last,
	                          std::optional<ExpectedRevision> pin = std::nullopt) {
		MV_ASSIGN_OR_RETURN(RangeReply reply, fetch_range(*client_, url(path), first, last, pin));
		return read_exact_body(*reply.response, last - first + 1);
	}
	std::string tag() {
		auto reply = fetch_range(*client_, url("/ten.bin"), 0, 0, std::nullopt);
		EXPECT_TRUE(reply);
		return reply ? *strong_etag(reply->response->headers()) : "";
	}

	TempDir dir_;
	WebServer server_{dir_.path()};
	std::shared_ptr<http::Client> client_;
};

TEST_F(FetchRange, ServerBehavioursGiveTheirOutcomes) {
	const std::string t = tag();
	struct Case {
		std::string path;
		std::optional<ExpectedRevision> pin;
		std::string expected; // bytes, or the error text
		ErrorKind kind = ErrorKind::Message;
	};
	const std::string changed = Error::source_changed().text();
	const std::vector<Case> cases = {
	    {"/ten.bin", std::nullopt, "2345"},
	    {"/ten.bin", ExpectedRevision{t, 10}, "2345"},
	    {"/b/ignore-range/ten.bin", std::nullopt, std::string(kDownloadRequired), ErrorKind::RemoteDownloadRequired},
	    {"/b/ignore-range/ten.bin", ExpectedRevision{t, 10}, "El servidor dejó de respetar las lecturas parciales."},
	    {"/b/status=416/ten.bin", std::nullopt, "El servidor no pudo entregar el bloque solicitado."},
	    {"/b/status=500/ten.bin", std::nullopt, "El servidor no pudo entregar el bloque solicitado."},
	    {"/ten.bin", ExpectedRevision{"\"other\"", 10}, changed, ErrorKind::SourceChanged},
	    {"/ten.bin", ExpectedRevision{t, 11}, changed, ErrorKind::SourceChanged},
	    {"/b/weak/ten.bin", ExpectedRevision{t, 10}, changed, ErrorKind::SourceChanged},
	    {"/b/noetag/ten.bin", ExpectedRevision{t, 10}, changed, ErrorKind::SourceChanged},
	    {"/b/gzip/ten.bin", std::nullopt, "El servidor comprimió una respuesta Range; no puede verificarse."},
	    {"/b/emptyenc/ten.bin", std::nullopt, "El servidor comprimió una respuesta Range; no puede verificarse."},
	    {"/b/cr=bytes%200-3%2F10/ten.bin", std::nullopt, "El servidor devolvió otro intervalo de bytes."},
	    {"/b/cr=bytes%202-5%2F*/ten.bin", std::nullopt, "Content-Range no válido."},
	    {"/b/cl=5/ten.bin", std::nullopt, "Tamaño de bloque remoto inesperado."},
	    {"/b/short/ten.bin", std::nullopt, "Bloque remoto incompleto o de tamaño inesperado."},
	    {"/r/1/abs/ten.bin", ExpectedRevision{t, 10}, changed, ErrorKind::SourceChanged},
	    {"/r/5/rel/ten.bin", std::nullopt, "2345"},
	    {"/r/5/abs/ten.bin", std::nullopt, "2345"},
	    {"/r/6/rel/ten.bin", std::nullopt, "Demasiadas redirecciones en la fuente remota."},
	    {"/r/1/abs/ten.bin?token=1", std::nullopt, std::string(kDownloadRequired), ErrorKind::RemoteDownloadRequired},
	};
	for (const auto& c : cases) {
		auto got = block(c.path, 2, 5, c.pin);
		if (c.expected == "2345") {
			ASSERT_TRUE(got) << c.path << ": " << got.error().text();
			EXPECT_EQ(*got, "2345") << c.path;
		} else {
			ASSERT_FALSE(got) << c.path;
			EXPECT_EQ(got.error().text(), c.expected) << c.path;
			EXPECT_EQ(got.error().kind, c.kind) << c.path;
		}
	}
}

// A reply refused on its head may already have delivered the body it
// declared while more bytes follow; the connection it came on must not carry
// the next request, which would read those bytes as its answer. The padded
// head makes libcurl read the head alone and then only the declared body.
TEST_F(FetchRange, ARefusedReplyLeavesNothingForTheNextRequest) {
	for (const std::string mode : {"cl=1+pad=16384", "cl=1", "gzip+pad=16384", "cr=bytes%200-3%2F10+pad=16384"}) {
		auto refused = block("/b/" + mode + "/ten.bin", 2, 5);
		ASSERT_FALSE(refused) << mode;
		EXPECT_NE(refused.error().text(), kQueryFailed) << mode;
		auto next = block("/ten.bin", 2, 5);
		ASSERT_TRUE(next) << mode << ": " << next.error().text();
		EXPECT_EQ(*next, "2345") << mode;
	}
}

TEST_F(FetchRange, EncodingIdentityIsAcceptedAndWeakEtagIsNotStrong) {
	auto reply = fetch_range(*client_, url("/b/weak/ten.bin"), 0, 3, std::nullopt);
	ASSERT_TRUE(reply);
	EXPECT_FALSE(strong_etag(reply->response->headers()));
	EXPECT_EQ(reply->total, 10u);
}

TEST_F(FetchRange, RedirectsEndAtTheFinalUrl) {
	auto reply = fetch_range(*client_, url("/r/3/rel/ten.bin"), 0, 3, std::nullopt);
	ASSERT_TRUE(reply) << reply.error().text();
	EXPECT_EQ(reply->final_url, url("/ten.bin"));
}

TEST_F(FetchRange, AReplacedFileFailsUnderThePin) {
	const std::string t = tag();
	testing::write_file(dir_ / "ten.bin", "9876543210");
	auto got = block("/ten.bin", 0, 3, ExpectedRevision{t, 10});
	ASSERT_FALSE(got);
	EXPECT_EQ(got.error().kind, ErrorKind::SourceChanged);
}

TEST_F(FetchRange, TransportFailuresAndStallsGiveOneSentence) {
	auto refused = fetch_range(*client_, "http://127.0.0.1:1/x", 0, 3, std::nullopt);
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), kQueryFailed);
	http::ClientOptions quick;
	quick.overall_timeout = std::chrono::milliseconds(500);
	auto impatient = http::Client::create(quick);
	ASSERT_TRUE(impatient);
	auto stalled = fetch_range(**impatient, url("/b/stall=3/ten.bin"), 0, 3, std::nullopt);
	ASSERT_FALSE(stalled);
	EXPECT_EQ(stalled.error().text(), kQueryFailed);
}

TEST(FetchRangeTls, HttpsToHttpIsRefusedAndHttpToHttpsFollowed) {
	TempDir dir;
	testing::write_file(dir / "ten.bin", "0123456789");
	WebServer plain(dir.path());
	WebServer secure(dir.path(), dir.path());
	testing::trust_certificate(secure.certificate());
	auto client = make_range_client();
	ASSERT_TRUE(client);
	auto direct = fetch_range(**client, secure.base() + "/ten.bin", 0, 3, std::nullopt);
	ASSERT_TRUE(direct) << direct.error().text();
	auto down = fetch_range(**client, secure.base() + "/down/" + std::to_string(plain.port()) + "/ten.bin", 0, 3,
	                        std::nullopt);
	ASSERT_FALSE(down);
	EXPECT_EQ(down.error().text(), "La redirección reduce la seguridad de la conexión.");
	auto up = fetch_range(**client, plain.base() + "/up/" + std::to_string(secure.port()) + "/ten.bin", 0, 3,
	                      std::nullopt);
	ASSERT_TRUE(up) << up.error().text();
	EXPECT_EQ(up->final_url, secure.base() + "/ten.bin");
}

} // namespace
} // namespace murvanto::data::remote
