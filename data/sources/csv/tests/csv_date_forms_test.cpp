// Generated columns of dates and times in many forms (two- and four-digit
// years in every order, ISO, a time of day in each form, mixed forms and
// values no order reads), alone and several to a file, each file opened as
// a user would open it and checked against the reading computed here: a
// column is read in the first of day first, month first and (for a
// two-digit year) year first that reads every value, except that a column
// several orders read takes the order on which the file's columns that only
// one order reads agree; a column no order reads is kept as written; no
// date is ever read in the years 0-99. Then the forms of real files, each a
// small file written by its test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <random>

#include "data/sources/csv/tests/opened_text.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::TempDir;
using testing::write_file;

struct Date {
	int year = 0;
	int month = 0;
	int day = 0;
};

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
	constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return month == 2 && leap(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

std::string two(int n) {
	char out[8];
	std::snprintf(out, sizeof out, "%02d", n);
	return out;
}

std::string iso(const Date& date) { return std::to_string(date.year) + "-" + two(date.month) + "-" + two(date.day); }

// The parts of a date as written, in the order written.
enum class Order { DayFirst, MonthFirst, YearFirst };

// A written date of three fields read in `order`, a year of one or two
// digits given its century (00-68 as 2000-2068, 69-99 as 1969-1999).
std::optional<Date> read_short(const std::array<int, 3>& fields, Order order) {
	Date date;
	const int year = order == Order::YearFirst ? fields[0] : fields[2];
	date.year = year >= 100 ? year : year < 69 ? 2000 + year : 1900 + year;
	date.month = order == Order::MonthFirst ? fields[0] : fields[1];
	date.day = order == Order::DayFirst ? fields[0] : order == Order::MonthFirst ? fields[1] : fields[2];
	if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in(date.year, date.month)) return std::nullopt;
	return date;
}

// A value as written.
struct Written {
	std::string text;
	// Its date's fields in the order written.
	std::optional<std::array<int, 3>> short_fields;
	Date date; // the date meant, for a four-digit year and ISO
	std::string time; // the time of day as the engine shows it, empty for none
};

enum class Kind { ShortYear, FourDigitYear, Iso, IsoAndShortYear, Unreadable };

struct Column {
	Kind kind;
	std::vector<Written> values;
};

struct TimeForm {
	const char* separator; // between the date and the time
	bool seconds;
	bool fraction;
};

constexpr std::array<TimeForm, 6> kTimeForms = {{{"", false, false},
                                                 {" ", false, false},
                                                 {" ", true, false},
                                                 {" ", true, true},
                                                 {"T", true, false},
                                                 {"T", false, false}}};

// The time part written after a date, and as the engine shows it.
std::pair<std::string, std::string> time_of_day(std::mt19937& rng, const TimeForm& form) {
	if (std::string_view(form.separator).empty()) return {"", ""};
	const std::string hm = two(static_cast<int>(rng() % 24)) + ":" + two(static_cast<int>(rng() % 60));
	std::string seconds = form.seconds ? two(static_cast<int>(rng() % 60)) : "00";
	std::string written = form.separator + hm + (form.seconds ? ":" + seconds : "");
	std::string shown = hm + ":" + seconds;
	if (form.fraction) {
		// Digits that end in a non-zero one, as the engine shows them.
		std::string digits;
		const int count = 1 + static_cast<int>(rng() % 6);
		for (int i = 0; i < count - 1; ++i) digits += static_cast<char>('0' + rng() % 10);
		digits += static_cast<char>('1' + rng() % 9);
		written += "." + digits;
		shown += "." + digits;
	}
	return {written, shown};
}

Date random_date(std::mt19937& rng) {
	Date date;
	date.year = 1970 + static_cast<int>(rng() % 91);
	date.month = 1 + static_cast<int>(rng() % 12);
	// Days up to 12 most of the time, so that many columns read in more
	// than one order.
	date.day = 1 + static_cast<int>(rng() % (rng() % 3 ? 12 : days_in(date.year, date.month)));
	return date;
}

