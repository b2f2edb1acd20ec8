#pragma once
// What a file's lines show of which one is the header (structure.hpp): the
// kinds of value the rows hold column by column, and how a line's fields
// read against the rows below it. A header's fields are names where the
// rows hold numbers, dates or truth values; a row's are values of those
// kinds. Where every column holds text, nothing tells the two apart.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "data/sources/csv/records.hpp"

namespace murvanto::data::csv {

// The kinds of value a field holds. Markers of a missing value (NA, NULL,
// "-" and the like) are empty: a row of them says nothing.
enum class ValueKind : std::uint8_t { Empty, Number, Date, Boolean, Text };

ValueKind value_kind(std::string_view value);

// A marker of a missing value, written out (NA, NULL, "-"...).
bool missing_value(std::string_view value);

// A whole number of four digits that reads as a year (1800 to 2099): a
// header of a series of years names columns of other numbers.
bool year_form(std::string_view value);

// The kinds of the fields of a set of records, column by column, that
// records can join and leave (a pass from the top takes each line away
// before it is read against the rows below it).
class ColumnKinds {
public:
	void add(const Record& record) { count(record, 1); }
	void remove(const Record& record) { count(record, -1); }
	// The kind that most of a column's filled values hold (at least two in
	// three), where it is not text; nullopt for text, or nothing filled.
	std::optional<ValueKind> typed(std::size_t column) const;
	// Fewer than half of a column's numbers read as years: a year over it
	// may name it.
	bool few_years(std::size_t column) const;
	// At least two in three of a column's filled values are text.
	bool text(std::size_t column) const;
	std::size_t columns() const { return counts_.size(); }

private:
	struct Counts {
		std::int64_t kinds[5] = {};
		std::int64_t years = 0;
	};
	void count(const Record& record, int sign);
	std::vector<Counts> counts_;
};

// How a line's fields read against the columns below it, its first field
// over column `offset`: `names` counts the fields that read as names over
// typed columns (text, or a year over numbers that are mostly no years,
// one of a series of years on the line; text that begins with a number reads as neither over numbers),
// `values` those of their column's kind, markers of missing values, and
// numbers and dates over a column of text.
struct LineReading {
	std::size_t names = 0;
	std::size_t values = 0;
	bool reads_as_names() const { return names > values; }
	bool reads_as_row() const { return values > names; }
};

LineReading read_against(const Record& line, std::size_t offset, const ColumnKinds& below);

} // namespace murvanto::data::csv
