#pragma once
// The lines of a CSV file read by hand, as the engine's reader splits them:
// the blank lines above the header, the header's fields, a "sep=" line, and
// the lines a refused record or an unclosed quote starts on. Used by the
// read plan (csv.cpp), which declares the module's interface (csv.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/sources/csv/dialect.hpp"

namespace murvanto::data::csv {

// Bytes that make a line blank; a file of nothing else holds no data.
inline bool is_blank_byte(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The blank lines before the first line that holds anything (the
// byte-order mark left out), counted in the file's first 64 KiB.
std::uint64_t leading_blank_lines(const std::string& path);

// The number of fields in the header line as the read takes it (after
// `skip_rows` lines that are not comments), split by the dialect's delimiter
// and quote; nullopt when the file cannot be read.
std::optional<std::size_t> header_field_count(const std::string& path, const Dialect& dialect);

// The most fields one of the first lines of the file splits into by a comma,
// a semicolon, a tab or a bar (a quoted field taking them as text): a bound
// of the file's width known before it is read, 0 when it cannot be read.
std::size_t widest_head_line(const std::string& path);

// The delimiter named by a first line such as "sep=;" (spreadsheet programs
// write it so that their own reader knows the delimiter); nullopt without one.
std::optional<std::string> separator_line(const std::string& path);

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
