/*
 * Answers questions about the lines of a CSV file from its raw bytes, keeping nothing between
 * calls and leaving no file open after one. Questions about the first lines work on a bounded head
 * held in memory, while line_of_record and unclosed_quote_line stream the file in 1 MiB blocks and
 * carry their quote and line-end state from one block to the next. A failure to open the file
 * comes back as nullopt or 0, not as an error.
 */
#include "data/sources/csv/csv_lines.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace murvanto::data::csv {
namespace {

// The first bytes of a file (at most `limit`), or nullopt when it cannot be read.
std::optional<std::string> read_head(const std::string& path, std::size_t limit) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	std::string head;
	std::string buffer(1 << 16, '\0');
	while (head.size() < limit) {
		// The smaller of the two sizes keeps the head from growing past `limit`, and a read cut
		// short by a signal is simply tried again.
		const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), limit - head.size()));
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) break;
		head.append(buffer.data(), static_cast<std::size_t>(got));
	}
	::close(fd);
	return head;
}

bool is_blank(std::string_view line) {
	for (unsigned char c : line) {
		if (!is_blank_byte(c)) return false;
	}
	return true;
}

// True when the reader takes `line` for a comment: its first character
// after spaces is the dialect's comment character.
bool is_comment_line(std::string_view line, std::string_view comment) {
	if (comment.empty()) return false;
	const std::size_t first = line.find_first_not_of(" \t");
	return first != std::string_view::npos && line.substr(first).starts_with(comment);
}

} // namespace

std::uint64_t leading_blank_lines(const std::string& path) {
	auto head = read_head(path, 1u << 16);
	if (!head) return 0;
	std::string_view text(*head);
	if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
	std::uint64_t blank = 0;
	// Only a line that ends in LF is counted, so blank text running to the end of the head adds
	// nothing. "\n \r\na,b\n" gives 2.
	for (std::size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
		if (!is_blank(text.substr(0, end))) break;
		++blank;
		text.remove_prefix(end + 1);
	}
	return blank;
}

std::size_t count_fields(std::string_view line, std::string_view delimiter, char quote) {
	std::size_t fields = 1;
	bool quoted = false;
	for (std::size_t i = 0; i < line.size(); ++i) {
		// A doubled quote flips the state twice and so leaves it as it was: `a,"b,""c",d` counts 3
		// fields.
		if (quote != '\0' && line[i] == quote) {
			quoted = !quoted;
		} else if (!quoted && line.substr(i).starts_with(delimiter)) {
			++fields;
			// Passes the rest of a delimiter of several bytes. `delimiter` must not be empty: an
			// empty one matches everywhere, and this step would cancel the loop's own.
			i += delimiter.size() - 1;
		}
	}
	return fields;
}

std::size_t widest_head_line(const std::string& path) {
	// Enough lines to pass a title above the header, and bytes enough for
	// several lines of some thousands of fields.
	constexpr std::size_t kLines = 8;
	constexpr std::size_t kBytes = 4u << 20;
	auto head = read_head(path, kBytes);
	if (!head) return 0;
	std::string_view text(*head);
	std::size_t widest = 0;
	for (std::size_t line = 0; line < kLines && !text.empty(); ++line) {
		// A last line without LF runs to the end of the text; the bound on remove_prefix below
		// then empties the view and ends the loop.
		const std::size_t end = std::min(text.find('\n'), text.size());
		for (const std::string_view delimiter : {",", ";", "\t", "|"}) {
			// The delimiter is not known yet, so the largest count stands: `a;b,c;d` gives 2 by
			// comma and 3 by semicolon, hence 3.
			widest = std::max(widest, count_fields(text.substr(0, end), delimiter, '"'));
		}
		text.remove_prefix(std::min(text.size(), end + 1));
	}
	return widest;
}

std::optional<std::string> separator_line(const std::string& path) {
	// 64 bytes are plenty: the longest line accepted is a byte-order mark, five characters and CR
	// LF.
	auto head = read_head(path, 64);
	if (!head) return std::nullopt;
	std::string_view line(*head);
	if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
	const std::size_t end = line.find('\n');
	if (end == std::string_view::npos) return std::nullopt;
	line = line.substr(0, end);
	if (line.ends_with('\r')) line.remove_suffix(1);
	// Exactly one character may follow the equals sign, so "sep=;" gives ";" while "sep=" and
	// "sep=||" give nothing.
	if (line.size() != 5 || !(line.starts_with("sep=") || line.starts_with("SEP="))) return std::nullopt;
	const char delimiter = line[4];
	if (delimiter == '"' || delimiter == '\r' || delimiter == ' ') return std::nullopt;
	return std::string(1, delimiter);
}

