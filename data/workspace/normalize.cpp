#include "data/workspace/query.hpp"

#include "common/text.hpp"

namespace murvanto::data::workspace {
namespace {

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

Result<std::string> normalize_query(std::string_view query) {
	std::string_view text = trim_white_space(query);
	// Only semicolons right at the end go; "; ;" keeps the inner one and is refused below.
	while (!text.empty() && text.back() == ';') text.remove_suffix(1);
	text = trim_white_space(text);
	if (text.empty() || text.size() > kMaxQueryBytes || text.find(';') != std::string_view::npos ||
	    text.find('\0') != std::string_view::npos) {
		return fail(std::string(kSingleQuery));
	}
	std::size_t word = 0;
	while (word < text.size() && ascii_letter(text[word])) ++word;
	const std::string_view first = text.substr(0, word);
	if (!ascii_iequals(first, "select") && !ascii_iequals(first, "with")) return fail(std::string(kSelectOnly));
	return std::string(text);
}

bool valid_alias(std::string_view alias) {
	if (alias.empty() || alias.size() > kMaxAliasBytes || !ascii_letter(alias.front())) return false;
	for (char c : alias) {
		if (!ascii_letter(c) && !ascii_digit(c) && c != '_') return false;
	}
	return !ascii_iequals(alias, kResultTable);
}

bool same_alias(std::string_view a, std::string_view b) { return ascii_iequals(a, b); }

} // namespace murvanto::data::workspace
