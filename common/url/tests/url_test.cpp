#include "common/url/url.hpp"

#include <gtest/gtest.h>

namespace murvanto::url {
namespace {

struct Case {
	const char* input;
	const char* base;     // nullptr: parsed on its own
	const char* expected; // nullptr: not a URL
};

// Examples of the URL standard and its test suite for special schemes.
const Case kCases[] = {
    {"https://example.com/", nullptr, "https://example.com/"},
    {"HTTPS://EXAMPLE.COM", nullptr, "https://example.com/"},
    {"https:example.org", nullptr, "https://example.org/"},
    {"https://////example.com///", nullptr, "https://example.com///"},
    {"https://example.com/././foo", nullptr, "https://example.com/foo"},
    {"https://example.com/foo/../bar", nullptr, "https://example.com/bar"},
    {"https://example.com/foo/%2e%2E/bar", nullptr, "https://example.com/bar"},
    {"https://example.com/foo/..", nullptr, "https://example.com/"},
    {"https://example.com/foo/.", nullptr, "https://example.com/foo/"},
    {"http://example.com:80/", nullptr, "http://example.com/"},
    {"https://example.com:443/x", nullptr, "https://example.com/x"},
    {"http://example.com:8080/", nullptr, "http://example.com:8080/"},
    {"http://example.com:/", nullptr, "http://example.com/"},
    {"http://example.com:65536/", nullptr, nullptr},
    {"http://example.com:8a/", nullptr, nullptr},
    {"https://ex%41mple.com/", nullptr, "https://example.com/"},
    {"https://exa mple.com/", nullptr, nullptr},
    {"https://exa%23mple.com/", nullptr, nullptr},
    {"http://[::1]:8080/", nullptr, "http://[::1]:8080/"},
    {"http://[2001:db8:0:0:1:0:0:1]/", nullptr, "http://[2001:db8::1:0:0:1]/"},
    {"http://[0:0:0:0:0:ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
    {"http://[::1/", nullptr, nullptr},
    {"http://192.168.0.257/", nullptr, nullptr},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://foo.09/", nullptr, nullptr},
    {"http://example.com./", nullptr, "http://example.com./"},
    {"http://user:pass@example.com/", nullptr, "http://user:pass@example.com/"},
    {"http://user@example.com/", nullptr, "http://user@example.com/"},
    {"http://:pass@example.com/", nullptr, "http://:pass@example.com/"},
    {"http://a@b@example.com/", nullptr, "http://a%40b@example.com/"},
    {"http://user@/", nullptr, nullptr},
    {"http://", nullptr, nullptr},
    {"http:///", nullptr, nullptr},
    {"http://example.com/a b?c d#e f", nullptr, "http://example.com/a%20b?c%20d#e%20f"},
    {"http://example.com/?'", nullptr, "http://example.com/?%27"},
    {"http://example.com/{}^`", nullptr, "http://example.com/%7B%7D%5E%60"},
    {"http://example.com/caf\xC3\xA9", nullptr, "http://example.com/caf%C3%A9"},
    {"http://example.com\\a\\b", nullptr, "http://example.com/a/b"},
    {"  http://example.com/\t\n  ", nullptr, "http://example.com/"},
    {"http://exa\nmple.com/", nullptr, "http://example.com/"},
    {"http://example.com/#", nullptr, "http://example.com/#"},
    {"http://example.com/?", nullptr, "http://example.com/?"},
    {"http://m\xC3\xBCnchen.de/", nullptr, "http://xn--mnchen-3ya.de/"},
    {"http://b\xC3\xBC\xC3\xBC" "cher.example/", nullptr, "http://xn--bcher-kvaa.example/"},
    {"ftp://example.com/x", nullptr, "ftp://example.com/x"},
    {"mailto:someone@example.com", nullptr, "mailto:someone@example.com"},
    {"not a url", nullptr, nullptr},
    {"", nullptr, nullptr},
    {"//example.com/x", nullptr, nullptr},
    // Relative references, against the URL that answered.
    {"/d/e", "http://a.example/b/c?q", "http://a.example/d/e"},
    {"e", "http://a.example/b/c?q", "http://a.example/b/e"},
    {"../e", "http://a.example/b/c/d", "http://a.example/b/e"},
    {"?x=1", "http://a.example/b/c?q", "http://a.example/b/c?x=1"},
    {"#f", "http://a.example/b/c?q", "http://a.example/b/c?q#f"},
    {"", "http://a.example/b/c?q#z", "http://a.example/b/c?q"},
    {"//other.example/x", "https://a.example/b", "https://other.example/x"},
    {"\\\\other.example\\x", "https://a.example/b", "https://other.example/x"},
    {"http:e", "http://a.example/b/c", "http://a.example/b/e"},
    {"https:e", "http://a.example/b/c", "https://e/"},
    {"http://x.example/y", "https://a.example/b", "http://x.example/y"},
    {"/", "http://u:p@a.example:81/b", "http://u:p@a.example:81/"},
};

TEST(Url, ParsesAndSerialisesLikeTheStandard) {
	for (const auto& c : kCases) {
		std::optional<Url> base;
		if (c.base) {
			base = parse(c.base);
			ASSERT_TRUE(base) << c.base;
		}
		auto parsed = parse(c.input, base ? &*base : nullptr);
		if (!c.expected) {
			EXPECT_FALSE(parsed) << c.input << " -> " << (parsed ? parsed->serialize() : "");
			continue;
		}
		ASSERT_TRUE(parsed) << c.input;
		EXPECT_EQ(parsed->serialize(), c.expected) << c.input;
	}
}

TEST(Url, PartsAreKeptApart) {
	auto u = parse("https://us%65r:pw@Host.Example:8443/a/b.parquet?x=1#frag");
	ASSERT_TRUE(u);
	EXPECT_EQ(u->scheme, "https");
	EXPECT_EQ(u->username, "us%65r");
	EXPECT_EQ(u->password, "pw");
	EXPECT_EQ(u->host, "host.example");
	EXPECT_EQ(u->port, 8443);
	EXPECT_EQ(u->path_text(), "/a/b.parquet");
	EXPECT_EQ(u->query, "x=1");
	EXPECT_EQ(u->fragment, "frag");
	EXPECT_EQ(u->serialize(true), "https://us%65r:pw@host.example:8443/a/b.parquet?x=1");
	auto bare = parse("mailto:x");
	ASSERT_TRUE(bare);
	EXPECT_FALSE(bare->host);
	EXPECT_TRUE(bare->opaque_path);
}

TEST(Url, FormUrlencodedNames) {
	auto pairs = parse_form_urlencoded("a=1&&b+c=%41&%74oken&=v&x=%zz");
	ASSERT_EQ(pairs.size(), 5u);
	EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"a", "1"}));
	EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b c", "A"}));
	EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"token", ""}));
	EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"", "v"}));
	EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"x", "%zz"}));
	EXPECT_TRUE(parse_form_urlencoded("").empty());
}

} // namespace
} // namespace murvanto::url
