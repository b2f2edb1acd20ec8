#pragma once
// How a CSV file is read: DuckDB's sniffer decides the dialect and the column
// types once, over the whole file, and every later read repeats exactly that
// dialect, those names and those types. Columns sniffed as DOUBLE that hold
// integers a double cannot keep exactly are read as text instead.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"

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
};

struct ReadPlan {
	// read_csv(...) with the fixed options and the explicit column list.
	std::string source_expression;
	// True when some DOUBLE column was switched to VARCHAR to keep its digits.
	bool exact_integers = false;
	std::vector<CsvColumn> columns;
};

// Runs the sniffer over the whole file.
Result<Dialect> sniff(db::Connection& conn, const std::string& path);
// The read_csv call for a dialect with the given column types.
std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns);
// Sniff, then the precision scan over the DOUBLE candidates.
Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path);

Result<std::vector<CsvColumn>> columns_from_json(std::string_view text);

} // namespace murvanto::data::csv
