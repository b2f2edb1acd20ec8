#include "data/sources/csv/date_forms.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/long_scan.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

// Dates written in numbers: day, month and year parted by `/`, `-` or `.`,
// with nothing after them or anything after a space or a T (a time of day
// in a form the rules here may not read). A space alone parts no date.
constexpr std::string_view kShortYearDate = "[0-9]{1,2}[-/.][0-9]{1,2}[-/.][0-9]{1,2}([ T].*)?";
constexpr std::string_view kFullYearLast = "[0-9]{1,2}[-/.][0-9]{1,2}[-/.][0-9]{4}([ T].*)?";
constexpr std::string_view kFullYearFirst = "[0-9]{4}[-/.][0-9]{1,2}[-/.][0-9]{1,2}([ T].*)?";
// Numbers parted only by spaces, which the engine's own reading takes for
// a date (1 2 3, 2024 01 02 10:00): never one here.
constexpr std::string_view kSpacedNumbers = "[0-9]+[ \\t]+[0-9]+[ \\t]+[0-9]+([ \\tT].*)?";

// The form of a value, as text that orders the kinds: the kind's letter,
// then for a date the value with each run of digits written 9 ("A9/9/9 9:9",
// "B9/9/9 9:9 p" for 1/2/2014 10:00 PM).
// Of a column, the least form tells whether some value has a short year,
// the greatest whether some value is no date at all or numbers parted by
// spaces; the two are equal when every value has one form.
constexpr char kShortYear = 'A';
constexpr char kYearLast = 'B';
constexpr char kYearFirst = 'C';
constexpr char kOther = 'D';
constexpr char kSpaced = 'E';

std::string matches(const std::string& t, std::string_view pattern) {
	return "regexp_full_match(" + t + ", " + quote_literal(std::string(pattern)) + ")";
}

// The rows that tell whether a text column may hold nothing but dates.
constexpr std::size_t kProbeRows = 2048;

// A form of day, month and year: its kind, the two separators and the
// time of day as a format ("" for none, " %H:%M"...).
struct Form {
	char kind = kOther;
	char first = '/';
	char second = '/';
	std::string time;
};

// The form of a column's values (date_value_form without its letter), nullopt
// for a time of day in no form read here.
std::optional<Form> parse_value_form(char kind, std::string_view form) {
	constexpr std::string_view kSeparators = "-/.";
	if (form.size() < 5 || form[0] != '9' || form[2] != '9' || form[4] != '9' ||
	    kSeparators.find(form[1]) == std::string_view::npos || kSeparators.find(form[3]) == std::string_view::npos) {
		return std::nullopt;
	}
	Form out{kind, form[1], form[3], ""};
	const std::string_view time = form.substr(5);
	if (time.empty()) return out;
	constexpr std::pair<std::string_view, std::string_view> kTimes[] = {
	    {"9:9", "%H:%M"},       {"9:9:9", "%H:%M:%S"},       {"9:9:9.9", "%H:%M:%S.%f"},
	    {"9:9 p", "%I:%M %p"}, {"9:9:9 p", "%I:%M:%S %p"}};
	for (const auto& [written, format] : kTimes) {
		if ((time.front() == ' ' || time.front() == 'T') && time.substr(1) == written) {
			out.time = std::string(1, time.front()) + std::string(format);
			return out;
		}
	}
	return std::nullopt;
}

// The parts of a sniffed format of a two-digit year ("%d/%m/%y %H:%M"):
// its form, whatever follows the date kept as its time.
std::optional<Form> parse_short_year_format(const std::string& format) {
	if (format.size() < 8 || format[0] != '%' || format[3] != '%' || format[6] != '%') return std::nullopt;
	const std::string parts{format[1], format[4], format[7]};
	if (parts != "dmy" && parts != "mdy" && parts != "ymd") return std::nullopt;
	constexpr std::string_view kSeparators = "-/.";
	if (kSeparators.find(format[2]) == std::string_view::npos || kSeparators.find(format[5]) == std::string_view::npos) {
		return std::nullopt;
	}
	return Form{kShortYear, format[2], format[5], format.substr(8)};
}

DateColumn date_column(std::size_t index, const std::string& name, const std::string& type,
                       std::vector<DateReading> readings = {}, bool checked = true) {
	DateColumn column;
	column.index = index;
	column.name = name;
	column.type = type;
	column.readings = std::move(readings);
	column.checked = checked;
	return column;
}

