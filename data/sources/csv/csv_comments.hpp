#pragma once
// Lines of a CSV file that begin with the comment character. The engine's
// comment option applies to every line and inside values: told "#", it drops
// a row that begins with "#5" and cuts a value at " #x". So a line is a
// comment here only when it begins with the character (after spaces) and does
// not split into the header's number of fields; a "#" anywhere else is text.
// The read plan (csv.hpp) hands the engine the character only where it cuts
// nothing else, and otherwise reads a copy with those lines blanked.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/sources/csv/dialect.hpp"
#include "data/sources/csv/sniff.hpp"

namespace murvanto::data::csv {

// Where the lines that begin with the comment character lie in a file read
// by a dialect (its delimiter, quote, escape, comment and lines to skip).
struct CommentLines {
	// Physical lines above the header, comments included: what the engine
	// skips when told no comment character.
	std::uint64_t preamble = 0;
	// Of those, the lines that begin with the character.
	std::uint64_t above_header = 0;
	// The fields of the header.
	std::size_t header_fields = 0;
	// Lines below the header that begin with the character and do not split
	// into the header's number of fields.
	std::uint64_t among_rows = 0;
	// Somewhere else the engine would take the character for a comment: in
	// the header, inside a value, or at the start of a line that is a row.
	bool elsewhere = false;
	// A line above the header begins with the character and splits into
	// the header's number of fields: a row, or the header itself.
	bool row_above_header = false;
	// The other records below the header: all of them, those of the
	// header's number of fields and those of more.
	std::uint64_t rows = 0;
	std::uint64_t rows_as_wide = 0;
	std::uint64_t rows_wider = 0;
	// Where the bytes of the lines among the rows lie (offset, length, line
	// ends left out): what their blanked copy empties. Only the first of
	// very many are kept, and blanked_known is then false.
	std::vector<std::pair<std::uint64_t, std::uint64_t>> blanked;
	bool blanked_known = true;
};

// The lines at the top of the file that begin with "#" or are blank, when
// one of them begins with "#" (a title block); 0 otherwise.
std::uint64_t title_block_lines(const std::string& path);

// The comment character of `dialect`, "#" when it has none (the character
// the sniffer tries).
std::string comment_character(const Dialect& dialect);

// The file read line by line; nullopt when it cannot be read.
std::optional<CommentLines> find_comment_lines(const std::string& path, const Dialect& dialect);

// A copy of the file whose comment lines among the rows are empty lines (the
// engine passes over an empty line, and every other line keeps its number).
using BlankedCopy = ScratchCopy;

// Writes that copy of the file at `path` in the folder of the import's copies
// (scratch_file.hpp). Given what find_comment_lines read by the same
// dialect, the copy is written from it, without reading the lines again.
Result<std::shared_ptr<const BlankedCopy>> blank_comment_lines(const std::string& path, const Dialect& dialect,
                                                               const CommentLines* lines = nullptr);

// The sniffed dialect with comment lines read as such: told the comment
// character only where the file holds it on comment lines alone, reading
// comment lines above the header as lines to skip, and otherwise reading a
// copy with the comment lines among the rows blanked. `hints` are those the
// dialect was sniffed with.
Result<Dialect> settle_comment_lines(db::Connection& own, const std::string& path, Result<Dialect> sniffed,
                                     const SniffHints& hints);

// The dialect of a file with comment lines among its rows, found by the
// delimiter that splits the header line (after the lines `hints` skip)
// into the most fields: told the comment character where the file holds it
// on those lines alone, else of a copy with them blanked; nullopt when the
// file holds no such comment line. With `marked_header`, the header line
// begins with the character itself (the last line of a title block, one
// that splits as the rows do): it is read as the header wherever the file
// holds a comment line above it or among the rows. A copy that cannot be
// written fails it.
Result<std::optional<Dialect>> sniff_around_comment_lines(db::Connection& own, const std::string& path,
                                                          const SniffHints& hints, bool marked_header = false);

// The opening's notice of `count` lines skipped as comments (the sniffer
// tries no comment character but "#"); empty for none.
std::string comment_lines_notice(std::uint64_t count);

} // namespace murvanto::data::csv
