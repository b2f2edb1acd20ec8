#pragma once
// CSV files that are not UTF-8, rewritten as UTF-8 for DuckDB's reader (and
// files whose lines end in more than one way, rewritten with one).
//
// Two kinds of file are common and can be told apart safely: UTF-16 (a
// spreadsheet's "Unicode text", with its byte-order mark) and the Windows
// code page of Western Europe, which spreadsheet programs use for "CSV" on
// Spanish, French or German systems (Latin-1 is the same but for the letters
// at 0x80-0x9F). Any other file stays refused with the not-UTF-8 sentence:
// the bytes of a Cyrillic or Asian code page, of the Mac's Western code page
// (whose accented letters sit where this one has quotes and dashes), or of a
// UTF-8 file with a few broken bytes, would read as wrong letters without a
// word of warning. Which 8-bit code page a file is in is judged in
// code_pages.hpp.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data {

// Utf8: the source was UTF-8 already and only its line ends were rewritten.
enum class TextEncoding { Utf16Le, Utf16Be, Windows1252, Utf8 };

// How quoted values are told apart from the rest while line ends are read,
// as the CSV reader tells them: a quote opens a quoted value only at the
// start of a field (after a line end or one of `delimiters`, or one space
// after those), inside one the escape takes the next byte as it is, and
// outside quotes the comment character hides the rest of its line. Before
// the dialect is known, a guess (guess_quote_rule); once the plan has one,
// its delimiter, quote, escape and comment (a quote or comment of '\0':
// none).
struct QuoteRule {
	std::string delimiters = ",;\t|";
	char quote = '"';
	char escape = '"';
	char comment = '\0';
	bool operator==(const QuoteRule&) const = default;
};

// A rewritten copy, held by an open descriptor of an unlinked file in the
// dataset's storage folder: it goes when this object does, however the
// import ends.
class Utf8Copy {
public:
	Utf8Copy(Utf8Copy&& other) noexcept
	    : fd_(other.fd_), encoding_(other.encoding_), line_end_digest_(std::move(other.line_end_digest_)) {
		other.fd_ = -1;
	}
	Utf8Copy& operator=(Utf8Copy&&) = delete;
	Utf8Copy(const Utf8Copy&) = delete;
	~Utf8Copy();

	// The name DuckDB reads the copy by: "/proc/self/fd/N".
	std::string engine_path() const;
	TextEncoding encoding() const { return encoding_; }
	// Of a copy with even line ends: the digest read_line_ends gives for
	// its source and rule.
	const std::string& line_end_digest() const { return line_end_digest_; }

private:
	friend Result<Utf8Copy> rewrite_as_utf8(const std::string&, const std::filesystem::path&);
	friend Result<Utf8Copy> rewrite_line_ends(const std::string&, const std::filesystem::path&, const QuoteRule&);
	Utf8Copy(int fd, TextEncoding encoding) : fd_(fd), encoding_(encoding) {}
	int fd_ = -1;
	TextEncoding encoding_;
	std::string line_end_digest_;
};

// True when the file's first bytes show UTF-16: its byte-order mark, or a
// zero in one byte of nearly every pair. Such a file is rewritten before
// DuckDB's sniffer sees it, which would otherwise find no dialect in it.
bool starts_as_utf16(const std::string& source);

// Reads the file at `source` (a path or a /proc/self/fd name) and writes it as
// UTF-8 into `folder`. Fails with the not-UTF-8 sentence when the file is
// neither UTF-16 nor text in the Windows code page, or when UTF-16 holds a
// broken surrogate pair.
Result<Utf8Copy> rewrite_as_utf8(const std::string& source, const std::filesystem::path& folder);

// The rule to read a file's quotes by before its dialect is known: the
// candidate delimiter its first line holds most often (every candidate when
// it holds none), the double quote as quote and escape.
QuoteRule guess_quote_rule(const std::string& source);

// Every reading of quotes and comments the CSV plan may settle on for the
// file: each delimiter, quote and escape, and comment character its sniffer
// tries, less those the file's bytes cannot tell apart from another (a
// quote, escape or comment character the file never holds reads as none).
// The likelier readings come first.
std::vector<QuoteRule> plan_quote_rules(const std::string& source);

// True when the lines of the file end in more than one way (CR LF, LF, a
// lone CR) outside quoted values: a line added by an editor of another
// system does it. DuckDB's reader takes one kind of line end per file, and
// refuses the others or keeps their CR in the last value. `mixed_bytes`, when
// given, tells whether the bytes hold more than one kind at all, quotes or
// not (only then can another rule answer otherwise).
bool mixes_line_ends(const std::string& source, const QuoteRule& rule = {}, bool* mixed_bytes = nullptr);

// A copy of the file with every line end outside quoted values written as
// LF; the bytes inside quotes are kept as they are.
Result<Utf8Copy> rewrite_line_ends(const std::string& source, const std::filesystem::path& folder,
                                   const QuoteRule& rule = {});

// How one rule reads the line ends of a file: whether it finds more than one
// kind outside quotes, and the digest of the copy rewrite_line_ends would
// write by it (rules that read the file's line ends alike give one digest).
struct LineEndReading {
	bool mixed = false;
	std::string digest;
};

// The reading of each of `rules`, in their order, from one read of the file.
Result<std::vector<LineEndReading>> read_line_ends(const std::string& source, const std::vector<QuoteRule>& rules);

} // namespace murvanto::data
