#include "data/sources/meta.hpp"

#include <string>

namespace murvanto::data::store {

std::string counted_sentence(const CountedSentence& forms, std::uint64_t count, std::string_view name) {
	const std::string_view form = count == 1 ? forms.one : forms.other;
	std::string out;
	for (std::size_t at = 0; at < form.size();) {
		if (form.substr(at).starts_with("{count}")) {
			out += std::to_string(count);
			at += 7;
		} else if (form.substr(at).starts_with("{name}")) {
			out += name;
			at += 6;
		} else {
			out += form[at++];
		}
	}
	return out;
}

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
