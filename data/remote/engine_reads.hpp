#pragma once
// The database engine's own reads of a pinned remote file, for a build whose
// DuckDB has no httpfs: every request is one checked ranged GET under the pin
// (If-Match with the tag, identity encoding), retried once, with its own
// time-out. A short read grows to the read-ahead window, and the same file
// handle's later reads inside that window come from memory; nothing is kept
// once the handle closes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/remote/byte_range_source.hpp"
#include "data/remote/remote_source.hpp"

namespace murvanto::data::remote {

// The parquet reader asks for a row group's column chunks one request each,
// back to back; over a link of tens of milliseconds a request costs what a
// few hundred kilobytes of transfer do. So a read shorter than this window
// is fetched as the whole window, and neighbours with gaps inside it arrive
// in that one request.
inline constexpr std::uint64_t kReadAheadBytes = 512 * 1024;
// The most one file handle keeps of its fetched blocks.
inline constexpr std::uint64_t kReadAheadKeptBytes = 4 * kReadAheadBytes;

struct EngineHttpSettings {
	int retries = 1;
	std::chrono::seconds timeout{15};
	std::uint64_t read_ahead = kReadAheadBytes; // 0: each read is its own request
	std::uint64_t kept = kReadAheadKeptBytes;
};

Result<std::shared_ptr<const ByteRangeSource>> engine_reads(const RemoteSource& source,
                                                           const EngineHttpSettings& settings);

// Loads httpfs when this DuckDB has it built in or `extension_path` names
// its file: true. False when neither holds, and the caller serves the
// engine's reads itself (engine_reads).
Result<bool> load_httpfs(db::Connection& connection, const std::filesystem::path& extension_path);

} // namespace murvanto::data::remote
