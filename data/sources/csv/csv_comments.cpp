#include "data/sources/csv/csv_comments.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/record_fields.hpp"
#include "data/sources/csv/scratch_file.hpp"

namespace murvanto::data::csv {
namespace {

// The physical lines of a file, each with the bytes that end it, read in
// large blocks so that a file of any size costs one pass.
class LineReader {
public:
	LineReader(int fd, char end) : fd_(fd), end_(end) {}

	// The next line and its ending (empty for a last line without one);
	// false at the end of the file or when a read fails (failed()).
	bool next(std::string_view& line, std::string_view& ending) {
		for (;;) {
			const std::size_t found = buffer_.find(end_, position_);
			if (found != std::string::npos || (eof_ && position_ < buffer_.size())) {
				const std::size_t stop = found == std::string::npos ? buffer_.size() : found + 1;
				std::string_view whole(buffer_.data() + position_, stop - position_);
				offset_ = base_ + position_;
				position_ = stop;
				std::size_t body = whole.size() - (found == std::string::npos ? 0 : 1);
				if (end_ == '\n' && body > 0 && whole[body - 1] == '\r') --body;
				line = whole.substr(0, body);
				ending = whole.substr(body);
				return true;
			}
			if (eof_) return false;
			buffer_.erase(0, position_);
			base_ += position_;
			position_ = 0;
			const std::size_t had = buffer_.size();
			buffer_.resize(had + kBlock);
			ssize_t got;
			do {
				got = ::read(fd_, buffer_.data() + had, kBlock);
			} while (got < 0 && errno == EINTR);
			buffer_.resize(had + static_cast<std::size_t>(got < 0 ? 0 : got));
			if (got < 0) failed_ = true;
			if (got <= 0) eof_ = true;
		}
	}
	bool failed() const { return failed_; }
	// Where in the file the line next() gave last begins.
	std::uint64_t offset() const { return offset_; }

private:
	static constexpr std::size_t kBlock = 1u << 20;
	int fd_;
	char end_;
	std::string buffer_;
	std::uint64_t base_ = 0; // the offset in the file of buffer_'s first byte
	std::uint64_t offset_ = 0;
	std::size_t position_ = 0;
	bool eof_ = false;
	bool failed_ = false;
};

// True when the reader takes `line` for a comment: its first character
// after spaces is the comment character.
bool begins_with(std::string_view line, char comment) {
	const std::size_t first = line.find_first_not_of(" \t");
	return first != std::string_view::npos && line[first] == comment;
}

Status write_all(int fd, std::string_view bytes) {
	while (!bytes.empty()) {
		const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
		if (wrote < 0 && errno == EINTR) continue;
		if (wrote <= 0) return fail(Error::from_errno(wrote < 0 ? errno : EIO));
		bytes.remove_prefix(static_cast<std::size_t>(wrote));
	}
	return {};
}

// The quote and escape to split records by. A sniff told a comment
// character that cuts values may find no quote at all: a line inside a
// quoted value that begins with the character was dropped from its value,
// which then never closed. The double quote is the quote of such a file.
Rules rules_of(const Dialect& dialect) {
	const auto first = [](const std::string& text) { return text.empty() ? '\0' : text.front(); };
	Rules rules{dialect.delimiter, first(dialect.quote), first(dialect.escape), comment_character(dialect).front()};
	if (rules.quote == '\0' && !dialect.comment.empty()) rules.quote = rules.escape = '"';
	return rules;
}

// Lines read ahead for a quoted value of a line that begins with the
// comment character; one that runs longer leaves the line no comment.
constexpr std::size_t kLookAhead = 1000;

// Comment lines among the rows whose place is kept for their copy.
constexpr std::size_t kMaxBlanked = 1u << 20;

// One read of the file by the dialect: where its comment lines lie, and,
// given `copy_fd`, the file written there with the comment lines among the
// rows emptied; with `max_lines`, of the file's first lines only.
Result<CommentLines> read_comment_lines(const std::string& path, const Dialect& dialect, int copy_fd,
                                        std::uint64_t max_lines = 0) {
	const TimedStep step(copy_fd >= 0 ? "blanked copy" : max_lines > 0 ? "comment lines (first lines)" : "comment lines scan");
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	const Rules rules = rules_of(dialect);
	const bool engine_comment = !dialect.comment.empty();
	LineReader reader(fd, dialect.new_line == "\\r" ? '\r' : '\n');
	std::string out;
	Status written;
	const auto emit = [&](std::string_view bytes) {
		if (copy_fd < 0 || !written) return;
		out.append(bytes);
		if (out.size() >= (1u << 20)) {
			written = write_all(copy_fd, out);
			out.clear();
		}
	};
	enum class Phase { Preamble, Header, Rows };
	Phase phase = Phase::Preamble;
	CommentLines found;
	std::uint64_t counted = 0;
	std::size_t header_fields = 0;
	std::optional<RecordFields> record;
	std::vector<std::size_t> above_fields;
	bool first_line = true;
	// Lines read ahead past a line that begins with the character, read
	// again when it turns out to be a comment line.
	struct Taken {
		std::string line, ending;
		std::uint64_t offset;
	};
	std::deque<Taken> again;
	Taken replayed;
	std::uint64_t line_offset = 0;
	// A line among the rows emptied in the copy: its place is kept for it.
	const auto blank = [&](const Taken& taken_line) {
		if (found.blanked.size() < kMaxBlanked) {
			found.blanked.emplace_back(taken_line.offset, taken_line.line.size());
		} else {
			found.blanked_known = false;
		}
	};
	const auto next = [&](std::string_view& line, std::string_view& ending) {
		if (again.empty()) {
			const bool got = reader.next(line, ending);
			line_offset = reader.offset();
			return got;
		}
		replayed = std::move(again.front());
		again.pop_front();
		line = replayed.line;
		ending = replayed.ending;
		line_offset = replayed.offset;
		return true;
	};
	std::string_view line, ending;
	std::uint64_t lines_read = 0;
	// Some record read so far quotes a value.
	bool quoted_seen = false;
	while ((max_lines == 0 || lines_read++ < max_lines) && next(line, ending)) {
		std::string_view text = line;
		if (first_line && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
		first_line = false;
		const bool begins = begins_with(text, rules.comment);
		if (phase == Phase::Preamble) {
			// The reader leaves comment lines out before it counts the
			// lines to skip; the header is the next line it keeps.
			if ((engine_comment && begins) || counted < dialect.skip_rows) {
				counted += !(engine_comment && begins);
				++found.preamble;
				found.above_header += begins;
				if (begins) {
					RecordFields fields;
					fields.feed(text, rules);
					above_fields.push_back(fields.count());
				}
				emit(line);
				emit(ending);
				continue;
			}
			phase = Phase::Header;
		}
		if (phase == Phase::Rows && !record && begins) {
			// A quoted value in it may run over the lines after it: it is a
			// row when its record has the header's number of fields, else
			// the whole record is a comment, as the reader takes a record.
			RecordFields fields;
			bool ends = fields.feed(text, rules);
			std::vector<Taken> taken{{std::string(line), std::string(ending), line_offset}};
			std::string_view more, more_ending;
			while (!ends && taken.size() < kLookAhead && next(more, more_ending)) {
				taken.push_back({std::string(more), std::string(more_ending), line_offset});
				ends = fields.feed(taken.back().line, rules);
			}
			ends = ends && !fields.unclosed();
			if (ends && fields.count() == header_fields) {
				found.elsewhere = true;
				quoted_seen = quoted_seen || fields.quoted();
				++found.rows;
				++found.rows_as_wide;
				for (const auto& [bytes, end, at] : taken) {
					emit(bytes);
					emit(end);
				}
				continue;
			}
			if (ends) {
				// The remark is the whole record, every line of it: the
				// engine told the character would skip its first line alone
				// and read the rest of its quoted value as rows.
				found.elsewhere = found.elsewhere || taken.size() > 1;
				++found.among_rows;
				for (const auto& taken_line : taken) {
					blank(taken_line);
					emit(taken_line.ending);
				}
				continue;
			}
			// A quote that does not close: where the remark ends cannot be
			// told. In a file that quotes no value, the line is no comment
			// and is read as the file's dialect reads it, a row of text
			// (the quote is no quote to it). Where the file quotes values,
			// or the look-ahead ends before the file does, such a reading
			// would split those values: the line alone is a comment. The
			// lines after it are read again either way.
			bool quotes_elsewhere = quoted_seen || taken.size() >= kLookAhead;
			for (std::size_t i = 1; i < taken.size() && !quotes_elsewhere; ++i) {
				RecordFields alone;
				alone.feed(taken[i].line, rules);
				quotes_elsewhere = alone.quoted();
			}
			// The engine told the character reads the quote of such a line
			// as one all the same: only the blanked copy reads it alone.
			found.elsewhere = true;
			if (quotes_elsewhere) {
				++found.among_rows;
				blank(taken.front());
				emit(taken.front().ending);
			} else {
				++found.rows;
				emit(taken.front().line);
				emit(taken.front().ending);
			}
			for (std::size_t i = taken.size(); i-- > 1;) again.push_front(std::move(taken[i]));
			continue;
		}
		if (!record) record.emplace();
		const bool ends = record->feed(text, rules);
		found.elsewhere = found.elsewhere || record->comment_outside_quotes();
		quoted_seen = quoted_seen || record->quoted();
		emit(line);
		emit(ending);
		if (!ends) continue;
		if (phase == Phase::Header) {
			header_fields = record->count();
			found.header_fields = header_fields;
			phase = Phase::Rows;
			for (std::size_t fields : above_fields) found.row_above_header = found.row_above_header || fields == header_fields;
		} else {
			++found.rows;
			found.rows_as_wide += record->count() == header_fields;
			found.rows_wider += record->count() > header_fields;
		}
		record.reset();
	}
	::close(fd);
	if (reader.failed()) return fail(Error::from_errno(EIO));
	if (copy_fd >= 0 && written && !out.empty()) written = write_all(copy_fd, out);
	if (!written) return fail(written.error());
	return found;
}

// True when the file holds the byte `c` anywhere (or cannot be read): a
// file without the comment character needs no line read one by one.
bool holds_byte(const std::string& path, char c) {
	const auto bytes = file_bytes(path);
	return !bytes || bytes->holds(c);
}

// The first lines that choose the delimiter of a file whose sniff the
// comment lines among its rows would mislead.
constexpr std::uint64_t kGuessLines = 2000;

// The file at `path` written to `out` without the byte ranges `left_out`
// (offset, length, in the file's order), the rest copied as it is.
Status copy_without(const std::string& path, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& left_out,
                    int out) {
	const TimedStep step("blanked copy");
	const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0) return fail(Error::from_errno(errno));
	std::string buffer(1u << 20, '\0');
	std::uint64_t offset = 0;
	std::size_t next = 0;
	Status written;
	while (written) {
		// The bytes up to the next range left out, or to the end.
		const std::uint64_t stop = next < left_out.size() ? left_out[next].first : UINT64_MAX;
		const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stop - offset));
		if (want == 0) {
			offset += left_out[next++].second;
			continue;
		}
		const ssize_t got = ::pread(in, buffer.data(), want, static_cast<off_t>(offset));
		if (got < 0 && errno == EINTR) continue;
		if (got < 0) written = fail(Error::from_errno(errno));
		if (got <= 0) break;
		offset += static_cast<std::uint64_t>(got);
		written = write_all(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
	}
	::close(in);
	return written;
}

} // namespace

