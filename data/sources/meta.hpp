#pragma once
// The dataset database's key/value table mv_meta.
#include <string_view>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::store {

// Writes (or replaces) one metadata row, both texts bound.
Status put_meta(db::Connection& conn, std::string_view key, std::string_view value);

} // namespace murvanto::data::store
