#pragma once
// The database engine's own reads of a pinned remote file, for a build whose
// DuckDB has no httpfs: every read is one checked ranged GET under the pin
// (If-Match with the tag, identity encoding), retried once, with its own
// time-out. Nothing about the file is cached here between reads.
#include <chrono>
#include <filesystem>
#include <memory>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/remote/byte_range_source.hpp"
#include "data/remote/remote_source.hpp"

namespace murvanto::data::remote {

struct EngineHttpSettings {
	int retries = 1;
	std::chrono::seconds timeout{15};
};

Result<std::shared_ptr<const ByteRangeSource>> engine_reads(const RemoteSource& source,
                                                           const EngineHttpSettings& settings);

// Loads httpfs when this DuckDB has it built in or `extension_path` names
// its file: true. False when neither holds, and the caller serves the
// engine's reads itself (engine_reads).
Result<bool> load_httpfs(db::Connection& connection, const std::filesystem::path& extension_path);

} // namespace murvanto::data::remote
