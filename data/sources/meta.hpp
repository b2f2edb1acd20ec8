#pragma once
// The dataset database's key/value table mv_meta.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::store {

// What an import had to do to the source's values that the user should know
// of (values left empty); the opening repeats it every time the dataset opens.
inline constexpr const char* kImportNoticeKey = "import_notice";

// A sentence of the notice in its two written forms, for a count of one and
// for any other: each written whole, `{count}` where the count goes and
// `{name}` where the column's name goes. The notice is written in Spanish,
// as every text the backend sends; the page finds a sentence's English form
// by these same forms (so a sentence put together in pieces would not be).
struct CountedSentence {
	std::string_view one;
	std::string_view other;
};

// The form that `count` takes, filled in.
std::string counted_sentence(const CountedSentence& forms, std::uint64_t count, std::string_view name);

// Writes (or replaces) one metadata row, both texts bound.
Status put_meta(db::Connection& conn, std::string_view key, std::string_view value);
// The text of one metadata row; absent when the row or the table is missing.
std::optional<std::string> get_meta(db::Connection& conn, std::string_view key);
// Removes one metadata row; a missing row is no failure.
Status forget_meta(db::Connection& conn, std::string_view key);

} // namespace murvanto::data::store
