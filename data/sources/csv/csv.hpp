#pragma once
// How a CSV file is read: DuckDB's sniffer decides the dialect and the column
// types once, over the whole file (or over its sample when one read of the
// file confirms that the whole file would be sniffed alike), and every later
// read repeats exactly that dialect, those names and those types. Columns
// sniffed as DOUBLE that hold integers a double cannot keep exactly are read
// as text instead.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::csv {

class BlankedCopy;

// One column as the sniffer reports it.
struct CsvColumn {
	std::string name;
	std::string type;
	bool operator==(const CsvColumn&) const = default;
};

// The dialect row of sniff_csv.
struct Dialect {
	std::string delimiter;
	std::string quote;
	std::string escape;
	std::string new_line;
	std::string comment;
	std::uint64_t skip_rows = 0;
	std::optional<std::string> date_format;
	std::optional<std::string> timestamp_format;
	std::vector<CsvColumn> columns;
	// Short rows are padded with empty cells (the sniff needed it to find the
	// fields at all).
	bool null_padding = false;
	// Lines that begin with the comment character and are skipped, above
	// the header and among the rows (the opening's notice counts them).
	std::uint64_t comment_lines = 0;
	// The copy every read takes instead of the file, with the comment lines
	// among the rows blanked (csv_comments.hpp); none, the file itself.
	std::shared_ptr<const BlankedCopy> read_from;
	// Names given to columns the header line has no field for
	// (csv_short_header.hpp): the rows' names in front of a header one field
	// shorter than every row, or the columns past a shorter header's last.
	std::vector<std::string> made_names;
	bool row_names = false;
};

struct ReadPlan {
	// read_csv(...) with the fixed options and the explicit column list.
	std::string source_expression;
	// True when some DOUBLE column was switched to VARCHAR to keep its digits.
	bool exact_integers = false;
	std::vector<CsvColumn> columns;
	// The dialect's delimiter, quote and escape, for counting the fields and
	// the lines of a record the read refuses, and its comment character
	// (that of the lines skipped as comments, told to the engine or not).
	std::string delimiter;
	std::string quote;
	std::string escape;
	std::string comment;
	// Lines skipped as comments, and the copy the source expression reads
	// (to be held as long as it is read).
	std::uint64_t comment_lines = 0;
	std::shared_ptr<const BlankedCopy> read_from;
	// The names made for columns the header has no field for (Dialect).
	std::vector<std::string> made_names;
	bool row_names = false;
};

// What the sniffer is told rather than left to find: the delimiter a
// spreadsheet's "sep=" first line names, or the number of lines to skip.
struct SniffHints {
	std::optional<std::string> delimiter;
	std::optional<std::uint64_t> skip_rows;
	// The character that starts a comment line.
	std::optional<std::string> comment;
	// The line end outside quoted values, written as the sniffer reports it
	// (\n, \r\n or \r), when a quoted value holds another kind: the sniffer
	// would otherwise take the first line end it meets, quoted or not.
	std::optional<std::string> new_line;
	// Sniff DuckDB's default sample instead of every row...
	bool sampled = false;
	// ...or, when given, this many rows (DuckDB reads at least its first
	// 2,048 lines whatever the number).
	std::optional<std::uint64_t> sample_rows;
};

// Runs the sniffer over the whole file.
Result<Dialect> sniff(db::Connection& conn, const std::string& path, bool null_padding = false,
                      const SniffHints& hints = {});
// The read_csv call for a dialect with the given column types.
std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns);
// Sniff, then the precision scan over the DOUBLE candidates (and over date
// columns that must share one format). A file of short or long rows that the
// strict sniff cannot split is sniffed again with short rows padded; a file
// with nothing but blank lines is refused (kEmptyCsv).
// `new_line`, when given, is the sniffer's SniffHints::new_line.
Result<ReadPlan> plan_read_whole(db::Connection& conn, const std::string& path,
                                 const std::optional<std::string>& new_line = std::nullopt);

// The same plan, found faster where that can be confirmed: the sniffer reads
// only its default sample, and one parallel read of the whole file then
// confirms that every row parses with that dialect, that every value holds
// the type its column was given in a form the sniffer itself reads as that
// type, that each text column has a value no other type reads, and that no
// quote, escape or line end the sample did not show occurs later. Whatever
// is not confirmed is planned by plan_read_whole. `sampled`, when given,
// tells which of the two planned the read; `sample_rows` replaces DuckDB's
// default sample (tests use it to place rows past the sample in small files);
// `new_line` is told to every sniff (SniffHints::new_line).
Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path, bool* sampled = nullptr,
                           std::optional<std::uint64_t> sample_rows = std::nullopt,
                           const std::optional<std::string>& new_line = std::nullopt);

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

Result<std::vector<CsvColumn>> columns_from_json(std::string_view text);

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
