#pragma once
// A header line with fewer fields than the rows below it. The sniffer takes
// such a line for a title and skips it, and the first row becomes the
// column names: a row and every name lost without a word. Files written by
// statistics tools leave the field above their row names out of the header
// (every row one field longer than it); others simply name fewer columns
// than they hold. The header stays the header here, and the columns it has
// no field for are named as the engine names a blank header field:
// "column" and the column's place, counted from 0.
#include <optional>
#include <string>
#include <vector>

#include "data/db/database.hpp"
#include "data/sources/csv/dialect.hpp"
#include "data/sources/csv/sniff.hpp"

namespace murvanto::data::csv {

// The fields of one line split by `delimiter`, as the sniffer reads a
// header's names: spaces around each trimmed, one quoted whole unquoted.
std::vector<std::string> header_fields(std::string_view line, std::string_view delimiter, char quote);

// The dialect that reads the line above the header the sniffer chose as
// the header, when that line has fewer fields than the rows and the line
// the sniffer chose reads as a row of the columns' types (a number in each
// number column, a date in each date column...); nullopt otherwise (a
// title above a header of names, a table of nothing but text). A line
// without the delimiter above a header of names stays a title.
std::optional<Dialect> short_header_kept(db::Connection& conn, const std::string& path, const Dialect& sniffed);

// The notice of the names made for columns the header has no field for;
// empty for none.
std::string made_names_notice(const std::vector<std::string>& names, bool row_names);

} // namespace murvanto::data::csv
