#pragma once
// What the database adapter's remote-file layer reads a URL through: one
// pinned file, read only by checked byte ranges. Kept free of DuckDB types so
// the adapter calls back into the range client without either side seeing
// the other's headers.
#include <cstdint>
#include <string>

#include "common/error.hpp"

namespace murvanto::data::remote {

class ByteRangeSource {
public:
	virtual ~ByteRangeSource() = default;
	// The URL text the engine is given, byte for byte.
	virtual const std::string& url() const = 0;
	virtual std::uint64_t size() const = 0;
	// The pinned entity tag; the engine's block cache keys on it.
	virtual const std::string& version_tag() const = 0;
	// Exactly last - first + 1 bytes, or the error that stopped them.
	virtual Result<std::string> read(std::uint64_t first, std::uint64_t last) const = 0;
};

} // namespace murvanto::data::remote