Written short_year_value(std::mt19937& rng, Order order, char separator, bool padded, const TimeForm& form) {
	const Date date = random_date(rng);
	const int yy = date.year % 100;
	std::array<int, 3> fields{};
	switch (order) {
	case Order::DayFirst: fields = {date.day, date.month, yy}; break;
	case Order::MonthFirst: fields = {date.month, date.day, yy}; break;
	case Order::YearFirst: fields = {yy, date.month, date.day}; break;
	}
	Written out;
	for (std::size_t i = 0; i < 3; ++i) {
		out.text += (i ? std::string(1, separator) : "") + (padded ? two(fields[i]) : std::to_string(fields[i]));
	}
	out.short_fields = fields;
	auto [written, shown] = time_of_day(rng, form);
	out.text += written;
	out.time = shown;
	return out;
}

Written four_digit_value(std::mt19937& rng, bool day_first, const TimeForm& form) {
	Written out;
	out.date = random_date(rng);
	out.text = day_first ? two(out.date.day) + "/" + two(out.date.month) : two(out.date.month) + "/" + two(out.date.day);
	out.text += "/" + std::to_string(out.date.year);
	out.short_fields = day_first ? std::array<int, 3>{out.date.day, out.date.month, out.date.year}
	                             : std::array<int, 3>{out.date.month, out.date.day, out.date.year};
	auto [written, shown] = time_of_day(rng, form);
	out.text += written;
	out.time = shown;
	return out;
}

Written iso_value(std::mt19937& rng, const TimeForm& form) {
	Written out;
	out.date = random_date(rng);
	out.text = iso(out.date);
	auto [written, shown] = time_of_day(rng, form);
	out.text += written;
	out.time = shown;
	return out;
}

Column generated_column(std::mt19937& rng, Kind kind, int rows) {
	const TimeForm& form = kTimeForms[rng() % kTimeForms.size()];
	Column column{kind, {}};
	const auto order = static_cast<Order>(rng() % 3);
	const char separator = rng() % 2 ? '/' : '-';
	const bool padded = rng() % 3 != 0;
	const bool day_first = rng() % 2;
	for (int row = 0; row < rows; ++row) {
		switch (kind) {
		case Kind::ShortYear:
		case Kind::Unreadable: column.values.push_back(short_year_value(rng, order, separator, padded, form)); break;
		case Kind::FourDigitYear: column.values.push_back(four_digit_value(rng, day_first, form)); break;
		case Kind::Iso: column.values.push_back(iso_value(rng, form)); break;
		case Kind::IsoAndShortYear:
			column.values.push_back(row % 2 ? short_year_value(rng, order, separator, padded, form) : iso_value(rng, form));
			break;
		}
	}
	if (kind == Kind::Unreadable) {
		// A month and a day no order reads, in the column's own form.
		Written bad;
		bad.text = std::string("31") + separator + "31" + separator + "31";
		bad.short_fields = std::array<int, 3>{31, 31, 31};
		// In place of a value, so that every column of a file has as many.
		column.values[rng() % column.values.size()] = bad;
	}
	return column;
}

// The orders that read every value of a column of day, month and year
// (year first only for a year of one or two digits), in the order preferred.
std::vector<Order> reading_orders(const Column& column) {
	std::vector<Order> out;
	for (const Order order : {Order::DayFirst, Order::MonthFirst, Order::YearFirst}) {
		if (order == Order::YearFirst && column.kind == Kind::FourDigitYear) continue;
		bool every = true;
		for (const auto& value : column.values) every = every && read_short(*value.short_fields, order).has_value();
		if (every) out.push_back(order);
	}
	return out;
}

bool has_orders(Kind kind) { return kind == Kind::ShortYear || kind == Kind::FourDigitYear || kind == Kind::Unreadable; }

// Of each column of a file, the order it is read in: the order on which
// the columns only one order reads agree, where it reads the column, else
// the first that does; nullopt for a column no order reads or not of day,
// month and year.
std::vector<std::optional<Order>> settled_orders(const std::vector<Column>& columns) {
	std::vector<std::vector<Order>> orders;
	std::optional<Order> agreed;
	bool disagree = false;
	for (const auto& column : columns) {
		orders.push_back(has_orders(column.kind) ? reading_orders(column) : std::vector<Order>{});
		if (orders.back().size() != 1) continue;
		if (agreed && *agreed != orders.back().front()) disagree = true;
		agreed = orders.back().front();
	}
	if (disagree) agreed.reset();
	std::vector<std::optional<Order>> out;
	for (const auto& readable : orders) {
		if (readable.empty()) {
			out.emplace_back();
		} else if (agreed && std::find(readable.begin(), readable.end(), *agreed) != readable.end()) {
			out.push_back(agreed);
		} else {
			out.push_back(readable.front());
		}
	}
	return out;
}

