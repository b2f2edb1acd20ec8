#pragma once
// The dataset database's key/value table mv_meta.
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::store {

// What an import had to do to the source's values that the user should know
// of (values left empty); the opening repeats it every time the dataset opens.
inline constexpr const char* kImportNoticeKey = "import_notice";

// Writes (or replaces) one metadata row, both texts bound.
Status put_meta(db::Connection& conn, std::string_view key, std::string_view value);
// The text of one metadata row; absent when the row or the table is missing.
std::optional<std::string> get_meta(db::Connection& conn, std::string_view key);
// Removes one metadata row; a missing row is no failure.
Status forget_meta(db::Connection& conn, std::string_view key);

} // namespace murvanto::data::store
