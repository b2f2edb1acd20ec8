// Generated columns of dates and times in many forms (two- and four-digit
// years in every order, ISO, a time of day in each form, mixed forms and
// values no order reads), each opened as a user would open it and checked
// against the reading computed here: a two-digit year is read in the first
// of day first, month first and year first that reads every value of the
// column, or the column is kept as written; no date is ever read in the
// years 0-99.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <random>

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

Column generated_column(std::mt19937& rng, Kind kind) {
	const TimeForm& form = kTimeForms[rng() % kTimeForms.size()];
	Column column{kind, {}};
	const int rows = 2 + static_cast<int>(rng() % 10);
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
		column.values.insert(column.values.begin() + static_cast<std::ptrdiff_t>(rng() % column.values.size()), bad);
	}
	return column;
}

// The dates a column of two-digit years reads as, by the first order that
// reads every value; nullopt when none does.
std::optional<std::vector<Date>> settled_dates(const Column& column) {
	for (const Order order : {Order::DayFirst, Order::MonthFirst, Order::YearFirst}) {
		std::vector<Date> dates;
		for (const auto& value : column.values) {
			auto date = read_short(*value.short_fields, order);
			if (!date) break;
			dates.push_back(*date);
		}
		if (dates.size() == column.values.size()) return dates;
	}
	return std::nullopt;
}

std::string shown(const Date& date, const std::string& time, const std::string& type) {
	if (type == "DATE") return iso(date);
	return iso(date) + " " + (time.empty() ? "00:00:00" : time);
}

struct Opened {
	std::string type;
	std::vector<std::string> values;
};

Result<Opened> open_column(const TempDir& dir, const Column& column) {
	std::string text = "n,v\n";
	for (std::size_t i = 0; i < column.values.size(); ++i) text += std::to_string(i) + "," + column.values[i].text + "\n";
	write_file(dir / "data.csv", text);
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open((dir / "data.csv").string(), std::nullopt, dir / "storage"));
	Opened out;
	for (const auto& info : store->info().columns) {
		if (info.id == "v") out.type = info.data_type;
	}
	out.values = testing::rows_as_text(*store, "SELECT CAST(v AS VARCHAR) FROM mv_data ORDER BY \"" +
	                                               store->row_id_column() + "\"");
	// Each cell is followed by "|".
	for (auto& value : out.values) value.pop_back();
	return out;
}

std::vector<std::string> as_written(const Column& column) {
	std::vector<std::string> out;
	for (const auto& value : column.values) out.push_back(value.text);
	return out;
}

TEST(CsvDateForms, GeneratedColumnsReadAsTheirOrderRuleSays) {
	std::mt19937 rng(20261217);
	constexpr std::array kKinds = {Kind::ShortYear, Kind::ShortYear, Kind::FourDigitYear, Kind::Iso,
	                               Kind::IsoAndShortYear, Kind::Unreadable};
	int typed = 0;
	int kept = 0;
	for (int file = 0; file < 72; ++file) {
		const Kind kind = kKinds[static_cast<std::size_t>(file) % kKinds.size()];
		const Column column = generated_column(rng, kind);
		std::string shown_text;
		for (const auto& value : column.values) shown_text += value.text + "; ";
		SCOPED_TRACE("file " + std::to_string(file) + ": " + shown_text);
		TempDir dir;
		auto opened = open_column(dir, column);
		ASSERT_TRUE(opened) << opened.error().text();
		const bool is_typed = opened->type == "DATE" || opened->type == "TIMESTAMP";
		// The reading computed here, when the column is read as dates.
		std::optional<std::vector<std::string>> reading;
		bool must_be_typed = false;
		switch (kind) {
		case Kind::ShortYear:
		case Kind::Unreadable:
			if (auto dates = settled_dates(column)) {
				reading.emplace();
				for (std::size_t i = 0; i < dates->size(); ++i) {
					reading->push_back(shown((*dates)[i], column.values[i].time, opened->type));
				}
				must_be_typed = true;
			}
			break;
		case Kind::FourDigitYear:
			// Day first, as for two digits, unless only month first reads
			// them; the sniffer may keep them as written (some times of day
			// after a four-digit year it does not try).
			if (auto dates = settled_dates(column)) {
				reading.emplace();
				for (std::size_t i = 0; i < dates->size(); ++i) {
					reading->push_back(shown((*dates)[i], column.values[i].time, opened->type));
				}
			}
			break;
		case Kind::Iso:
			reading.emplace();
			for (const auto& value : column.values) reading->push_back(shown(value.date, value.time, opened->type));
			must_be_typed = true;
			break;
		case Kind::IsoAndShortYear: break;
		}
		if (is_typed) {
			++typed;
			ASSERT_TRUE(reading.has_value()) << "read as " << opened->type;
			EXPECT_EQ(opened->values, *reading) << opened->type;
		} else {
			++kept;
			EXPECT_FALSE(must_be_typed) << "read as " << opened->type;
			EXPECT_EQ(opened->type, "VARCHAR");
			EXPECT_EQ(opened->values, as_written(column));
		}
	}
	EXPECT_GT(typed, 30);
	EXPECT_GT(kept, 10);
}

} // namespace
} // namespace murvanto::data
