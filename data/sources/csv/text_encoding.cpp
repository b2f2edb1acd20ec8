#include "data/sources/csv/text_encoding.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/scratch_file.hpp"
#include "data/sources/csv/code_pages.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sources/csv/open_steps.hpp"

namespace murvanto::data {
namespace {

constexpr std::size_t kChunk = 1 << 20;

// The code page's letters at 0x80-0x9F; 0 where it has none.
constexpr std::array<char32_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

class Descriptor {
public:
	explicit Descriptor(int fd) : fd_(fd) {}
	Descriptor(const Descriptor&) = delete;
	Descriptor& operator=(const Descriptor&) = delete;
	~Descriptor() {
		if (fd_ >= 0) ::close(fd_);
	}
	int get() const { return fd_; }
	int release() {
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_;
};

Result<std::size_t> read_some(int fd, char* data, std::size_t size) {
	for (;;) {
		const ssize_t got = ::read(fd, data, size);
		if (got >= 0) return static_cast<std::size_t>(got);
		if (errno != EINTR) return fail(Error::from_errno(errno));
	}
}

Status write_all(int fd, std::string& buffer) {
	std::size_t done = 0;
	while (done < buffer.size()) {
		const ssize_t wrote = ::write(fd, buffer.data() + done, buffer.size() - done);
		if (wrote < 0) {
			if (errno == EINTR) continue;
			return fail(Error::from_errno(errno));
		}
		done += static_cast<std::size_t>(wrote);
	}
	buffer.clear();
	return {};
}

// UTF-16 without a byte-order mark: one byte of every pair is nearly always
// zero in text of Latin letters and digits.
std::optional<TextEncoding> utf16_by_zeros(std::string_view head) {
	std::size_t even = 0, odd = 0;
	const std::size_t pairs = head.size() / 2;
	if (pairs < 8) return std::nullopt;
	for (std::size_t i = 0; i + 1 < head.size(); i += 2) {
		even += head[i] == '\0';
		odd += head[i + 1] == '\0';
	}
	if (odd * 10 >= pairs * 4 && even * 20 < pairs) return TextEncoding::Utf16Le;
	if (even * 10 >= pairs * 4 && odd * 20 < pairs) return TextEncoding::Utf16Be;
	return std::nullopt;
}

Status rewrite_utf16(int in, int out, bool little_endian, std::string head) {
	std::string pending = std::move(head);
	std::string buffer;
	std::string chunk(kChunk, '\0');
	char32_t high = 0; // a high surrogate waiting for its pair
	for (;;) {
		std::size_t used = 0;
		for (; used + 1 < pending.size(); used += 2) {
			const auto a = static_cast<unsigned char>(pending[used]);
			const auto b = static_cast<unsigned char>(pending[used + 1]);
			const char32_t unit = little_endian ? (b << 8 | a) : (a << 8 | b);
			if (high != 0) {
				if (unit < 0xDC00 || unit > 0xDFFF) return fail(kNotUtf8);
				append_utf8(buffer, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
				high = 0;
			} else if (unit >= 0xD800 && unit <= 0xDBFF) {
				high = unit;
			} else if (unit >= 0xDC00 && unit <= 0xDFFF) {
				return fail(kNotUtf8);
			} else {
				append_utf8(buffer, unit);
			}
		}
		pending.erase(0, used);
		if (buffer.size() >= kChunk) MV_RETURN_IF_ERROR(write_all(out, buffer));
		MV_ASSIGN_OR_RETURN(std::size_t got, read_some(in, chunk.data(), chunk.size()));
		if (got == 0) break;
		pending.append(chunk.data(), got);
	}
	if (!pending.empty() || high != 0) return fail(kNotUtf8);
	return write_all(out, buffer);
}

Status rewrite_windows_1252(int in, int out, std::string head) {
	EightBitCounter counter;
	std::string buffer;
	std::string chunk = std::move(head);
	for (;;) {
		counter.add(chunk);
		for (unsigned char c : chunk) {
			if (c < 0x80) {
				buffer += static_cast<char>(c);
			} else if (c <= 0x9F) {
				const char32_t letter = kWindows1252High[c - 0x80];
				if (letter == 0) return fail(kNotUtf8);
				append_utf8(buffer, letter);
			} else {
				append_utf8(buffer, c);
			}
		}
		if (buffer.size() >= kChunk) MV_RETURN_IF_ERROR(write_all(out, buffer));
		chunk.resize(kChunk);
		MV_ASSIGN_OR_RETURN(std::size_t got, read_some(in, chunk.data(), chunk.size()));
		if (got == 0) break;
		chunk.resize(got);
	}
	if (!looks_like_windows_1252(counter.finish())) return fail(kNotUtf8);
	return write_all(out, buffer);
}

} // namespace

Utf8Copy::~Utf8Copy() {
	if (fd_ < 0) return;
	csv::forget_file_bytes(fd_);
	::close(fd_);
}

std::string Utf8Copy::engine_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

namespace {

Result<std::string> read_head(int fd) {
	std::string head(64 * 1024, '\0');
	std::size_t filled = 0;
	while (filled < head.size()) {
		MV_ASSIGN_OR_RETURN(std::size_t got, read_some(fd, head.data() + filled, head.size() - filled));
		if (got == 0) break;
		filled += got;
	}
	head.resize(filled);
	return head;
}

// UTF-16 by its mark (removed from `head`) or by its zeros.
std::optional<TextEncoding> utf16_of(std::string& head) {
	if (head.starts_with("\xFF\xFE")) {
		head.erase(0, 2);
		return TextEncoding::Utf16Le;
	}
	if (head.starts_with("\xFE\xFF")) {
		head.erase(0, 2);
		return TextEncoding::Utf16Be;
	}
	return utf16_by_zeros(head);
}

} // namespace

bool starts_as_utf16(const std::string& source) {
	Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return false;
	auto head = read_head(in.get());
	return head && utf16_of(*head).has_value();
}

Result<Utf8Copy> rewrite_as_utf8(const std::string& source, const std::filesystem::path& folder) {
	const csv::TimedStep step("code page: check and rewrite");
	Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return fail(Error::from_errno(errno));
	MV_ASSIGN_OR_RETURN(std::string head, read_head(in.get()));
	const TextEncoding encoding = utf16_of(head).value_or(TextEncoding::Windows1252);

	MV_ASSIGN_OR_RETURN(int scratch, csv::scratch_file(folder));
	Descriptor out(scratch);
	if (encoding == TextEncoding::Windows1252) {
		MV_RETURN_IF_ERROR(rewrite_windows_1252(in.get(), out.get(), std::move(head)));
	} else {
		MV_RETURN_IF_ERROR(rewrite_utf16(in.get(), out.get(), encoding == TextEncoding::Utf16Le, std::move(head)));
	}
	return Utf8Copy(out.release(), encoding);
}

namespace {

// Follows the line ends of a file outside quoted values, chunk by chunk,
// reading quotes as the CSV reader does: a quote opens a quoted value only
// at the start of a field, or after one space there (an inch mark inside a
// value is a letter), inside one the escape takes the next byte as it is,
// and a doubled quote, where the escape is the quote itself, stays inside.
// A line that begins with the comment character (after spaces) is read as
// python's csv module reads a record, as the file's structure is: its
// quotes open and close values, a "#" row may quote a value over several
// lines. Only a quote of such a line that closes lines later and is then
// followed by more text, or that does not close within the bytes at hand,
// opens nothing: the line is a remark of its first line alone. A CR at the end of one chunk waits for the next to see whether
// LF follows.
class LineEndReader {
public:
	enum Kind : unsigned { kCrLf = csv::kCrLf, kLf = csv::kLf, kCr = csv::kCr };

