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
	// Lines that begin with the comment character and are skipped, above
	// the header and among the rows (the opening's notice counts them).
	std::uint64_t comment_lines = 0;
	// The copy every read takes instead of the file, with the comment lines
	// among the rows blanked (csv_comments.hpp); none, the file itself.
	std::shared_ptr<const ScratchCopy> read_from;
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
	std::shared_ptr<const ScratchCopy> read_from;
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

// The read_csv call for a dialect with the given column types.
std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns);

Result<std::vector<CsvColumn>> columns_from_json(std::string_view text);

} // namespace murvanto::data::csv