// The readings of a form by order, in the order preferred.
void add_orders(DateColumn& column, const Form& form) {
	const std::string a(1, form.first);
	const std::string b(1, form.second);
	const std::string year = form.kind == kShortYear ? "%y" : "%Y";
	column.readings.push_back("%d" + a + "%m" + b + year + form.time);
	column.orders.push_back(DateOrder::DayFirst);
	column.readings.push_back("%m" + a + "%d" + b + year + form.time);
	column.orders.push_back(DateOrder::MonthFirst);
	if (form.kind == kShortYear) {
		column.readings.push_back("%y" + a + "%m" + b + "%d" + form.time);
		column.orders.push_back(DateOrder::YearFirst);
	}
}

// True when a format reads numbers parted by spaces as a date ("%d %m %Y").
bool spaced_format(const std::string& format) {
	bool numeric_before = false;
	bool spaces_only = false;
	for (std::size_t i = 0; i < format.size(); ++i) {
		if (format[i] == '%' && i + 1 < format.size()) {
			const char part = format[++i];
			const bool numeric = std::string_view("dmyYj").find(part) != std::string_view::npos;
			if (numeric && numeric_before && spaces_only) return true;
			numeric_before = numeric;
			spaces_only = true;
			if (std::string_view("HIMS").find(part) != std::string_view::npos) return false;
		} else if (format[i] != ' ') {
			spaces_only = false;
		}
	}
	return false;
}

bool is_date_type(const std::string& type) { return type == "DATE" || type == "TIMESTAMP"; }

const std::optional<std::string>& format_of(const Dialect& dialect, const std::string& type) {
	return type == "DATE" ? dialect.date_format : dialect.timestamp_format;
}

// A date or time column the scan does not look into keeps the sniffer's
// format, its orders tried where it has a two-digit year.
std::optional<DateColumn> unscanned(std::size_t index, const std::string& name, const std::string& type, const std::string& format) {
	DateColumn column = date_column(index, name, type);
	if (auto form = parse_short_year_format(format)) {
		add_orders(column, *form);
	} else {
		column.readings.push_back(format);
	}
	return column;
}

// The readings of a column of the scan given the least and the greatest
// form of its values; nullopt when it is not read as dates.
std::optional<DateColumn> scanned(std::size_t index, const std::string& name, const std::string& type, const std::optional<std::string>& sniffed,
                                  const std::optional<std::string>& least, const std::optional<std::string>& greatest) {
	const bool text = type == "VARCHAR";
	// Sniffed as dates, as the sniffer read them.
	const auto as_sniffed = [&]() -> std::optional<DateColumn> {
		if (text) return std::nullopt;
		return date_column(index, name, type, {sniffed}, sniffed.has_value());
	};
	if (!least || !greatest || least->empty() || greatest->empty()) return as_sniffed();
	if (greatest->front() == kSpaced) return std::nullopt;
	const bool one_form = *least == *greatest;
	const bool all_dates = greatest->front() <= kYearFirst;
	const char kind = least->front();
	const std::optional<Form> form =
	    one_form ? parse_value_form(kind, std::string_view(*least).substr(1)) : std::nullopt;
	// A date without a time of day is a DATE, whatever type the sniffer gave
	// it: it types a column TIMESTAMP where another column holds the one date
	// format of the read.
	const auto typed_as = [](const Form& f) { return f.time.empty() ? "DATE" : "TIMESTAMP"; };
	if (kind == kShortYear) {
		// Never read as written: in one form by its orders, else as text.
		// Numbers parted by dots with a short year are version numbers as
		// often as dates: such a text column stays text.
		if (!form || (text && form->first == '.')) return std::nullopt;
		DateColumn column = date_column(index, name, typed_as(*form));
		add_orders(column, *form);
		return column;
	}
	if (kind == kYearLast && form) {
		DateColumn column = date_column(index, name, typed_as(*form));
		add_orders(column, *form);
		return column;
	}
	if (kind == kYearFirst && all_dates) {
		// ISO dates and times: as the sniffer read them, or in a text column
		// by the engine's own reading (which takes any of its times of day);
		// in another form, that form's format.
		const bool dashes = least->size() > 4 && (*least)[2] == '-' && (*least)[4] == '-' &&
		                    greatest->size() > 4 && (*greatest)[2] == '-' && (*greatest)[4] == '-';
		const auto least_form = parse_value_form(kind, std::string_view(*least).substr(1));
		const auto greatest_form = parse_value_form(kind, std::string_view(*greatest).substr(1));
		if (dashes && least_form && greatest_form && least_form->time.empty() && greatest_form->time.empty()) {
			// ISO dates alone: DATE, read by the engine's own reading.
			if (!text && type == "DATE") return as_sniffed();
			return date_column(index, name, "DATE", {std::nullopt});
		}
		if (dashes && !text) return as_sniffed();
		if (dashes && least_form && greatest_form) {
			const char* as = greatest_form->time.empty() ? "DATE" : "TIMESTAMP";
			return date_column(index, name, as, {std::nullopt});
		}
		if (!form) return as_sniffed();
		const std::string a(1, form->first);
		const std::string b(1, form->second);
		return date_column(index, name, typed_as(*form), {"%Y" + a + "%m" + b + "%d" + form->time});
	}
	return as_sniffed();
}