std::uint64_t title_block_lines(const std::string& path) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return 0;
	LineReader reader(fd, '\n');
	std::uint64_t lines = 0;
	bool marked = false;
	std::string_view line, ending;
	// A block longer than this is no title.
	constexpr std::uint64_t kMaxBlock = 1000;
	while (lines < kMaxBlock && reader.next(line, ending)) {
		if (lines == 0 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
		const bool blank = line.find_first_not_of(" \t\r") == std::string_view::npos;
		if (!blank && !begins_with(line, '#')) break;
		marked = marked || !blank;
		++lines;
	}
	::close(fd);
	return marked ? lines : 0;
}

std::string comment_character(const Dialect& dialect) {
	return dialect.comment.empty() ? std::string(1, '#') : dialect.comment;
}

std::optional<CommentLines> find_comment_lines(const std::string& path, const Dialect& dialect) {
	auto found = read_comment_lines(path, dialect, -1);
	if (!found) return std::nullopt;
	return *found;
}

Result<std::shared_ptr<const BlankedCopy>> blank_comment_lines(const std::string& path, const Dialect& dialect,
                                                               const CommentLines* lines) {
	MV_ASSIGN_OR_RETURN(const int fd, scratch_file(scratch_folder()));
	auto copy = std::make_shared<const BlankedCopy>(fd);
	if (lines && lines->blanked_known) {
		MV_RETURN_IF_ERROR(copy_without(path, lines->blanked, fd));
	} else {
		MV_RETURN_IF_ERROR(read_comment_lines(path, dialect, fd));
	}
	return copy;
}