std::string shown(const Date& date, const std::string& time, const std::string& type) {
	if (type == "DATE") return iso(date);
	return iso(date) + " " + (time.empty() ? "00:00:00" : time);
}

struct Opened {
	std::string type;
	std::vector<std::string> values;
};

// The file of a column "n" of row numbers and the given columns
// "c0", "c1"..., and each of those columns as opened.
Result<std::vector<Opened>> open_columns(const TempDir& dir, const std::vector<Column>& columns) {
	std::string text = "n";
	for (std::size_t c = 0; c < columns.size(); ++c) text += ",c" + std::to_string(c);
	text += "\n";
	for (std::size_t i = 0; i < columns.front().values.size(); ++i) {
		text += std::to_string(i);
		for (const auto& column : columns) text += "," + column.values[i].text;
		text += "\n";
	}
	write_file(dir / "data.csv", text);
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open((dir / "data.csv").string(), std::nullopt, dir / "storage"));
	std::vector<Opened> out(columns.size());
	for (std::size_t c = 0; c < columns.size(); ++c) {
		const std::string id = "c" + std::to_string(c);
		for (const auto& info : store->info().columns) {
			if (info.id == id) out[c].type = info.data_type;
		}
		out[c].values = testing::rows_as_text(*store, "SELECT CAST(" + id + " AS VARCHAR) FROM mv_data ORDER BY \"" +
		                                                  store->row_id_column() + "\"");
		// Each cell is followed by "|".
		for (auto& value : out[c].values) value.pop_back();
	}
	return out;
}

std::vector<std::string> as_written(const Column& column) {
	std::vector<std::string> out;
	for (const auto& value : column.values) out.push_back(value.text);
	return out;
}

// The reading computed here of a column read in `order` (nullopt: none)
// as the type it opened as; nullopt when it is kept as written.
std::optional<std::vector<std::string>> computed_reading(const Column& column, std::optional<Order> order,
                                                         const std::string& type) {
	std::vector<std::string> out;
	if (column.kind == Kind::Iso) {
		for (const auto& value : column.values) out.push_back(shown(value.date, value.time, type));
		return out;
	}
	if (!has_orders(column.kind) || !order) return std::nullopt;
	for (const auto& value : column.values) out.push_back(shown(*read_short(*value.short_fields, *order), value.time, type));
	return out;
}

struct Tally {
	int typed = 0;
	int kept = 0;
};

// Opens the file of `columns` and checks every column against its
// computed reading.
void expect_read_as_computed(const std::vector<Column>& columns, Tally& tally) {
	TempDir dir;
	auto opened = open_columns(dir, columns);
	ASSERT_TRUE(opened) << opened.error().text();
	const auto orders = settled_orders(columns);
	for (std::size_t c = 0; c < columns.size(); ++c) {
		SCOPED_TRACE("column c" + std::to_string(c));
		const Opened& column = (*opened)[c];
		const auto reading = computed_reading(columns[c], orders[c], column.type);
		if (reading) {
			++tally.typed;
			EXPECT_TRUE(column.type == "DATE" || column.type == "TIMESTAMP") << "read as " << column.type;
			EXPECT_EQ(column.values, *reading) << column.type;
		} else {
			++tally.kept;
			EXPECT_EQ(column.type, "VARCHAR");
			EXPECT_EQ(column.values, as_written(columns[c]));
		}
	}
}

std::string described(const std::vector<Column>& columns) {
	std::string out;
	for (std::size_t c = 0; c < columns.size(); ++c) {
		out += "c" + std::to_string(c) + ":";
		for (const auto& value : columns[c].values) out += " " + value.text + ";";
		out += "\n";
	}
	return out;
}

constexpr std::array kKinds = {Kind::ShortYear, Kind::ShortYear, Kind::FourDigitYear, Kind::Iso,
                               Kind::IsoAndShortYear, Kind::Unreadable};