std::string conversion(const std::string& name, const std::string& type, const DateReading& reading) {
	const std::string q = quote_identifier(name);
	if (!reading) return "CAST(" + q + " AS " + type + ")";
	const std::string parsed = "strptime(" + q + ", " + quote_literal(*reading) + ")";
	return type == "DATE" ? "CAST(" + parsed + " AS DATE)" : parsed;
}

} // namespace

std::string date_value_form(const std::string& name) {
	const std::string t = "trim(" + quote_identifier(name) + ")";
	// Each run of digits written 9, a closing AM or PM written p.
	const std::string digits =
	    "regexp_replace(regexp_replace(" + t + ", '[0-9]+', '9', 'g'), ' (AM|PM|am|pm)$', ' p')";
	return "CASE WHEN " + t + " IS NULL THEN NULL WHEN " + matches(t, kShortYearDate) + " THEN '" + kShortYear +
	       "' || " + digits + " WHEN " + matches(t, kFullYearLast) + " THEN '" + kYearLast + "' || " + digits +
	       " WHEN " + matches(t, kFullYearFirst) + " THEN '" + kYearFirst + "' || " + digits + " WHEN " +
	       matches(t, kSpacedNumbers) + " THEN '" + kSpaced + "' ELSE '" + kOther + "' END";
}

DateForms DateForms::find(db::Connection& conn, const std::string& path, const Dialect& dialect,
                          std::vector<CsvColumn>& columns) {
	DateForms out;
	std::vector<std::size_t> probe;
	for (std::size_t i = 0; i < columns.size(); ++i) {
		const std::string& type = columns[i].type;
		if (type == "VARCHAR") {
			probe.push_back(i);
			continue;
		}
		if (!is_date_type(type)) continue;
		const auto& format = format_of(dialect, type);
		if (format && spaced_format(*format)) {
			columns[i].type = "VARCHAR";
		} else if (format && format->find("%Y") == std::string::npos) {
			// No year the engine would read as written: no need to look.
			out.columns_.push_back(*unscanned(i, columns[i].name, type, *format));
		} else {
			probe.push_back(i);
		}
	}
	const auto sniffed = [&](std::size_t i) {
		const auto& format = format_of(dialect, columns[i].type);
		return date_column(i, columns[i].name, columns[i].type, {format}, format.has_value());
	};
	const auto by_position = [&] {
		std::sort(out.columns_.begin(), out.columns_.end(),
		          [](const DateColumn& a, const DateColumn& b) { return a.index < b.index; });
		return std::move(out);
	};
	// The forms of the first rows, one short read for all the columns, on
	// a connection of its own: a file the read refuses is refused, as
	// before, by the copy of its rows, with the line it fails on, and the
	// import's transaction goes on.
	std::optional<db::Row> probed;
	if (!probe.empty()) {
		std::vector<CsvColumn> as_text = columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		const std::string first_rows = "(SELECT * FROM " + read_expression(path, dialect, as_text) + " LIMIT " +
		                               std::to_string(kProbeRows) + ")";
		std::vector<std::string> names;
		for (std::size_t i : probe) names.push_back(columns[i].name);
		const std::vector<ColumnAggregate> least_and_greatest = {
		    [](const std::string& name) { return "min(" + date_value_form(name) + ")"; },
		    [](const std::string& name) { return "max(" + date_value_form(name) + ")"; }};
		const TimedStep step("date forms (first rows)");
		if (auto own = conn.sibling()) {
			if (auto forms = column_aggregates(**own, names, least_and_greatest, first_rows)) {
				db::Row row;
				for (auto& column : *forms) {
					for (auto& cell : column) row.push_back(std::move(cell));
				}
				if (row.size() == 2 * probe.size()) probed = std::move(row);
			}
		}
	}
	for (std::size_t k = 0; k < probe.size(); ++k) {
		const std::size_t i = probe[k];
		const std::string type = columns[i].type;
		if (!probed) {
			if (type != "VARCHAR") out.columns_.push_back(sniffed(i));
			continue;
		}
		const auto least = (*probed)[2 * k].as_text();
		const auto greatest = (*probed)[2 * k + 1].as_text();
		auto column = scanned(i, columns[i].name, type, format_of(dialect, type), least, greatest);
		if (!column) {
			// A text column of no dates stays text, a date column of a
			// short year in no form here or of numbers parted by spaces
			// becomes text.
			columns[i].type = "VARCHAR";
			continue;
		}
		column->formed = true;
		column->least = least;
		column->greatest = greatest;
		column->sniffed_type = type;
		if (type != "VARCHAR") {
			column->sniffed = format_of(dialect, type);
			const bool among = column->checked && std::find(column->readings.begin(), column->readings.end(),
			                                                column->sniffed) != column->readings.end();
			column->sniffed_checked = column->sniffed.has_value() && !among;
		}
		columns[i].type = column->type;
		out.columns_.push_back(std::move(*column));
	}
	// A name for the scan's columns of forms that no column of the file
	// has (the engine compares names without regard to case).
	out.form_prefix_ = "mv_form_";
	const auto taken = [&](const std::string& prefix) {
		return std::any_of(columns.begin(), columns.end(), [&](const CsvColumn& column) {
			return column.name.size() >= prefix.size() &&
			       std::equal(prefix.begin(), prefix.end(), column.name.begin(), [](char a, char b) {
				       return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
			       });
		});
	};
	while (taken(out.form_prefix_)) out.form_prefix_.insert(0, "_");
	return by_position();
}

