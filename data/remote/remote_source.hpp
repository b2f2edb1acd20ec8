#pragma once
// A remote Parquet file pinned to one revision: the probe that checks it and
// pins it, the block reads under the pin, the revision check every later
// source check runs, and the name a remote dataset is shown by.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/http/client.hpp"
#include "data/records/types.hpp"
#include "data/remote/range_reads.hpp"
#include "data/sources/source_signature.hpp"

namespace murvanto::data::remote {

struct RemoteSource {
	RemoteIdentity identity;
	std::shared_ptr<http::Client> client;
	std::uint64_t size = 0;

	// Exactly last - first + 1 bytes of the pinned revision.
	Result<std::string> read_block(std::uint64_t first, std::uint64_t last) const;
};

struct RemoteProbe {
	RemoteSource source;
	std::string requested_url;
	std::string footer_digest;
	// The file's last bytes as the probe read them: the footer, its length
	// and the closing magic.
	std::string footer_block;
};

Result<RemoteProbe> probe(std::string_view url_text);
// One HEAD, or one 4-byte ranged GET when HEAD does not answer usefully.
Status check_revision(const RemoteSource& source);
// The last segment of the URL's path as written; "Remote Parquet" without one.
std::string display_name(std::string_view requested_url);
bool conflicts_with_row_identity(const std::vector<Column>& columns, std::string_view row_id_column);

} // namespace murvanto::data::remote
