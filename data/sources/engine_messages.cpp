#include "data/sources/engine_messages.hpp"

#include <array>

namespace murvanto::data {

namespace {

// A line of the message longer than this is cut: DuckDB quotes the offending
// row whole ("Original Line: ..."), which for a row of megabytes would make a
// message no one can read.
constexpr std::size_t kMaxLine = 500;

std::string shorten_lines(const std::string& text) {
	std::string out;
	std::size_t start = 0;
	while (start <= text.size()) {
		std::size_t end = text.find('\n', start);
		if (end == std::string::npos) end = text.size();
		std::string_view line(text.data() + start, end - start);
		if (line.size() > kMaxLine) {
			std::size_t cut = kMaxLine;
			// Never inside a UTF-8 sequence.
			while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
			out.append(line.substr(0, cut));
			out += "…";
		} else {
			out.append(line);
		}
		if (end == text.size()) break;
		out += '\n';
		start = end + 1;
	}
	return out;
}

} // namespace

bool says_not_utf8(std::string_view message) {
	return message == kNotUtf8 || (message.find("Invalid unicode") != std::string_view::npos &&
	                               message.find("not utf-8 encoded") != std::string_view::npos);
}

std::string source_message(std::string_view message, std::string_view engine_path, std::string_view shown_path) {
	if (says_not_utf8(message)) return kNotUtf8;
	std::string text(message);
	// The first paragraph; what follows is advice, settings or the statement.
	static constexpr std::array<std::string_view, 7> kEnds = {
	    "\n\n", "\nLINE ", "\nPossible Solution", "\nPossible solutions", "\nPossible fixes", "\n  file = ",
	    "\nThe search space used was"};
	std::size_t end = text.size();
	for (auto marker : kEnds) end = std::min(end, text.find(marker));
	text.resize(end);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
	if (engine_path.empty()) return shorten_lines(text);
	std::string out;
	std::size_t position = 0;
	while (true) {
		const std::size_t at = text.find(engine_path, position);
		if (at == std::string::npos) break;
		const std::size_t after = at + engine_path.size();
		// "/proc/self/fd/1" must not match the start of "/proc/self/fd/12".
		const bool longer = after < text.size() && text[after] >= '0' && text[after] <= '9';
		out.append(text, position, at - position);
		out += longer ? engine_path : shown_path;
		position = after;
	}
	out.append(text, position, std::string::npos);
	return shorten_lines(out);
}

} // namespace murvanto::data