std::vector<std::string> DateForms::checks() const {
	std::vector<std::string> items;
	for (const auto& question : check_questions()) items.push_back(question.aggregate(question.column));
	return items;
}

std::vector<ColumnQuestion> DateForms::check_questions() const {
	std::vector<ColumnQuestion> questions;
	const auto unread_by = [](const std::string& type, const DateReading& reading) -> ColumnAggregate {
		return [type, reading](const std::string& name) {
			const std::string q = quote_identifier(name);
			const std::string read = reading ? "try_strptime(" + q + ", " + quote_literal(*reading) + ")"
			                                 : "TRY_CAST(" + q + " AS " + type + ")";
			return any_row(q + " IS NOT NULL AND " + read + " IS NULL");
		};
	};
	for (const DateColumn& column : columns_) {
		if (column.checked) {
			for (const DateReading& reading : column.readings) questions.push_back({column.name, unread_by(column.type, reading)});
		}
		if (column.formed) {
			const std::string forms = form_prefix_ + std::to_string(column.index);
			questions.push_back({forms, [](const std::string& name) { return "min(" + quote_identifier(name) + ")"; }});
			questions.push_back({forms, [](const std::string& name) { return "max(" + quote_identifier(name) + ")"; }});
		}
		if (column.sniffed_checked) questions.push_back({column.name, unread_by(column.sniffed_type, column.sniffed)});
	}
	return questions;
}

std::string DateForms::scan_source(const std::string& read) const {
	std::string forms;
	for (const DateColumn& column : columns_) {
		if (!column.formed) continue;
		forms += ", " + date_value_form(column.name) + " AS " + quote_identifier(form_prefix_ + std::to_string(column.index));
	}
	if (forms.empty()) return read;
	return "(SELECT *" + forms + " FROM " + read + ")";
}