	explicit LineEndReader(const QuoteRule& rule) : rule_(rule) {}

	// Calls `line_end(kind, at)` at each line end outside quotes, `at` the
	// offset in the file of its first byte, and `byte(c)` for every other
	// byte.
	template <class LineEnd, class Byte>
	void add(std::string_view chunk, LineEnd line_end, Byte byte) {
		for (std::size_t index = 0; index < chunk.size(); ++index) {
			const char c = chunk[index];
			const std::uint64_t at = offset_++;
			// The reader passes over a byte-order mark: a quote after it
			// opens the first field.
			if (at < kBom.size() && at == bom_bytes_ && c == kBom[at]) {
				++bom_bytes_;
				byte(c);
				continue;
			}
			if (pending_cr_) {
				pending_cr_ = false;
				if (c == '\n') {
					line_end(kCrLf, at - 1);
					continue;
				}
				line_end(kCr, at - 1);
			}
			if (state_ == State::Escaped) {
				state_ = State::Quoted;
			} else if (state_ == State::Quoted) {
				if (rule_.escape != '\0' && c == rule_.escape && rule_.escape != rule_.quote) {
					state_ = State::Escaped;
				} else if (c == rule_.quote) {
					state_ = State::QuoteInQuoted;
				}
			} else if (state_ == State::QuoteInQuoted && c == rule_.quote && rule_.escape == rule_.quote) {
				state_ = State::Quoted; // a doubled quote
			} else if (c == '\r') {
				state_ = State::FieldStart;
				pending_cr_ = true;
				line_start_ = true;
				marked_ = false;
				continue;
			} else if (c == '\n') {
				state_ = State::FieldStart;
				line_end(kLf, at);
				line_start_ = true;
				marked_ = false;
				continue;
			} else if (rule_.delimiters.find(c) != std::string::npos) {
				state_ = State::FieldStart;
			} else if ((state_ == State::FieldStart || state_ == State::SpaceAtStart) && rule_.quote != '\0' &&
			           c == rule_.quote) {
				if (!marked_ || closes_as_a_record(chunk, index)) state_ = State::Quoted;
			} else if (state_ == State::FieldStart && c == ' ') {
				state_ = State::SpaceAtStart;
			} else {
				state_ = State::Unquoted;
			}
			if (line_start_ && c != ' ' && c != '\t') {
				marked_ = rule_.comment != '\0' && c == rule_.comment;
				line_start_ = false;
			}
			byte(c);
		}
	}
	template <class LineEnd>
	void finish(LineEnd line_end) {
		if (pending_cr_) line_end(kCr, offset_ - 1);
		pending_cr_ = false;
	}

private:
	// The quote at `open` in `chunk`, on a line that begins with the comment
	// character, closes within the chunk on its own line, or lines later
	// right before a delimiter, a line end or the chunk's end.
	bool closes_as_a_record(std::string_view chunk, std::size_t open) const {
		bool lines_later = false;
		for (std::size_t i = open + 1; i < chunk.size(); ++i) {
			const char c = chunk[i];
			if (rule_.escape != '\0' && rule_.escape != rule_.quote && c == rule_.escape) {
				++i;
			} else if (c == rule_.quote) {
				if (i + 1 < chunk.size() && chunk[i + 1] == rule_.quote && rule_.escape == rule_.quote) {
					++i;
					continue;
				}
				if (!lines_later || i + 1 == chunk.size()) return true;
				const char next = chunk[i + 1];
				return next == '\r' || next == '\n' || rule_.delimiters.find(next) != std::string::npos;
			} else if (c == '\r' || c == '\n') {
				lines_later = true;
			}
		}
		return false;
	}