std::optional<std::size_t> header_field_count(const std::string& path, const Dialect& dialect) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	std::string head;
	std::string buffer(1 << 16, '\0');
	// A header longer than this is not counted; the read then decides.
	constexpr std::size_t kMaxHead = 4u << 20;
	while (head.size() < kMaxHead) {
		const ssize_t got = ::read(fd, buffer.data(), buffer.size());
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) break;
		head.append(buffer.data(), static_cast<std::size_t>(got));
		// The first LF surely ends the header only when no lines are skipped and neither quotes
		// nor comments are in play; otherwise reading goes on to the limit or the end of the file.
		if (head.find('\n') != std::string::npos && dialect.skip_rows == 0 && dialect.quote.empty() &&
		    dialect.comment.empty()) {
			break;
		}
	}
	::close(fd);
	std::size_t position = head.starts_with("\xEF\xBB\xBF") ? 3 : 0;
	const char quote = dialect.quote.empty() ? '\0' : dialect.quote.front();
	// The reader leaves comment lines out before it counts the lines to skip,
	// and counts a value quoted over several lines in one: it skips records.
	const auto record_end = [&](std::size_t from) {
		bool inside = false;
		for (std::size_t i = from; i < head.size(); ++i) {
			if (quote != '\0' && head[i] == quote) {
				inside = !inside;
			} else if (!inside && head[i] == '\n') {
				return i;
			}
		}
		return std::string::npos;
	};
	// Stops at the first line that is no comment once `skip_rows` records are passed; comment
	// lines move the position but not the count. With one row to skip and "#" for comments,
	// "#x\nTitle\n#y\na,b\n" passes three lines and stops at "a,b".
	for (std::uint64_t skipped = 0;;) {
		const std::size_t line_end = head.find('\n', position);
		const bool comment =
		    is_comment_line(std::string_view(head).substr(position, line_end - position), dialect.comment);
		if (!comment && skipped == dialect.skip_rows) break;
		const std::size_t end = comment ? line_end : record_end(position);
		if (end == std::string::npos) return std::nullopt;
		position = end + 1;
		skipped += !comment;
	}
	// An empty delimiter would match at every byte and keep the loop below from advancing.
	if (dialect.delimiter.empty()) return std::nullopt;
	std::size_t fields = 1;
	bool quoted = false;
	for (std::size_t i = position; i < head.size(); ++i) {
		const char c = head[i];
		if (quote != '\0' && c == quote) {
			quoted = !quoted;
		} else if (!quoted && (c == '\n' || c == '\r')) {
			return fields;
		} else if (!quoted && head.compare(i, dialect.delimiter.size(), dialect.delimiter) == 0) {
			++fields;
			i += dialect.delimiter.size() - 1;
		}
	}
	// No line end was met. Below the limit the header is the file's last line and its count
	// stands; at the limit it may be cut, so no count is given.
	return head.size() < kMaxHead ? std::optional<std::size_t>(fields) : std::nullopt;
}

std::optional<std::uint64_t> line_of_record(const std::string& path, std::string_view quote, std::string_view escape,
                                            std::uint64_t record) {
	if (record <= 1) return record;
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	const char quote_char = quote.empty() ? '\0' : quote.front();
	// When quotes are escaped by doubling them, flipping `quoted` twice already gives the right
	// state, and no separate escape is followed.
	const char escape_char = escape.empty() || escape == quote ? '\0' : escape.front();
	std::string buffer(1 << 20, '\0');
	std::uint64_t line = 1, records = 1;
	bool quoted = false, escaped = false, after_cr = false;
	std::optional<std::uint64_t> found;
	while (!found) {
		const ssize_t got = ::read(fd, buffer.data(), buffer.size());
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) break;
		for (ssize_t i = 0; i < got && !found; ++i) {
			const char c = buffer[static_cast<std::size_t>(i)];
			// CR LF, LF and a lone CR each end one line.
			const bool ends = c == '\r' || (c == '\n' && !after_cr);
			// Kept across blocks, so that a CR LF split between two reads still counts as one line
			// end.
			after_cr = c == '\r';
			// The character after an escape never opens or closes a quote, though a line end there
			// still counts as a line.
			if (escaped) {
				escaped = false;
			} else if (quoted && c == escape_char) {
				escaped = true;
			} else if (quote_char != '\0' && c == quote_char) {
				quoted = !quoted;
			}
			if (!ends) continue;
			++line;
			if (!quoted && ++records == record) found = line;
		}
	}
	::close(fd);
	return found;
}

// Runs a small state machine over the bytes, remembering the line where the latest quoted value
// opened.
std::optional<std::uint64_t> unclosed_quote_line(const std::string& path, std::string_view delimiters, char quote) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	enum class State { FieldStart, Unquoted, Quoted, QuoteInQuoted };
	State state = State::FieldStart;
	std::string buffer(1 << 20, '\0');
	std::uint64_t line = 1, opened_on = 0;
	bool after_cr = false, failed = false;
	std::optional<std::uint64_t> found;
	while (!found) {
		const ssize_t got = ::read(fd, buffer.data(), buffer.size());
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) {
			// Kept apart from the end of the file, so that a read that breaks off inside a quoted
			// value is not reported as an unclosed quote.
			failed = got < 0;
			break;
		}
		for (ssize_t i = 0; i < got && !found; ++i) {
			const char c = buffer[static_cast<std::size_t>(i)];
			// CR LF, LF and a lone CR each end one line.
			const bool ends = c == '\r' || (c == '\n' && !after_cr);
			after_cr = c == '\r';
			const bool separates = c == '\r' || c == '\n' || delimiters.find(c) != std::string_view::npos;
			switch (state) {
			case State::FieldStart:
			case State::Unquoted:
				if (separates) {
					state = State::FieldStart;
				} else if (state == State::FieldStart && c == quote) {
					state = State::Quoted;
					opened_on = line;
				} else {
					state = State::Unquoted;
				}
				break;
			case State::Quoted:
				if (c == quote) state = State::QuoteInQuoted;
				break;
			case State::QuoteInQuoted:
				// A second quote stands for one. A value runs to a quote
				// followed by the end of its field; a quote followed by more
				// text, lines after the value opened, is the opening quote of
				// some later value: the one opened never closed.
				if (c == quote) {
					state = State::Quoted;
				} else if (separates) {
					state = State::FieldStart;
				} else if (line > opened_on) {
					found = opened_on;
				} else {
					state = State::Unquoted;
				}
				break;
			}
			// Added after the switch, so that a line end still belongs to the line it closes.
			line += ends;
		}
	}
	::close(fd);
	if (found) return found;
	// A file ending in QuoteInQuoted has its closing quote as the last byte, so that value is
	// closed.
	if (failed || state != State::Quoted) return std::nullopt;
	return opened_on;
}

} // namespace murvanto::data::csv
