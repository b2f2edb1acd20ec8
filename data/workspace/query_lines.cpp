// The engine's place of an error ("LINE n:" and the line under it with a
// caret) counts the lines of the statement that wraps the user's query; the
// user knows the lines of what they wrote.
#include <algorithm>
#include <string>

#include "data/workspace/query.hpp"

namespace murvanto::data::workspace {
namespace {

constexpr std::string_view kLineMark = "\nLINE ";

// The engine counts a carriage return and a line feed each as a line end.
bool engine_line_end(char c) { return c == '\n' || c == '\r'; }

// Line ends as an editor counts them: "\r\n" is one.
std::size_t user_line_ends(std::string_view text) {
	std::size_t ends = 0;
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++ends;
	}
	return ends;
}

} // namespace

Error in_query_lines(Error error, std::string_view query, std::string_view prefix, std::string_view normalized) {
	std::string& message = error.message;
	const std::string statement = std::string(prefix) + std::string(normalized) + "\n";
	// The query as written: leading blank lines that normalising removed count too.
	const auto found = query.find(normalized);
	const std::size_t leading = found == std::string_view::npos ? 0 : found;
	// The engine counts "\r\n" in its own way: such a query's places are left out.
	const bool carriage_returns = normalized.find('\r') != std::string_view::npos;
	bool past_the_query = false;
	// The engine may give the place more than once.
	for (std::size_t from = 0;;) {
		const auto mark = message.find(kLineMark, from);
		if (mark == std::string::npos) break;
		const auto digits = mark + kLineMark.size();
		const auto colon = message.find(": ", digits);
		std::size_t engine_line = 0;
		bool number = colon != std::string::npos && colon > digits && colon - digits <= 9;
		for (std::size_t i = digits; number && i < colon; ++i) {
			if (message[i] < '0' || message[i] > '9') number = false;
			else engine_line = engine_line * 10 + static_cast<std::size_t>(message[i] - '0');
		}
		if (!number) {
			from = digits;
			continue;
		}
		// Where that line starts in the statement: prefix, query, suffix.
		std::size_t start = 0;
		for (std::size_t line = 1; line < engine_line && start < statement.size(); ++line) {
			while (start < statement.size() && !engine_line_end(statement[start])) ++start;
			++start;
		}
		if (carriage_returns || start < prefix.size() || start > prefix.size() + normalized.size()) {
			// Its line and the caret under it are left out.
			if (start > prefix.size() + normalized.size()) past_the_query = true;
			const auto line_end = message.find('\n', digits);
			const auto caret_end = line_end == std::string::npos ? line_end : message.find('\n', line_end + 1);
			message.erase(mark, caret_end == std::string::npos ? std::string::npos : caret_end - mark);
			from = mark;
			continue;
		}
		const std::size_t in_query = leading + (start - prefix.size());
		const std::string user_line =
		    std::to_string(1 + user_line_ends(query.substr(0, std::min(in_query, query.size()))));
		message.replace(digits, colon - digits, user_line);
		from = digits + user_line.size();
	}
	while (message.ends_with('\n')) message.pop_back();
	if (past_the_query) {
		// The token the engine quotes is the wrapper's: the user's query ended first.
		const auto near = message.find("syntax error at or near \"");
		if (near != std::string::npos) {
			const auto close = message.find('"', near + 25);
			if (close != std::string::npos) message.replace(near, close + 1 - near, "syntax error at end of input");
		}
	}
	return error;
}

} // namespace murvanto::data::workspace