	// QuoteInQuoted: a quote inside a quoted value, which closes it unless
	// the next byte doubles it. SpaceAtStart: one space at the start of a
	// field, after which a quote still opens a quoted value (after two it is
	// a letter).
	enum class State { FieldStart, SpaceAtStart, Unquoted, Quoted, Escaped, QuoteInQuoted };
	QuoteRule rule_;
	State state_ = State::FieldStart;
	// Nothing but spaces since the last line end outside quotes; the line
	// begins with the comment character.
	bool line_start_ = true;
	bool marked_ = false;
	bool pending_cr_ = false;
	std::uint64_t offset_ = 0;
	static constexpr std::string_view kBom = "\xEF\xBB\xBF";
	std::uint64_t bom_bytes_ = 0;
};

// What tells one reading of a file's line ends from another: the offsets of
// the CRs it takes for line ends outside quotes (each written as LF, or left
// out before one; every other byte is copied as it is, an LF outside quotes
// or in).
class CrDigest {
public:
	void add(unsigned kind, std::uint64_t at) {
		if (kind == LineEndReader::kLf) return;
		unsigned char bytes[8];
		for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(at >> (8 * i));
		digest_.update(bytes, sizeof bytes);
	}
	std::string finish() { return digest_.hex_digest(); }

private:
	Sha256 digest_;
};

bool several_kinds(unsigned kinds) { return (kinds & (kinds - 1)) != 0; }

} // namespace

QuoteRule guess_quote_rule(const std::string& source) {
	QuoteRule rule;
	Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return rule;
	auto head = read_head(in.get());
	if (!head) return rule;
	// The first line, quotes taken whole: its header names (or a "sep="
	// line) are split by the delimiter more than by any other candidate.
	std::array<std::size_t, 4> counts{};
	bool quoted = false;
	for (const char c : *head) {
		if (c == '"') quoted = !quoted;
		if (quoted) continue;
		if (c == '\n' || c == '\r') break;
		const auto at = rule.delimiters.find(c);
		if (at != std::string::npos) ++counts[at];
	}
	std::size_t best = 0;
	for (std::size_t i = 1; i < counts.size(); ++i) {
		if (counts[i] > counts[best]) best = i;
	}
	if (counts[best] > 0) rule.delimiters = std::string(1, rule.delimiters[best]);
	return rule;
}

bool mixes_line_ends(const std::string& source, const QuoteRule& rule, bool* mixed_bytes) {
	if (mixed_bytes) *mixed_bytes = false;
	const auto bytes = csv::file_bytes(source);
	if (!bytes || !several_kinds(bytes->line_end_kinds)) return false;
	if (mixed_bytes) *mixed_bytes = true;
	// Mixed somewhere: outside quotes too? (Spreadsheet programs end rows
	// with CR LF and lines inside a value with LF.)
	const csv::TimedStep step("line ends: outside quotes");
	Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return false;
	std::string chunk(kChunk, '\0');
	LineEndReader reader(rule);
	unsigned kinds = 0;
	const auto line_end = [&](unsigned kind, std::uint64_t) { kinds |= kind; };
	while (!several_kinds(kinds)) {
		auto got = read_some(in.get(), chunk.data(), chunk.size());
		if (!got || *got == 0) break;
		reader.add(std::string_view(chunk.data(), *got), line_end, [](char) {});
	}
	reader.finish(line_end);
	return several_kinds(kinds);
}

namespace {

// The file's bytes with every line end outside quotes written as LF, chunk
// by chunk to `out`, and the digest of that reading.
Result<std::string> even_line_ends(int in, int out, const QuoteRule& rule) {
	LineEndReader reader(rule);
	CrDigest digest;
	std::string buffer;
	const auto line_end = [&](unsigned kind, std::uint64_t at) {
		digest.add(kind, at);
		buffer += '\n';
	};
	const auto byte = [&](char c) { buffer += c; };
	std::string chunk(kChunk, '\0');
	for (;;) {
		MV_ASSIGN_OR_RETURN(std::size_t got, read_some(in, chunk.data(), chunk.size()));
		if (got == 0) break;
		reader.add(std::string_view(chunk.data(), got), line_end, byte);
		if (buffer.size() >= kChunk) MV_RETURN_IF_ERROR(write_all(out, buffer));
	}
	reader.finish(line_end);
	MV_RETURN_IF_ERROR(write_all(out, buffer));
	return digest.finish();
}

} // namespace

Result<Utf8Copy> rewrite_line_ends(const std::string& source, const std::filesystem::path& folder,
                                   const QuoteRule& rule) {
	const csv::TimedStep step("line ends: evened copy");
	Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return fail(Error::from_errno(errno));
	MV_ASSIGN_OR_RETURN(int scratch, csv::scratch_file(folder));
	Descriptor out(scratch);
	MV_ASSIGN_OR_RETURN(std::string digest, even_line_ends(in.get(), out.get(), rule));
	Utf8Copy copy(out.release(), TextEncoding::Utf8);
	copy.line_end_digest_ = std::move(digest);
	return copy;
}

Result<std::vector<LineEndReading>> read_line_ends(const std::string& source, const std::vector<QuoteRule>& rules) {
	const csv::TimedStep step("line ends: readings");
	Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
	if (in.get() < 0) return fail(Error::from_errno(errno));
	struct Reading {
		explicit Reading(const QuoteRule& rule) : reader(rule) {}
		LineEndReader reader;
		CrDigest digest;
		unsigned kinds = 0;
	};
	std::vector<std::unique_ptr<Reading>> readings;
	for (const auto& rule : rules) readings.push_back(std::make_unique<Reading>(rule));
	std::string chunk(kChunk, '\0');
	for (;;) {
		MV_ASSIGN_OR_RETURN(std::size_t got, read_some(in.get(), chunk.data(), chunk.size()));
		if (got == 0) break;
		for (auto& reading : readings) {
			reading->reader.add(
			    std::string_view(chunk.data(), got),
			    [&](unsigned kind, std::uint64_t at) {
				    reading->kinds |= kind;
				    reading->digest.add(kind, at);
			    },
			    [](char) {});
		}
	}
	std::vector<LineEndReading> out;
	for (auto& reading : readings) {
		reading->reader.finish([&](unsigned kind, std::uint64_t at) {
			reading->kinds |= kind;
			reading->digest.add(kind, at);
		});
		out.push_back(LineEndReading{several_kinds(reading->kinds), reading->digest.finish()});
	}
	return out;
}

std::vector<QuoteRule> plan_quote_rules(const std::string& source) {
	// The sniffer's delimiters, its quote and escape pairs (the commonest
	// first) and its comment characters.
	constexpr std::string_view kDelimiters = ",;\t|";
	constexpr std::array<std::pair<char, char>, 9> kQuotes = {{{'"', '"'},
	                                                           {'"', '\0'},
	                                                           {'\0', '\0'},
	                                                           {'"', '\\'},
	                                                           {'"', '\''},
	                                                           {'\'', '\0'},
	                                                           {'\'', '\''},
	                                                           {'\'', '\\'},
	                                                           {'\'', '"'}}};
	constexpr std::array<char, 2> kComments = {'\0', '#'};
	// Every quote, escape and comment character above is one of the bytes
	// the file's one read asks about.
	const auto bytes = csv::file_bytes(source);
	const auto used = [&](char c) { return c != '\0' && bytes && bytes->holds(c) ? c : '\0'; };
	std::vector<QuoteRule> rules;
	for (const char comment : kComments) {
		if (comment != used(comment)) continue;
		for (const auto& [quote, escape] : kQuotes) {
			for (const char delimiter : kDelimiters) {
				QuoteRule rule{std::string(1, delimiter), used(quote), escape == quote ? escape : used(escape), comment};
				// Without a quote, delimiters and escapes change nothing.
				if (rule.quote == '\0') rule = QuoteRule{",", '\0', '\0', comment};
				if (std::find(rules.begin(), rules.end(), rule) == rules.end()) rules.push_back(std::move(rule));
			}
		}
	}
	return rules;
}

} // namespace murvanto::data
