#pragma once
// What the database adapter's remote-file layer reads a URL through: one
// pinned file, read only by checked byte ranges. Kept free of DuckDB types so
// the adapter calls back into the range client without either side seeing
// the other's headers.
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.hpp"

namespace murvanto::data::remote {

// The reads of one engine file handle. The engine asks for a row group's
// column chunks one by one, each a few hundred bytes; a reader turns a run of
// such neighbours into one request and keeps a few fetched blocks for the
// reads that follow. Its blocks live as long as the handle: a later query
// opens its own and asks the server again.
class ByteRangeReader {
public:
	virtual ~ByteRangeReader() = default;
	// Exactly last - first + 1 bytes into `out`, or the error that stopped them.
	virtual Status read(std::uint64_t first, std::uint64_t last, char* out) = 0;
};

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
	// A reader for one engine file handle; it may outlive the caller's
	// reference to this source.
	virtual std::unique_ptr<ByteRangeReader> open_reader() const = 0;
};

} // namespace murvanto::data::remote
