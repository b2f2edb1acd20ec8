#pragma once
// How a CSV file is read: DuckDB's sniffer decides the dialect and the column
// types once, over the whole file (or over its sample when one read of the
// file confirms that the whole file would be sniffed alike), and every later
// read repeats exactly that dialect, those names and those types. Columns
// sniffed as DOUBLE that hold integers a double cannot keep exactly are read
// as text instead.
#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/dialect.hpp"
#include "data/sources/csv/sniff.hpp"

namespace murvanto::data::csv {

// Sniff, then the precision scan over the DOUBLE candidates (and over date
// columns that must share one format, and how BOOLEAN columns spell their
// values: a column of one truth letter alone is text). A file of short or
// long rows that the strict sniff cannot split is sniffed again with short
// rows padded; a file with nothing but blank lines is refused (kEmptyCsv).
// `new_line`, when given, is the sniffer's SniffHints::new_line.
Result<ReadPlan> plan_read_whole(db::Connection& conn, const std::string& path,
                                 const std::optional<std::string>& new_line = std::nullopt);

// The same plan, found faster where that can be confirmed: the sniffer reads
// only its default sample, and one parallel read of the whole file then
// confirms that every row parses with that dialect, that every value holds
// the type its column was given in a form the sniffer itself reads as that
// type (a column of dates: the one form of its first rows, read in its own
// order as the whole-file plan reads it), that each text column has a value
// no other type reads, and that no quote, escape or line end the sample did
// not show occurs later. Whatever
// is not confirmed is planned by plan_read_whole. `sampled`, when given,
// tells which of the two planned the read; `sample_rows` replaces DuckDB's
// default sample (tests use it to place rows past the sample in small files);
// `new_line` is told to every sniff (SniffHints::new_line).
Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path, bool* sampled = nullptr,
                           std::optional<std::uint64_t> sample_rows = std::nullopt,
                           const std::optional<std::string>& new_line = std::nullopt);

} // namespace murvanto::data::csv
