#pragma once
// The dialect of a CSV file as the engine's sniffer reports it, what the
// sniffer is told, the plan of the read, and the read_csv call that repeats
// exactly that dialect, those names and those types.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/sources/csv/scratch_file.hpp"

namespace murvanto::data::csv {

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
	// Read on one thread: the engine's parallel reader cannot pad short rows
	// of a file whose quoted values may hold line ends.
	bool one_thread = false;
	// The lines left out as titles above the header and as remarks, counted
	// from 1 (the opening's notice names them; structure.hpp).
	std::vector<std::uint64_t> title_lines;
	std::vector<std::uint64_t> remark_lines;
	// The copy every read takes instead of the file, with the remarks among
	// the rows blanked (structure.hpp); none, the file itself.
	std::shared_ptr<const ScratchCopy> read_from;
	// Names given to columns the header line has no field for: the rows'
	// names in front of a header one field shorter than every row, or the
	// columns past a shorter header's last.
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
	// the lines of a record the read refuses, and "#" where lines that begin
	// with it were left out as remarks (their quotes are no quotes; the
	// engine itself is never told a comment character).
	std::string delimiter;
	std::string quote;
	std::string escape;
	std::string comment;
	// The lines left out (Dialect), and the copy the source expression reads
	// (to be held as long as it is read).
	std::vector<std::uint64_t> title_lines;
	std::vector<std::uint64_t> remark_lines;
	std::shared_ptr<const ScratchCopy> read_from;
	// The names made for columns the header has no field for (Dialect).
	std::vector<std::string> made_names;
	bool row_names = false;
	// Rows shorter than the table, which the read pads with empty cells.
	bool null_padding = false;
	std::uint64_t padded_rows = 0;
};

// What the sniffer is told rather than left to find: the delimiter a
// spreadsheet's "sep=" first line names, or the number of lines to skip.
struct SniffHints {
	std::optional<std::string> delimiter;
	// The quote, where the file quotes values (the sniffer would otherwise
	// read a quote that never closes as text).
	std::optional<std::string> quote;
	std::optional<std::uint64_t> skip_rows;
	// The character that starts a comment line (always told none: remarks
	// are left out by the reader's own reading).
	std::optional<std::string> comment;
	// The first line read is the header; told false, every line read is a
	// row (a header shorter than the rows is read past and named apart).
	bool header = true;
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

// The plan's fields that repeat the dialect's (all but the source
// expression, the columns and the exact-integer flag).
void take_dialect(ReadPlan& plan, const Dialect& dialect);

// The read_csv call for a dialect with the given column types.
std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns);

Result<std::vector<CsvColumn>> columns_from_json(std::string_view text);

} // namespace murvanto::data::csv