void DateForms::settle(const db::Row& flags, std::size_t first, std::vector<CsvColumn>& columns) {
	if (flags.size() <= first && !columns_.empty()) {
		// Unread: the sniffer's types, for the copy to refuse the file.
		for (DateColumn& column : columns_) {
			if (column.formed) {
				columns[column.index].type = column.sniffed_type;
				if (column.sniffed_type != "VARCHAR") column.settled = column.sniffed;
			} else {
				column.settled = column.readings.front();
			}
		}
		return;
	}
	// Per column, the readings that read every value; a column whose file
	// holds other forms than its first rows is settled at once.
	std::vector<std::vector<bool>> reads(columns_.size());
	std::vector<bool> fixed(columns_.size(), false);
	std::size_t k = first;
	const auto unread_flag = [&] { return k >= flags.size() || flags[k++].as_bool().value_or(true); };
	for (std::size_t c = 0; c < columns_.size(); ++c) {
		DateColumn& column = columns_[c];
		for (std::size_t r = 0; r < column.readings.size(); ++r) reads[c].push_back(!(column.checked && unread_flag()));
		if (!column.formed) continue;
		const auto least = k < flags.size() ? flags[k++].as_text() : std::nullopt;
		const auto greatest = k < flags.size() ? flags[k++].as_text() : std::nullopt;
		const bool sniffed_read = column.sniffed_checked ? !unread_flag() : true;
		if (least == column.least && greatest == column.greatest) continue;
		fixed[c] = true;
		forms_changed_ = true;
		// Read by the sniffer's format where the file's forms make that the
		// reading; another form would need a read of its own: as written.
		auto again = scanned(column.index, column.name, column.sniffed_type, column.sniffed, least, greatest);
		bool by_sniffed = again && column.sniffed_type != "VARCHAR" && again->readings.size() == 1 &&
		                  again->readings.front() == column.sniffed && again->orders.empty();
		if (by_sniffed && column.sniffed && !column.sniffed_checked) {
			const auto at = std::find(column.readings.begin(), column.readings.end(), column.sniffed);
			by_sniffed = at != column.readings.end() && reads[c][static_cast<std::size_t>(at - column.readings.begin())];
		} else if (by_sniffed && column.sniffed) {
			by_sniffed = sniffed_read;
		}
		if (by_sniffed) {
			column.type = column.sniffed_type;
			column.settled = column.sniffed;
			columns[column.index].type = column.type;
		} else {
			columns[column.index].type = "VARCHAR";
		}
	}
	// The order on which the columns that only one order reads agree.
	std::vector<DateOrder> decided;
	for (std::size_t c = 0; c < columns_.size(); ++c) {
		if (fixed[c] || columns_[c].orders.empty() || std::count(reads[c].begin(), reads[c].end(), true) != 1) continue;
		decided.push_back(columns_[c].orders[static_cast<std::size_t>(
		    std::find(reads[c].begin(), reads[c].end(), true) - reads[c].begin())]);
	}
	const bool agree = !decided.empty() && std::all_of(decided.begin(), decided.end(),
	                                                   [&](DateOrder order) { return order == decided.front(); });
	for (std::size_t c = 0; c < columns_.size(); ++c) {
		DateColumn& column = columns_[c];
		if (fixed[c]) continue;
		std::optional<std::size_t> chosen;
		for (std::size_t r = 0; r < column.orders.size() && agree && !chosen; ++r) {
			if (reads[c][r] && column.orders[r] == decided.front()) chosen = r;
		}
		for (std::size_t r = 0; r < column.readings.size() && !chosen; ++r) {
			if (reads[c][r]) chosen = r;
		}
		if (chosen) {
			column.settled = column.readings[*chosen];
			columns[column.index].type = column.type;
		} else {
			columns[column.index].type = "VARCHAR";
		}
	}
}

