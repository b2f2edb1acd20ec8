#pragma once
// The front-end files compiled into the program, Brotli-compressed, keyed by
// their path under the page's origin ("/index.html", "/assets/<name>").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::shell {

struct EmbeddedAsset {
	std::string_view key;
	std::string_view mime_type;
	const std::uint8_t* compressed = nullptr;
	std::size_t compressed_size = 0;
	std::size_t original_size = 0;
};

// The table the build step generated; sorted by key.
std::span<const EmbeddedAsset> embedded_assets();
// True when the table holds the placeholder page rather than the built front-end.
bool embedded_assets_are_placeholder();

class AssetTable {
public:
	explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

	// The asset under `key`, or nullptr.
	const EmbeddedAsset* find(std::string_view key) const;
	std::span<const EmbeddedAsset> entries() const { return assets_; }

private:
	std::span<const EmbeddedAsset> assets_;
};

// The asset's original bytes; fails when the stored bytes do not decode to
// the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

// The media type the build step records for a file name.
std::string_view mime_type_for(std::string_view file_name);

} // namespace murvanto::shell