TEST(CsvDateForms, GeneratedColumnsReadAsTheirOrderRuleSays) {
	std::mt19937 rng(20261217);
	Tally tally;
	for (int file = 0; file < 72; ++file) {
		const Kind kind = kKinds[static_cast<std::size_t>(file) % kKinds.size()];
		const std::vector<Column> columns = {generated_column(rng, kind, 2 + static_cast<int>(rng() % 10))};
		SCOPED_TRACE("file " + std::to_string(file) + ":\n" + described(columns));
		expect_read_as_computed(columns, tally);
	}
	EXPECT_GT(tally.typed, 30);
	EXPECT_GT(tally.kept, 10);
}

// Several columns of dates to a file, of different orders and forms: each
// read by its own, the columns several orders read by the one the others
// agree on.
TEST(CsvDateForms, GeneratedFilesOfSeveralDateColumnsReadEachByItsOwn) {
	std::mt19937 rng(20261218);
	Tally tally;
	int agreeing = 0;
	for (int file = 0; file < 60; ++file) {
		const int rows = 2 + static_cast<int>(rng() % 8);
		std::vector<Column> columns;
		const int count = 2 + static_cast<int>(rng() % 4);
		for (int c = 0; c < count; ++c) columns.push_back(generated_column(rng, kKinds[rng() % kKinds.size()], rows));
		SCOPED_TRACE("file " + std::to_string(file) + ":\n" + described(columns));
		expect_read_as_computed(columns, tally);
		// Columns several orders read that take the others' order, not
		// the one they would take alone.
		const auto orders = settled_orders(columns);
		for (std::size_t c = 0; c < columns.size(); ++c) {
			if (!has_orders(columns[c].kind)) continue;
			const auto alone = reading_orders(columns[c]);
			if (orders[c] && !alone.empty() && alone.front() != *orders[c]) ++agreeing;
		}
	}
	EXPECT_GT(tally.typed, 100);
	EXPECT_GT(tally.kept, 20);
	EXPECT_GT(agreeing, 3);
}

void expect_opens_as(const std::vector<testing::OpenCase>& cases) {
	for (const auto& c : cases) testing::expect_opens_as(c);
}

// A date written in numbers needs `/`, `-` or `.` between its parts, which
// the engine's own reading of a date without a format does not ask.
TEST(CsvDateForms, NumbersBetweenSpacesAreNeverADate) {
	expect_opens_as({
	    {"short", "name,d\nx,1 2 3\ny,4 5 6\n", {"name:VARCHAR", "d:VARCHAR"}, {"x|1 2 3", "y|4 5 6"}},
	    {"a four-digit year last", "name,d\nx,1 2 2003\ny,4 5 2006\n", {"name:VARCHAR", "d:VARCHAR"},
	     {"x|1 2 2003", "y|4 5 2006"}},
	    {"a four-digit year first", "name,d\nx,2003 2 1\ny,2006 5 4\n", {"name:VARCHAR", "d:VARCHAR"},
	     {"x|2003 2 1", "y|2006 5 4"}},
	    {"with a time of day", "d\n2024 01 02 10:00\n2024 01 03 11:00\n", {"d:VARCHAR"},
	     {"2024 01 02 10:00", "2024 01 03 11:00"}},
	});
}