std::string DateForms::source(const std::string& path, Dialect& dialect, const std::vector<CsvColumn>& columns) const {
	std::vector<CsvColumn> read = columns;
	std::vector<std::string> converted;
	// The readings of a type's columns, each with the number of them, in
	// the order of their first column.
	const auto readings_of = [&](const std::string& type) {
		std::vector<std::pair<DateReading, std::size_t>> used;
		for (const DateColumn& column : columns_) {
			if (!column.settled || columns[column.index].type != type) continue;
			auto at = std::find_if(used.begin(), used.end(), [&](const auto& u) { return u.first == *column.settled; });
			if (at == used.end()) {
				used.emplace_back(*column.settled, 1);
			} else {
				++at->second;
			}
		}
		return used;
	};
	// The reading of most columns, of the first of them on a tie: not the
	// sniffer's own, which a sample may give otherwise than the whole file.
	const auto most_used = [](const std::vector<std::pair<DateReading, std::size_t>>& used) {
		return std::max_element(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
		    ->first;
	};
	const auto has_type = [&](const std::string& type) {
		return std::any_of(columns.begin(), columns.end(), [&](const CsvColumn& c) { return c.type == type; });
	};
	const auto dates = readings_of("DATE");
	const auto stamps = readings_of("TIMESTAMP");
	// A format no column is read by is not told to the read, so that a plan
	// does not rest on a format the sniffer gave a column read otherwise.
	if (!dates.empty()) {
		dialect.date_format = most_used(dates);
	} else if (!has_type("DATE")) {
		dialect.date_format.reset();
	}
	if (!stamps.empty()) {
		dialect.timestamp_format = most_used(stamps);
	} else if (!has_type("TIMESTAMP")) {
		dialect.timestamp_format.reset();
	}
	// The other columns of dates are read as text and converted in the same
	// statement (the engine's strptime over the text costs the copy less
	// than reading such a column by the free timestamp format and casting).
	for (const std::string type : {"DATE", "TIMESTAMP"}) {
		const DateReading& format = type == "DATE" ? dialect.date_format : dialect.timestamp_format;
		for (const DateColumn& column : columns_) {
			if (!column.settled || columns[column.index].type != type || *column.settled == format) continue;
			const std::string q = quote_identifier(columns[column.index].name);
			read[column.index].type = "VARCHAR";
			converted.push_back(conversion(columns[column.index].name, type, *column.settled) + " AS " + q);
		}
	}
	const std::string expression = read_expression(path, dialect, read);
	if (converted.empty()) return expression;
	std::string replaced;
	for (const auto& item : converted) replaced += (replaced.empty() ? "" : ", ") + item;
	return "(SELECT * REPLACE (" + replaced + ") FROM " + expression + ")";
}

bool DateForms::leave_sniffed_readings() {
	for (DateColumn& column : columns_) {
		if (!column.formed) return false;
		const bool as_sniffed = column.orders.empty() && column.type == column.sniffed_type &&
		                        column.readings.size() == 1 && column.readings.front() == column.sniffed;
		if (as_sniffed) {
			column.checked = false;
			column.formed = false;
			column.sniffed_checked = false;
			continue;
		}
		if (!column.least || column.least != column.greatest) return false;
	}
	return true;
}

bool DateForms::reads_by_forms(std::size_t index) const {
	// The columns are kept in the order of their places (find), one at most
	// per place: asked of every column, a search keeps the asking linear.
	const auto at = std::lower_bound(columns_.begin(), columns_.end(), index,
	                                 [](const DateColumn& column, std::size_t place) { return column.index < place; });
	return at != columns_.end() && at->index == index && at->formed;
}

std::optional<std::vector<DateFormAsk>> DateForms::hand_asks() const {
	std::vector<DateFormAsk> asks;
	for (const DateColumn& column : columns_) {
		if (!column.formed) continue;
		if (!column.least || column.least != column.greatest) return std::nullopt;
		DateFormAsk ask;
		ask.index = column.index;
		ask.form = *column.least;
		if (column.checked) {
			for (const DateReading& reading : column.readings) ask.readings.emplace_back(reading, column.type == "TIMESTAMP");
		}
		if (column.sniffed_checked) ask.readings.emplace_back(column.sniffed, column.sniffed_type == "TIMESTAMP");
		asks.push_back(std::move(ask));
	}
	return asks;
}

db::Row DateForms::hand_flags(const std::vector<std::vector<bool>>& unread) const {
	// In the order of checks(); a column not formed asks nothing of the read
	// by hand (and, unchecked, nothing of the scan).
	db::Row row;
	std::size_t k = 0;
	for (const DateColumn& column : columns_) {
		if (!column.formed) {
			if (column.checked) {
				for (std::size_t r = 0; r < column.readings.size(); ++r) row.emplace_back(true);
			}
			continue;
		}
		const std::vector<bool>& flags = k < unread.size() ? unread[k] : std::vector<bool>{};
		++k;
		std::size_t r = 0;
		const auto next = [&] { return r < flags.size() ? flags[r++] : true; };
		if (column.checked) {
			for (std::size_t i = 0; i < column.readings.size(); ++i) row.emplace_back(next());
		}
		// The read by hand found every value in the first rows' one form.
		for (const auto* form : {&column.least, &column.greatest}) {
			db::Value value;
			if (*form) value = db::Value(**form);
			row.push_back(std::move(value));
		}
		if (column.sniffed_checked) row.emplace_back(next());
	}
	return row;
}

bool dates_need_whole_file(const Dialect& dialect) {
	for (const auto* format : {&dialect.date_format, &dialect.timestamp_format}) {
		if (*format && (spaced_format(**format) || (*format)->starts_with("%y"))) return true;
	}
	return false;
}

} // namespace murvanto::data::csv
