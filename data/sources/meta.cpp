#include "data/sources/meta.hpp"

#include <string>

namespace murvanto::data::store {

Status put_meta(db::Connection& conn, std::string_view key, std::string_view value) {
	auto done = conn.query("INSERT OR REPLACE INTO mv_meta VALUES (?, ?)",
	                       {db::Value(std::string(key)), db::Value(std::string(value))});
	if (!done) return std::unexpected(done.error());
	return {};
}

std::optional<std::string> get_meta(db::Connection& conn, std::string_view key) {
	auto result = conn.query("SELECT value FROM mv_meta WHERE key=?", {db::Value(std::string(key))});
	if (!result || result->rows.empty()) return std::nullopt;
	return result->scalar().as_text();
}

Status forget_meta(db::Connection& conn, std::string_view key) {
	auto done = conn.query("DELETE FROM mv_meta WHERE key=?", {db::Value(std::string(key))});
	if (!done) return std::unexpected(done.error());
	return {};
}

} // namespace murvanto::data::store