// The engine reads one date format and one timestamp format per read: the
// other columns are read as text and converted after with their own.
TEST(CsvDateForms, EachColumnReadsByItsOwnOrder) {
	expect_opens_as({
	    {"short-year timestamps, day and month first",
	     "dayfirst,monthfirst\n13/01/09 10:00,01/13/09 10:00\n03/02/09 11:30,02/03/09 11:30\n",
	     {"dayfirst:TIMESTAMP", "monthfirst:TIMESTAMP"},
	     {"2009-01-13 10:00:00|2009-01-13 10:00:00", "2009-02-03 11:30:00|2009-02-03 11:30:00"}},
	    {"short-year dates, day and month first", "dayfirst,monthfirst\n13/01/09,01/13/09\n03/02/09,02/03/09\n",
	     {"dayfirst:DATE", "monthfirst:DATE"}, {"2009-01-13|2009-01-13", "2009-02-03|2009-02-03"}},
	    {"four-digit years, day and month first",
	     "dayfirst,monthfirst\n13/01/2009,01/13/2009\n03/02/2009,02/03/2009\n", {"dayfirst:DATE", "monthfirst:DATE"},
	     {"2009-01-13|2009-01-13", "2009-02-03|2009-02-03"}},
	    {"a short-year timestamp beside an ISO one", "a,b\n13/01/09 10:00,2024-01-02 10:00:00\n03/02/09 11:30,2024-01-03 11:00:00\n",
	     {"a:TIMESTAMP", "b:TIMESTAMP"},
	     {"2009-01-13 10:00:00|2024-01-02 10:00:00", "2009-02-03 11:30:00|2024-01-03 11:00:00"}},
	    {"an ISO timestamp beside short years", "a,b\n2009-01-03 10:00:00,03/01/09 10:00\n",
	     {"a:TIMESTAMP", "b:TIMESTAMP"}, {"2009-01-03 10:00:00|2009-01-03 10:00:00"}},
	    {"a four-digit-year timestamp beside an ISO one",
	     "a,b\n13/01/2009 10:00:00,2024-01-02 10:00:00\n03/02/2009 11:30:00,2024-01-03 11:00:00\n",
	     {"a:TIMESTAMP", "b:TIMESTAMP"},
	     {"2009-01-13 10:00:00|2024-01-02 10:00:00", "2009-02-03 11:30:00|2024-01-03 11:00:00"}},
	    {"month-first columns beside a day-first one", "a,b,c\n03/20/60,03/21/61,13/01/60\n03/22/60,04/30/61,14/01/60\n",
	     {"a:DATE", "b:DATE", "c:DATE"}, {"2060-03-20|2061-03-21|2060-01-13", "2060-03-22|2061-04-30|2060-01-14"}},
	    {"ISO dates beside a slashed year first", "a,b\n2024-01-31,2024/02/29\n2024-02-01,2024/03/01\n",
	     {"a:DATE", "b:DATE"}, {"2024-01-31|2024-02-29", "2024-02-01|2024-03-01"}},
	    // A value the column's format does not read keeps it as written.
	    {"a day no order reads", "a,b\n13/01/09 10:00,01/13/09 10:00\n03/02/09 11:30,31/31/09 11:30\n",
	     {"a:TIMESTAMP", "b:VARCHAR"}, {"2009-01-13 10:00:00|01/13/09 10:00", "2009-02-03 11:30:00|31/31/09 11:30"}},
	});
}

// The form spreadsheets export: one- or two-digit day and month, a
// four-digit year, hours and minutes with or without seconds.
TEST(CsvDateForms, FourDigitYearTimestampsOfSpreadsheets) {
	expect_opens_as({
	    {"hours and minutes", "ts,n\n1/1/2014 00:00,1\n8/3/2014 02:53,2\n", {"ts:TIMESTAMP", "n:BIGINT"},
	     {"2014-01-01 00:00:00|1", "2014-03-08 02:53:00|2"}},
	    {"one-digit hours", "ts\n1/1/2014 0:00\n8/3/2014 2:53\n", {"ts:TIMESTAMP"},
	     {"2014-01-01 00:00:00", "2014-03-08 02:53:00"}},
	    {"seconds", "ts\n1/1/2014 00:00:00\n8/3/2014 02:53:07\n", {"ts:TIMESTAMP"},
	     {"2014-01-01 00:00:00", "2014-03-08 02:53:07"}},
	    {"month first", "ts\n1/1/2014 00:00\n12/13/2014 02:53\n", {"ts:TIMESTAMP"},
	     {"2014-01-01 00:00:00", "2014-12-13 02:53:00"}},
	    {"dashes", "ts\n13-1-2014 00:00\n8-3-2014 02:53\n", {"ts:TIMESTAMP"},
	     {"2014-01-13 00:00:00", "2014-03-08 02:53:00"}},
	    {"AM and PM", "ts\n13/1/2014 10:00 PM\n8/3/2014 02:53 AM\n", {"ts:TIMESTAMP"},
	     {"2014-01-13 22:00:00", "2014-03-08 02:53:00"}},
	    {"AM and PM with seconds, month first", "ts\n1/13/2014 10:00:05 PM\n8/3/2014 12:53:00 AM\n", {"ts:TIMESTAMP"},
	     {"2014-01-13 22:00:05", "2014-08-03 00:53:00"}},
	    {"a value no order reads", "ts\n1/1/2014 00:00\n13/13/2014 02:53\n", {"ts:VARCHAR"},
	     {"1/1/2014 00:00", "13/13/2014 02:53"}},
	});
}

