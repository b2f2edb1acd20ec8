#pragma once
// The structure of a CSV file, decided once over its records as python's csv
// module reads them (records.hpp): which record is the header, which lines
// above it are titles or remarks, which records among the rows are remarks,
// whether the header names the rows' names or fewer columns than the rows
// hold, and the notice that names every line left out. Every record ends as
// the header, one row, a blank line or a line the notice names: nothing is
// dropped without a word.
//
// The table's width is the number of fields its rows split into, told by
// the rows rather than by notes above them. The header is the line the file
// shows to be the header: its fields read as names over the rows below it
// (text, or years, where they hold numbers, dates or truth values), the line
// right below it not (header_evidence.hpp); a line one field short of the
// rows names the columns after the rows' names. Where nothing tells (every
// column text), the topmost line as wide as the table, or one field short,
// is the header, so that no row is taken for a title. Every line above the
// header is a title or a remark, named by the notice.
//
// A remark is a record whose first line begins with "#" (after spaces) and
// that does not split into the table's number of fields; a
// "#" record that does is a row (above the header: it may be the header,
// where it splits as the rows do).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "data/sources/csv/records.hpp"
#include "data/sources/csv/scratch_file.hpp"

namespace murvanto::data::csv {

struct Structure {
	RecordRules rules;
	// Physical lines above the header: what the read skips.
	std::uint64_t header_line = 0;
	// Where the records below the header begin, and their first line.
	std::uint64_t rows_begin = 0;
	std::uint64_t rows_line = 0;
	// The header's values.
	std::vector<std::string> header;
	// The columns of the table: the header's, or the rows' where they hold
	// more fields than it.
	std::size_t width = 0;
	// Every row holds one field more than the header: the first column is
	// the rows' names.
	bool row_names = false;
	// Lines named by the notice, counted from 1, each in the file's order.
	std::vector<std::uint64_t> title_lines;
	std::vector<std::uint64_t> remark_lines;
	// Byte ranges [begin, end) the copy the engine reads empties (their line
	// ends kept, so that every other line keeps its number): the remarks
	// among the rows, and everything above the header where a quote there
	// would mislead the engine's count of the lines to skip.
	std::vector<std::pair<std::uint64_t, std::uint64_t>> blanked;
	// Where the header is shorter, what the engine skips to reach the first
	// row of the head as wide as the table: the lines above the header (one
	// record each, as read), the header and the records between, a value
	// over several lines counting once as the engine counts it.
	std::optional<std::uint64_t> first_full_row;
	// The values of the rows above it, narrower (a sniff that starts at the
	// first full row has not typed them).
	std::vector<std::vector<std::string>> narrow_rows;
	// Some row of the head opens a quoted value (closed or not).
	bool quoted_rows = false;
	// The first row of the head longer than the table (counted from 1) and
	// its fields, which the read refuses.
	std::optional<std::pair<std::uint64_t, std::size_t>> longer_row;

	bool short_header() const { return header.size() < width; }
	// A "#" record of `count` fields below the header is a row, not a
	// remark: it splits into the table's number of fields.
	bool splits_as_row(std::size_t count) const { return count == width; }
	// A record below the header is a remark.
	bool remark(const Record& record) const {
		if (!record.marked || record.count == 0) return false;
		if (record.unclosed && rules.engine_quotes) return true;
		return !splits_as_row(record.count);
	}
};

// The fields a table's rows split into, from how many records of the head
// split into each number of fields: the number that covers most fields,
// one seen twice or more before one seen once; 0 where none.
std::size_t table_width(const std::map<std::size_t, std::size_t>& seen);

// The structure decided over the first records of a file (blank ones
// included, the first being the file's first record), their values kept;
// nullopt when none of them can be the header. `from` records are passed
// over first (a "sep=" line, which names the delimiter).
std::optional<Structure> decide_structure(const std::vector<Record>& head, const RecordRules& rules,
                                          std::size_t from = 0);

// The structure of the file at `path` (a name or /proc/self/fd/N): decided
// over the records of its head, then, where the file holds "#", the remarks
// among all its rows, read once over the whole file. nullopt when no header
// is found; a failed read fails it.
Result<std::optional<Structure>> read_structure(const std::string& path, const RecordRules& rules,
                                                bool separator_line = false);

// The rows of the file at `path` below the structure's header that hold
// fewer fields than the table (the read pads them with empty cells),
// remarks left out.
Result<std::uint64_t> count_short_rows(const std::string& path, const Structure& structure);

// The delimiter the structure is read by: the sniffer's (`sniffed`), unless
// another of ",", ";", tab and "|" splits the records of the file's head
// far more alike (more of them into one number of fields, weighed by the
// fields), or, where the sniffer found none, the one that splits them best
// into two fields or more. nullopt when none does.
std::optional<RecordRules> head_rules(const std::string& path, const std::optional<RecordRules>& sniffed);

// A copy of the file with the structure's blanked ranges emptied, written
// in the folder of the import's copies (scratch_file.hpp); nullptr when the
// structure blanks nothing.
Result<std::shared_ptr<const ScratchCopy>> blanked_copy(const std::string& path, const Structure& structure);

// The names of the table's columns for a header shorter than the rows (the
// header's values, then names made for the columns it lacks) and, apart,
// the names made.
struct ColumnNames {
	std::vector<std::string> names;
	std::vector<std::string> made;
};
ColumnNames short_header_names(const Structure& structure);

// The opening's notice: the titles and the remarks skipped, each by its
// line, the names made for columns the header has no field for, and the
// rows padded with empty cells; empty when there is nothing to say.
struct NoticeParts {
	std::vector<std::uint64_t> title_lines;
	std::vector<std::uint64_t> remark_lines;
	std::vector<std::string> made_names;
	bool row_names = false;
	std::uint64_t padded_rows = 0;
};
std::string structure_notice(const NoticeParts& parts);

// The sentence of the names made alone (part of structure_notice).
std::string made_names_notice(const std::vector<std::string>& names, bool row_names);

} // namespace murvanto::data::csv
