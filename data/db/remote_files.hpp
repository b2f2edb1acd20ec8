#pragma once
// Serves http:// and https:// paths inside one database from a pinned remote
// file, read only by byte ranges (no full download, no metadata cache); each
// handle merges its neighbouring short reads into one request.
#include <memory>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/remote/byte_range_source.hpp"

namespace murvanto::data::db {

// From now on the database reads `source->url()` through `source`; any other
// web address fails to open.
Status register_remote_files(Database& database, std::shared_ptr<const remote::ByteRangeSource> source);

// From now on the database reads the path `source->url()` (any scheme) through
// `source`: a file put together from the bytes of others, say.
Status register_assembled_file(Database& database, std::shared_ptr<const remote::ByteRangeSource> source);

} // namespace murvanto::data::db