// A column that both orders read takes the order the file's other date
// columns decide on; day first only when none decides or they differ.
TEST(CsvDateForms, AColumnBothOrdersReadTakesTheOrderTheOthersDecide) {
	std::string series = "month,first,second\n";
	std::vector<std::string> read;
	for (int year = 58; year <= 115; ++year) {
		const std::string yy = (year % 100 < 10 ? "0" : "") + std::to_string(year % 100);
		series += "03/01/" + yy + ",03/20/60,12/31/99 10:00\n";
		read.push_back((year % 100 < 69 ? "20" : "19") + yy + "-03-01|2060-03-20|1999-12-31 10:00:00");
	}
	expect_opens_as({
	    {"a monthly series beside month-first columns", series, {"month:DATE", "first:DATE", "second:TIMESTAMP"}, read},
	    {"alone", "month\n03/01/58\n03/01/59\n03/01/15\n", {"month:DATE"}, {"2058-01-03", "2059-01-03", "2015-01-03"}},
	    {"beside a day-first column", "month,d\n03/01/58,13/01/60\n03/01/59,14/01/60\n",
	     {"month:DATE", "d:DATE"}, {"2058-01-03|2060-01-13", "2059-01-03|2060-01-14"}},
	    {"the others differ", "month,d,m\n03/01/58,13/01/60,01/13/60\n03/01/59,14/01/60,01/14/60\n",
	     {"month:DATE", "d:DATE", "m:DATE"},
	     {"2058-01-03|2060-01-13|2060-01-13", "2059-01-03|2060-01-14|2060-01-14"}},
	    {"four-digit years beside month-first timestamps", "month,t\n03/01/2015,03/20/15 10:00\n04/01/2015,03/21/15 11:00\n",
	     {"month:DATE", "t:TIMESTAMP"}, {"2015-03-01|2015-03-20 10:00:00", "2015-04-01|2015-03-21 11:00:00"}},
	});
}

// The engine's reader takes one date format per read: an ISO column beside
// one of day, month and year is no timestamp for that, it keeps its own type.
TEST(CsvDateForms, AnIsoDateColumnBesideAShortDayMonthColumnStaysADate) {
	const std::vector<testing::OpenCase> cases = {
	    {"day first", "id,first,second\n0,1/1/2001,2001-01-04\n1,14/1/2001,2001-01-21\n",
	     {"id:BIGINT", "first:DATE", "second:DATE"}, {"0|2001-01-01|2001-01-04", "1|2001-01-14|2001-01-21"}},
	    {"month first", "id,first,second\n0,1/13/2001,2001-01-04\n1,2/1/2001,2001-01-21\n",
	     {"id:BIGINT", "first:DATE", "second:DATE"}, {"0|2001-01-13|2001-01-04", "1|2001-02-01|2001-01-21"}},
	    {"leading zeros", "id,first,second\n0,01/01/2001,2001-01-04\n1,14/01/2001,2001-01-21\n",
	     {"id:BIGINT", "first:DATE", "second:DATE"}, {"0|2001-01-01|2001-01-04", "1|2001-01-14|2001-01-21"}},
	    {"the ISO column first", "id,second,first\n0,2001-01-04,1/1/2001\n1,2001-01-21,14/1/2001\n",
	     {"id:BIGINT", "second:DATE", "first:DATE"}, {"0|2001-01-04|2001-01-01", "1|2001-01-21|2001-01-14"}},
	    {"ISO times of day stay time stamps",
	     "id,first,second\n0,1/1/2001,2001-01-04 10:00:00\n1,14/1/2001,2001-01-21 11:30:00\n",
	     {"id:BIGINT", "first:DATE", "second:TIMESTAMP"},
	     {"0|2001-01-01|2001-01-04 10:00:00", "1|2001-01-14|2001-01-21 11:30:00"}},
	    {"a time of day among ISO dates", "id,first,second\n0,1/1/2001,2001-01-04\n1,14/1/2001,2001-01-21 10:00:00\n",
	     {"id:BIGINT", "first:DATE", "second:TIMESTAMP"},
	     {"0|2001-01-01|2001-01-04 00:00:00", "1|2001-01-14|2001-01-21 10:00:00"}},
	};
	for (const auto& c : cases) testing::expect_plans_read_as(c);
}

} // namespace
} // namespace murvanto::data