// The dialect that skips as comments only the lines that are comments: the
// engine, told a comment character, drops every row that begins with it and
// cuts a value at it ("a #x" read as "a "). So it is told the character only
// where the file holds it nowhere but on comment lines; comment lines above
// the header are skipped as lines, and comment lines among rows of a file
// that holds the character elsewhere too are blanked in a copy read instead.
Result<Dialect> settle_comment_lines(db::Connection& own, const std::string& path, Result<Dialect> sniffed,
                                     const SniffHints& hints) {
	if (!sniffed) return sniffed;
	if (sniffed->comment.empty() && !holds_byte(path, '#')) return sniffed;
	auto found = find_comment_lines(path, *sniffed);
	if (!found) return sniffed;
	const bool told = !sniffed->comment.empty();
	// Told the character, the sniffer may skip a header it cut short (the
	// lines it skips then split as the header it took): read from the top.
	bool from_top = false;
	if (told && sniffed->skip_rows > 0) {
		Dialect top = *sniffed;
		top.skip_rows = 0;
		if (auto read = find_comment_lines(path, top); read && read->header_fields == found->header_fields) {
			found = read;
			from_top = true;
		}
	}
	const std::uint64_t skipped = found->above_header + found->among_rows;
	// Above the header the engine takes an indented comment line for the
	// header: there the lines are skipped as lines.
	const bool engine_may_skip = found->among_rows > 0 && !found->elsewhere && found->above_header == 0;
	if (!from_top && ((!told && found->among_rows == 0) || (told && engine_may_skip))) {
		sniffed->comment_lines = skipped;
		return sniffed;
	}
	SniffHints plain = hints;
	plain.delimiter = sniffed->delimiter;
	plain.comment = std::string();
	plain.skip_rows = found->preamble;
	if (engine_may_skip) plain.comment = comment_character(*sniffed);
	std::shared_ptr<const BlankedCopy> copy;
	if (found->among_rows > 0 && !engine_may_skip) {
		auto blanked = blank_comment_lines(path, *sniffed, from_top ? nullptr : &*found);
		if (!blanked) return fail(blanked.error());
		copy = std::move(*blanked);
	}
	const std::string read_path = copy ? copy->engine_path() : path;
	auto plain_dialect = padded_if_needed(own, read_path, sniff(own, read_path, false, plain), plain);
	// Read so, the file does not split as its header does: the sniffed
	// reading stands.
	if (!plain_dialect || plain_dialect->columns.size() != sniffed->columns.size()) return sniffed;
	plain_dialect->comment_lines = skipped;
	plain_dialect->read_from = std::move(copy);
	return plain_dialect;
}

