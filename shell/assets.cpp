/*
 * Looks up embedded files by key, unpacks them and names their media types. A lookup returns a
 * pointer into the table without copying or decompressing; decompress_asset then allocates a new
 * string on each call.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "common/text.hpp"

namespace murvanto::shell {

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
	// Binary search needs the table in the byte order of its keys. It yields the first key not
	// less than the wanted one, hence the equality check below.
	auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
	                           [](const EmbeddedAsset& asset, std::string_view k) { return asset.key < k; });
	if (it == assets_.end() || it->key != key) return nullptr;
	return &*it;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
	std::string out(asset.original_size, '\0');
	// Holds the buffer's capacity going in and the number of bytes written coming out.
	std::size_t decoded = out.size();
	auto* target = reinterpret_cast<std::uint8_t*>(out.data());
	// Data that outgrows the buffer fails in the decoder; data that ends early decodes
	// successfully, and only the size comparison catches it.
	if (BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &decoded, target) != BROTLI_DECODER_RESULT_SUCCESS ||
	    decoded != asset.original_size) {
		return fail("the embedded file " + std::string(asset.key) + " is damaged");
	}
	return out;
}

std::string_view mime_type_for(std::string_view file_name) {
	static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
	    {".html", "text/html; charset=utf-8"},
	    {".js", "text/javascript; charset=utf-8"},
	    {".mjs", "text/javascript; charset=utf-8"},
	    {".css", "text/css; charset=utf-8"},
	    {".json", "application/json"},
	    {".map", "application/json"},
	    {".svg", "image/svg+xml"},
	    {".png", "image/png"},
	    {".jpg", "image/jpeg"},
	    {".gif", "image/gif"},
	    {".ico", "image/x-icon"},
	    {".webp", "image/webp"},
	    {".wasm", "application/wasm"},
	    {".woff2", "font/woff2"},
	    {".woff", "font/woff"},
	    {".txt", "text/plain; charset=utf-8"},
	}};
	std::string lower = ascii_lower(file_name);
	for (const auto& [ext, type] : kTypes) {
		// Each extension includes its dot, so ".js" does not match "a.mjs" and the table's order
		// does not matter. "LOGO.PNG" gives image/png, and "app.js.map" goes by its last ending.
		if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return type;
	}
	return "application/octet-stream";
}

} // namespace murvanto::shell
