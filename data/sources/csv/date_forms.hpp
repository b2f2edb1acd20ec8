#pragma once
// Dates and times in a CSV file, each column read in its own form and order.
// The engine's reader takes one date format and one timestamp format per
// read, and the sniffer reports one of each for the whole file, typing a
// column of another form as text (or, read without a format, a year of one
// or two digits as written: 7/10/14 is the year 7 to the engine, and
// numbers between spaces as a date: 1 2 3 is 0001-02-03). Here every column
// of dates written as day, month and year in numbers gets its own format:
// the read is given the format most of its columns share, and the others
// are read as text and converted after the read with their own.
//
// The forms: day, month and year (a year of one or two digits or of four)
// in any order the year ends or, for two digits, begins, parted by `/`, `-`
// or `.`, with nothing after them or a time of day of hours and minutes,
// with seconds, with a fraction of a second (after a space or a T), or of
// hours and minutes with or without seconds and AM or PM. A
// column whose values are in one such form is read in the first of day
// first, month first and (for two digits) year first that reads every
// value, except that a column several orders read takes the order on which
// the file's columns that only one order reads agree; one that no order
// reads is kept as written. A year of one or two digits is never read as
// the years 0-99, and numbers parted by spaces alone are never a date.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data/db/database.hpp"
#include "data/sources/csv/dialect.hpp"
#include "data/sources/csv/long_scan.hpp"

namespace murvanto::data::csv {

// How a column of dates is read: a strptime format, or nullopt for the
// engine's own reading of ISO dates and times (a read without a format).
using DateReading = std::optional<std::string>;

enum class DateOrder { DayFirst, MonthFirst, YearFirst };

// One column that may be read as dates, and the readings tried for it.
struct DateColumn {
	std::size_t index = 0;
	std::string name;
	// DATE or TIMESTAMP: the type it is read as when a reading reads it.
	std::string type;
	// The readings tried, in the order preferred; for a form of day, month
	// and year one per order of `orders`.
	std::vector<DateReading> readings;
	std::vector<DateOrder> orders;
	// False when the sniffer read every value by the only reading (no check).
	bool checked = true;
	// The reading it is read by, once settled.
	std::optional<DateReading> settled;
	// For a column whose readings were built from the forms of its first
	// rows: those forms (the least and the greatest), which the whole file
	// must hold for the readings to stand; and the type and format the
	// sniffer gave it (VARCHAR for text), fallen back on where the file
	// holds other forms, with whether the scan checks that format.
	bool formed = false;
	std::optional<std::string> least;
	std::optional<std::string> greatest;
	std::string sniffed_type;
	DateReading sniffed;
	bool sniffed_checked = false;
};

// What the typed-forms read by hand (typed_forms.hpp) is asked of one
// column of dates: that every value be in the column's one form (as the
// scan writes it, "B9/9/9 9:9:9"), and which of the readings, each with
// whether it reads a TIMESTAMP, leave a value unread.
struct DateFormAsk {
	std::size_t index = 0;
	std::string form;
	std::vector<std::pair<DateReading, bool>> readings;
};

class DateForms {
public:
	// The readings of every column that may hold dates, from the forms of
	// its first rows (one short read for all the text columns and the date
	// and time columns whose format reads a year of any length). A date or
	// time column that cannot be dates by the rules above becomes VARCHAR
	// in `columns`; a text column of dates in one form DATE or TIMESTAMP,
	// until the plan's scan settles it.
	static DateForms find(db::Connection& conn, const std::string& path, const Dialect& dialect,
	                      std::vector<CsvColumn>& columns);

	// The aggregates of the plan's scan, over a read of every column as
	// text, that tell which readings leave a value of a column unread and
	// whether the whole file holds the forms of the first rows.
	std::vector<std::string> checks() const;
	// The same aggregates as questions of the columns they read, in the same
	// order (a column's least and greatest form read from its column of
	// forms in scan_source), for a scan in long form.
	std::vector<ColumnQuestion> check_questions() const;
	// The read of every column as text that those aggregates are computed
	// over: `read` with the form of each value of those columns computed
	// once, for its least and its greatest alike.
	std::string scan_source(const std::string& read) const;
	// Their answers, from `flags[first]` on in the order of checks(): each
	// column gets its reading, or VARCHAR in `columns` when none reads
	// every value. Without answers (`flags` empty: the scan failed) every
	// column keeps the sniffer's type and format, for the copy of the rows
	// to refuse the file as it would have.
	void settle(const db::Row& flags, std::size_t first, std::vector<CsvColumn>& columns);

	// The read of the file: each type's format (in `dialect`) the one most
	// of its columns are read by (of the first of them on a tie), the other
	// date columns read as text and converted after the read with their own
	// reading; a type no column has is given no format.
	std::string source(const std::string& path, Dialect& dialect, const std::vector<CsvColumn>& columns) const;

	const std::vector<DateColumn>& columns() const { return columns_; }

	// For the plan from the sniffer's sample: a column read as the sniffer
	// read it is left to that plan's test of the sniffer's forms (nothing is
	// asked of it here); every other must hold one form in its first rows.
	// False where a column's reading rests on what only the whole file tells
	// (a format the sniffer gave without a form of the first rows, or first
	// rows of several forms).
	bool leave_sniffed_readings();
	// Whether the column at `index` of the file is read by its forms here.
	bool reads_by_forms(std::size_t index) const;
	// True once settle() found a column whose whole file holds other forms
	// than its first rows (its type then rests on the sniffer's).
	bool forms_changed() const { return forms_changed_; }
	// For the read by hand: each column read by its forms, with its one form
	// and the readings checks() asks about, in their order; nullopt where a
	// column has no one form.
	std::optional<std::vector<DateFormAsk>> hand_asks() const;
	// The answers of checks() given those of the read by hand: `unread[k][r]`,
	// whether the r-th reading of the k-th ask leaves some value unread.
	db::Row hand_flags(const std::vector<std::vector<bool>>& unread) const;

private:
	std::vector<DateColumn> columns_;
	bool forms_changed_ = false;
	// The name of the column of forms the scan adds, one no column has.
	std::string form_prefix_;
};

// True when the sniffer's formats from a sample leave something for a read
// of the whole file to settle: a year of two digits read first (another
// order may read every value) or a date of numbers parted by spaces.
bool dates_need_whole_file(const Dialect& dialect);

// The form of a value of the text column `name` as the scans compare forms:
// the kind of date as a letter, then for a date the value with each run of
// digits written 9 (NULL for NULL). The least and the greatest form of a
// column tell whether all its values share one form of date.
std::string date_value_form(const std::string& name);

} // namespace murvanto::data::csv
