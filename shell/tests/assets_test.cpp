/*
 * Checks the page files built into the program. The first tests walk the real table, decode each
 * entry and look keys up in it. The later ones feed decompress_asset altered entries, and
 * mime_type_for plain names. An entry carries its own decoded size, which decoding is checked
 * against.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/assets.hpp"

namespace murvanto::shell {
namespace {

TEST(EmbeddedAssets, TableIsSortedHoldsThePageAndEveryEntryDecodes) {
	auto assets = embedded_assets();
	ASSERT_FALSE(assets.empty());
	// Compares by key alone, so two neighbours with equal keys would still count as sorted.
	EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end(),
	                           [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; }));
	AssetTable table(assets);
	const EmbeddedAsset* page = table.find("/index.html");
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
	for (const auto& asset : assets) {
		// Names the entry in any failure below, since the loop runs the same checks on all of
		// them.
		SCOPED_TRACE(std::string(asset.key));
		EXPECT_TRUE(asset.key == "/index.html" || asset.key.starts_with("/assets/"));
		auto bytes = decompress_asset(asset);
		ASSERT_TRUE(bytes) << bytes.error().message;
		EXPECT_EQ(bytes->size(), asset.original_size);
	}
	auto html = decompress_asset(*page);
	ASSERT_TRUE(html);
	EXPECT_NE(html->find("id=\"root\""), std::string::npos);
	EXPECT_NE(html->find("<title>Murvanto</title>"), std::string::npos);
	// Matches only a script tag without attributes, so a tag that loads its code through src
	// passes.
	EXPECT_EQ(html->find("<script>"), std::string::npos) << "the policy blocks inline scripts";
}

TEST(EmbeddedAssets, LookupIsExact) {
	AssetTable table(embedded_assets());
	// Near misses of real keys: no leading slash, other case, a trailing slash, a bare folder and
	// a parent step. None is normalised into a match.
	for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets/", "/../index.html"}) {
		EXPECT_EQ(table.find(key), nullptr) << key;
	}
}

TEST(EmbeddedAssets, DamagedBytesAreReportedNotServed) {
	const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37, 0x42};
	EmbeddedAsset asset{"/assets/x.js", "text/javascript", junk, sizeof junk, 100};
	auto bytes = decompress_asset(asset);
	ASSERT_FALSE(bytes);
	EXPECT_EQ(bytes.error().message, "the embedded file /assets/x.js is damaged");
	// A size that does not match what the stream decodes to is damage too.
	auto page = *AssetTable(embedded_assets()).find("/index.html");
	// page is a copy of the entry, so the table stays as it was. The stream itself is intact here;
	// only the promised size is one too large.
	page.original_size += 1;
	EXPECT_FALSE(decompress_asset(page));
}

TEST(EmbeddedAssets, MediaTypes) {
	struct Case {
		const char* name;
		const char* type;
	};
	// The extension is matched without regard to case, and the last one decides: x.js.map is JSON,
	// not JavaScript. A name without an extension falls back to plain bytes.
	for (auto [name, type] : {Case{"/index.html", "text/html; charset=utf-8"},
	                          Case{"/assets/index-CHZu_13Y.js", "text/javascript; charset=utf-8"},
	                          Case{"/assets/INDEX.CSS", "text/css; charset=utf-8"},
	                          Case{"/assets/a.svg", "image/svg+xml"}, Case{"/assets/f.woff2", "font/woff2"},
	                          Case{"/assets/m.wasm", "application/wasm"}, Case{"/assets/noext", "application/octet-stream"},
	                          Case{"/assets/x.js.map", "application/json"}}) {
		EXPECT_EQ(mime_type_for(name), type) << name;
	}
}

} // namespace
} // namespace murvanto::shell
