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

#include "data/sources/csv/csv.hpp"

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

} // namespace murvanto::data::csv
