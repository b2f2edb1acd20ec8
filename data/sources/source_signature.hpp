#pragma once
// The fingerprint that proves a source unchanged, and the dataset identity
// (digest, dataset id, row-id column) that follows from it. Any change of the
// file's size, time, sampled bytes, path or sheet gives another identity, so
// a cache database can never answer for a different version of the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/codec.hpp"
#include "common/json/text.hpp"
#include "data/sources/source_file.hpp"

namespace murvanto::data {

// One revision of a remote file; the remote opening fills it in.
struct RemoteIdentity {
	std::string resolved_url;
	std::string etag;
	std::optional<std::string> last_modified;
	bool operator==(const RemoteIdentity&) const = default;
};

struct SourceSignature {
	std::string path; // UTF-8, invalid bytes replaced
	std::uint64_t bytes = 0;
	unsigned __int128 modified_ns = 0;
	std::string sample_hash;
	std::optional<std::string> sheet;
	std::optional<RemoteIdentity> remote;

	// Reads the file's size, modification time and three sample windows of at
	// most 64 KiB (start, middle, end).
	static Result<SourceSignature> from_file(const std::filesystem::path& path, const std::optional<std::string>& sheet);
	// The same over a file already open; `path` is the name it was opened by.
	static Result<SourceSignature> from_open_file(const SourceFile& file, const std::filesystem::path& path,
	                                              const std::optional<std::string>& sheet);

	// The compact text hashed into the dataset identity: fixed key order,
	// "sheet" always written, "remote" only when present.
	std::string to_text() const;
	// The source digest: SHA-256 hex of to_text().
	std::string digest() const;

	bool operator==(const SourceSignature&) const = default;
};

// The signature as a dynamic JSON value (keys in byte order, as the project
// file writes it); fails when modified_ns needs more than 64 bits.
Result<Json> signature_to_value(const SourceSignature& signature);
Result<SourceSignature> signature_from_value(const Json& value);
// The record description behind both (keys path, bytes, modified_ns,
// sample_hash, sheet, remote).
const json::Codec<SourceSignature>& signature_codec();
// Nanosecond times as the stored files hold them: 64-bit counts.
const json::Codec<unsigned __int128>& nanoseconds_codec();

// Identity derived from a source digest.
std::string dataset_id_for(std::string_view digest);
std::string row_id_column_for(std::string_view digest);

inline constexpr std::size_t kSampleWindow = 65536;

} // namespace murvanto::data
