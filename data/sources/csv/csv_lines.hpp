#pragma once
// The lines of a CSV file read by hand, as the engine's reader splits them:
// the header, the lines skipped above it, comments, and the lines a refused
// record or an unclosed quote starts on. Used by the read plan (csv.cpp),
// which declares the functions of the module's interface (csv.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/sources/csv/dialect.hpp"

namespace murvanto::data::csv {

// Bytes that make a line blank; a file of nothing else holds no data.
inline bool is_blank_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The comment character the sniffer tries.
inline constexpr std::string_view kTitleComment = "#";

// The blank lines before the first line that holds anything (the
// byte-order mark left out), counted in the file's first 64 KiB.
std::uint64_t leading_blank_lines(const std::string& path);

// The comment lines among the lines the dialect skips. The sniffer may count
// a comment line above the header among the lines to skip as well, while
// the reader leaves comment lines out before it counts: told both, it drops
// that line and the header after it, and the first row becomes the header.
std::uint64_t comment_lines_skipped(const std::string& path, const Dialect& dialect);

// The file's first `count` lines (at most), as the dialect's quote splits
// them, without their line ends and the byte-order mark, read from its
// first 4 MiB; nullopt when it cannot be read.
std::optional<std::vector<std::string>> first_lines(const std::string& path, const Dialect& dialect,
                                                    std::size_t count);

// A file whose first line is a title marked as a comment ("# ...") read as
// one column headed by that title: rows that do not all split alike leave
// the sniffer no delimiter once it counts the title among them.
bool comment_title_read_as_header(const std::string& path, const Dialect& dialect);

// The number of fields in the header line as the read takes it (after
// `skip_rows` lines that are not comments), split by the dialect's delimiter
// and quote; nullopt when the file cannot be read.
std::optional<std::size_t> header_field_count(const std::string& path, const Dialect& dialect);

// The delimiter named by a first line such as "sep=;" (spreadsheet programs
// write it so that their own reader knows the delimiter); nullopt without one.
std::optional<std::string> separator_line(const std::string& path);

// True when the lines the dialect skips look like rows of the table rather
// than a preamble: more of them hold the delimiter than rows remain after the
// header. The sniffer skips such rows when a few rows near the end are longer
// than the rest, which would silently drop most of the file.
bool skip_drops_rows(const std::string& path, const Dialect& dialect);

// Read from its first line with the dialect's delimiter and quote: the
// message naming the first row with more fields than the header, if any.
std::optional<std::string> longer_row_message(const std::string& path, const Dialect& dialect);


// The line of the file, counted from its first byte, on which record
// `record` starts. DuckDB numbers the records it refuses ("CSV Error on
// Line: 3"), and a value in quotes may run over several lines; nullopt when
// the file ends first or cannot be read.
std::optional<std::uint64_t> line_of_record(const std::string& path, std::string_view quote, std::string_view escape,
                                            std::uint64_t record);

// The line, counted from the file's first, on which a quoted value opens
// that is never closed: the file ends inside it, or the quote that ends it,
// lines later, is followed by more text (it opens a later value); nullopt
// when every one closes or the file cannot be read. Quotes are read as the
// reader reads them: a quote opens a value only at the start of a field
// (after a line end or one of `delimiters`), and inside one two quotes stand
// for one.
std::optional<std::uint64_t> unclosed_quote_line(const std::string& path, std::string_view delimiters, char quote);

// The fields of one line split by `delimiter`, a quoted field taking
// delimiters as text.
std::size_t count_fields(std::string_view line, std::string_view delimiter, char quote);

} // namespace murvanto::data::csv