// A file with comment lines among its rows, found by the delimiter that
// splits its header line into the most fields: sniffed told the comment
// character where it stands nowhere else, otherwise from a copy with those
// lines blanked. The sniffer left to choose would be told the character
// whatever else it cuts (a header, a value), or find no dialect at all
// where comment lines are longer than the header.
Result<std::optional<Dialect>> sniff_around_comment_lines(db::Connection& own, const std::string& path,
                                                          const SniffHints& titled, bool marked_header) {
	if (!holds_byte(path, '#')) return std::nullopt;
	Dialect guess;
	guess.quote = guess.escape = "\"";
	guess.skip_rows = titled.skip_rows.value_or(0);
	guess.new_line = "\\n";
	// The delimiter by which most of the first rows split as the header
	// does, then the one that splits the header into most fields.
	std::pair<std::uint64_t, std::size_t> best{0, 1};
	for (const char* delimiter : {",", ";", "\t", "|"}) {
		Dialect candidate = guess;
		candidate.delimiter = delimiter;
		auto head = read_comment_lines(path, candidate, -1, kGuessLines);
		if (!head || head->header_fields < 2 || head->rows_wider > 0) continue;
		const std::pair<std::uint64_t, std::size_t> score{head->rows_as_wide, head->header_fields};
		if (score > best) {
			best = score;
			guess.delimiter = delimiter;
		}
	}
	if (guess.delimiter.empty()) return std::nullopt;
	const auto lines = find_comment_lines(path, guess);
	if (!lines || lines->row_above_header) return std::nullopt;
	// A header that begins with the character is read as such wherever a
	// line above it or among the rows is a comment; without one, the
	// sniffer takes it for the header itself.
	if (marked_header ? lines->above_header + lines->among_rows == 0 || lines->rows_as_wide == 0
	                  : lines->among_rows == 0) {
		return std::nullopt;
	}
	// A header guessed wrong (a title without the character above it) does
	// not split as most rows do, and a row longer than it is refused by the
	// plan as the sniffer reads the file.
	if (lines->rows_wider > 0 || lines->rows_as_wide * 2 < lines->rows) return std::nullopt;
	SniffHints plain = titled;
	plain.delimiter = guess.delimiter;
	// Told the character, the engine would skip a header that begins with it.
	if (!marked_header && !lines->elsewhere && lines->above_header == 0) {
		// The engine told the character skips those lines and cuts nothing
		// else. (Above the header it takes an indented one for the header.)
		SniffHints told = plain;
		told.comment = "#";
		told.skip_rows = lines->preamble;
		auto found = padded_if_needed(own, path, sniff(own, path, false, told), told, true);
		if (found && found->columns.size() == lines->header_fields && found->comment == "#") {
			found->comment_lines = lines->above_header + lines->among_rows;
			return std::optional<Dialect>(std::move(*found));
		}
	}
	// Comment lines above the header are skipped as lines; a copy is read
	// only where some among the rows are blanked in it. A copy that cannot
	// be written (a full disk) ends the opening.
	std::shared_ptr<const BlankedCopy> copy;
	if (lines->among_rows > 0) {
		MV_ASSIGN_OR_RETURN(copy, blank_comment_lines(path, guess, &*lines));
	}
	const std::string read_path = copy ? copy->engine_path() : path;
	auto found = padded_if_needed(own, read_path, sniff(own, read_path, false, plain), plain, true);
	if (!found || found->columns.size() != lines->header_fields) return std::nullopt;
	found->comment_lines = lines->above_header + lines->among_rows;
	found->read_from = std::move(copy);
	return std::optional<Dialect>(std::move(*found));
}

std::string comment_lines_notice(std::uint64_t count) {
	if (count == 0) return {};
	return std::to_string(count) + (count == 1 ? " línea que empieza por # se omitió como comentario."
	                                           : " líneas que empiezan por # se omitieron como comentarios.");
}

} // namespace murvanto::data::csv
