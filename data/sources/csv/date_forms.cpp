#include "data/sources/csv/date_forms.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "data/sources/csv/csv_scan.hpp"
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
// then for a date the value with each run of digits written 9 ("A9/9/9 9:9").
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

std::string value_form(const std::string& name) {
	const std::string t = "trim(" + quote_identifier(name) + ")";
	const std::string digits = "regexp_replace(" + t + ", '[0-9]+', '9', 'g')";
	return "CASE WHEN " + t + " IS NULL THEN NULL WHEN " + matches(t, kShortYearDate) + " THEN '" + kShortYear +
	       "' || " + digits + " WHEN " + matches(t, kFullYearLast) + " THEN '" + kYearLast + "' || " + digits +
	       " WHEN " + matches(t, kFullYearFirst) + " THEN '" + kYearFirst + "' || " + digits + " WHEN " +
	       matches(t, kSpacedNumbers) + " THEN '" + kSpaced + "' ELSE '" + kOther + "' END";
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

// The form of a column's values (value_form without its letter), nullopt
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
	    {"9:9", "%H:%M"}, {"9:9:9", "%H:%M:%S"}, {"9:9:9.9", "%H:%M:%S.%f"}};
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
	DateColumn column{index, name, type, {}, {}, true, std::nullopt};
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
		return DateColumn{index, name, type, {sniffed}, {}, sniffed.has_value(), std::nullopt};
	};
	if (!least || !greatest || least->empty() || greatest->empty()) return as_sniffed();
	if (greatest->front() == kSpaced) return std::nullopt;
	const bool one_form = *least == *greatest;
	const bool all_dates = greatest->front() <= kYearFirst;
	const char kind = least->front();
	const std::optional<Form> form =
	    one_form ? parse_value_form(kind, std::string_view(*least).substr(1)) : std::nullopt;
	const auto typed_as = [&](const Form& f) { return text ? (f.time.empty() ? "DATE" : "TIMESTAMP") : type; };
	if (kind == kShortYear) {
		// Never read as written: in one form by its orders, else as text.
		// Numbers parted by dots with a short year are version numbers as
		// often as dates: such a text column stays text.
		if (!form || (text && form->first == '.')) return std::nullopt;
		DateColumn column{index, name, typed_as(*form), {}, {}, true, std::nullopt};
		add_orders(column, *form);
		return column;
	}
	if (kind == kYearLast && form) {
		DateColumn column{index, name, typed_as(*form), {}, {}, true, std::nullopt};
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
		if (dashes && !text) return as_sniffed();
		if (dashes && least_form && greatest_form) {
			const char* as = greatest_form->time.empty() ? "DATE" : "TIMESTAMP";
			return DateColumn{index, name, as, {std::nullopt}, {}, true, std::nullopt};
		}
		if (!form) return as_sniffed();
		const std::string a(1, form->first);
		const std::string b(1, form->second);
		return DateColumn{index, name, typed_as(*form), {"%Y" + a + "%m" + b + "%d" + form->time}, {}, true, std::nullopt};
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

DateForms DateForms::find(db::Connection& conn, const std::string& path, const Dialect& dialect,
                          std::vector<CsvColumn>& columns) {
	DateForms out;
	std::vector<std::size_t> scan;
	for (std::size_t i = 0; i < columns.size(); ++i) {
		const std::string& type = columns[i].type;
		if (!is_date_type(type)) continue;
		const auto& format = format_of(dialect, type);
		if (format && spaced_format(*format)) {
			columns[i].type = "VARCHAR";
		} else if (format && format->find("%Y") == std::string::npos) {
			// No year the engine would read as written: no need to look.
			out.columns_.push_back(*unscanned(i, columns[i].name, type, *format));
		} else {
			scan.push_back(i);
		}
	}
	// On a connection of its own: a file the read refuses is refused, as
	// before, by the copy of its rows, with the line it fails on, and the
	// import's transaction goes on.
	auto own = conn.sibling();
	const auto keep_sniffed = [&] {
		for (std::size_t i : scan) {
			const auto& format = format_of(dialect, columns[i].type);
			out.columns_.push_back(DateColumn{i, columns[i].name, columns[i].type, {format}, {}, format.has_value(), std::nullopt});
		}
	};
	const auto by_position = [&] {
		std::sort(out.columns_.begin(), out.columns_.end(),
		          [](const DateColumn& a, const DateColumn& b) { return a.index < b.index; });
		return std::move(out);
	};
	if (!own) {
		keep_sniffed();
		return by_position();
	}
	std::vector<CsvColumn> as_text = columns;
	for (auto& column : as_text) column.type = "VARCHAR";
	const std::string source = read_expression(path, dialect, as_text);
	// Text columns are searched through the file only where their first
	// rows hold such dates and nothing else: one short read for all of them.
	{
		std::vector<std::size_t> texts;
		std::vector<std::string> probes;
		for (std::size_t i = 0; i < columns.size(); ++i) {
			if (columns[i].type != "VARCHAR") continue;
			texts.push_back(i);
			probes.push_back("max(" + value_form(columns[i].name) + ")");
		}
		if (!texts.empty()) {
			const std::string first_rows = "(SELECT * FROM " + source + " LIMIT " + std::to_string(kProbeRows) + ")";
			const auto probed = aggregate_row(**own, probes, first_rows);
			if (probed) {
				for (std::size_t k = 0; k < texts.size(); ++k) {
					const auto greatest = (*probed)[k].as_text();
					if (greatest && !greatest->empty() && greatest->front() <= kYearFirst) scan.push_back(texts[k]);
				}
			}
		}
	}
	if (scan.empty()) return by_position();
	std::sort(scan.begin(), scan.end());
	std::vector<std::string> items;
	for (std::size_t i : scan) {
		const std::string form = value_form(columns[i].name);
		items.push_back("min(" + form + ")");
		items.push_back("max(" + form + ")");
	}
	const auto found = aggregate_row(**own, items, source);
	if (!found || found->size() != 2 * scan.size()) {
		// Unread here, the copy refuses the file or reads the sniffer's types.
		std::erase_if(scan, [&](std::size_t i) { return columns[i].type == "VARCHAR"; });
		keep_sniffed();
		return by_position();
	}
	for (std::size_t k = 0; k < scan.size(); ++k) {
		const std::size_t i = scan[k];
		auto column = scanned(i, columns[i].name, columns[i].type, format_of(dialect, columns[i].type), (*found)[2 * k].as_text(),
		                      (*found)[2 * k + 1].as_text());
		if (!column) {
			columns[i].type = "VARCHAR";
			continue;
		}
		columns[i].type = column->type;
		out.columns_.push_back(std::move(*column));
	}
	return by_position();
}

std::vector<std::string> DateForms::checks() const {
	std::vector<std::string> items;
	for (const DateColumn& column : columns_) {
		if (!column.checked) continue;
		const std::string q = quote_identifier(column.name);
		for (const DateReading& reading : column.readings) {
			const std::string read = reading ? "try_strptime(" + q + ", " + quote_literal(*reading) + ")"
			                                 : "TRY_CAST(" + q + " AS " + column.type + ")";
			items.push_back(any_row(q + " IS NOT NULL AND " + read + " IS NULL"));
		}
	}
	return items;
}

void DateForms::settle(const db::Row& flags, std::size_t first, std::vector<CsvColumn>& columns) {
	// Per column, the readings that read every value.
	std::vector<std::vector<bool>> reads(columns_.size());
	std::size_t k = first;
	for (std::size_t c = 0; c < columns_.size(); ++c) {
		const DateColumn& column = columns_[c];
		for (std::size_t r = 0; r < column.readings.size(); ++r) {
			const bool unread = column.checked && (k >= flags.size() || flags[k++].as_bool().value_or(true));
			reads[c].push_back(!unread);
		}
	}
	// The order on which the columns that only one order reads agree.
	std::optional<DateOrder> agreed;
	bool disagree = false;
	for (std::size_t c = 0; c < columns_.size(); ++c) {
		if (columns_[c].orders.empty() || std::count(reads[c].begin(), reads[c].end(), true) != 1) continue;
		const DateOrder order = columns_[c].orders[static_cast<std::size_t>(
		    std::find(reads[c].begin(), reads[c].end(), true) - reads[c].begin())];
		if (agreed && *agreed != order) disagree = true;
		agreed = order;
	}
	if (disagree) agreed.reset();
	for (std::size_t c = 0; c < columns_.size(); ++c) {
		DateColumn& column = columns_[c];
		std::optional<std::size_t> chosen;
		for (std::size_t r = 0; r < column.readings.size() && !chosen; ++r) {
			if (reads[c][r] && !column.orders.empty() && agreed && column.orders[r] == *agreed) chosen = r;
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
	for (const std::string type : {"DATE", "TIMESTAMP"}) {
		std::optional<std::string>& format = type == "DATE" ? dialect.date_format : dialect.timestamp_format;
		// The readings of the type's columns, each with the number of them.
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
		if (used.empty()) continue;
		const bool sniffed_used =
		    std::any_of(used.begin(), used.end(), [&](const auto& u) { return u.first == format; });
		if (!sniffed_used) {
			format = std::max_element(used.begin(), used.end(), [](const auto& a, const auto& b) {
				         return a.second < b.second;
			         })->first;
		}
		for (const DateColumn& column : columns_) {
			if (!column.settled || columns[column.index].type != type || *column.settled == format) continue;
			read[column.index].type = "VARCHAR";
			converted.push_back(conversion(columns[column.index].name, type, *column.settled) + " AS " +
			                    quote_identifier(columns[column.index].name));
		}
	}
	const std::string expression = read_expression(path, dialect, read);
	if (converted.empty()) return expression;
	std::string replaced;
	for (const auto& item : converted) replaced += (replaced.empty() ? "" : ", ") + item;
	return "(SELECT * REPLACE (" + replaced + ") FROM " + expression + ")";
}

bool dates_need_whole_file(const Dialect& dialect) {
	std::optional<DateOrder> seen;
	for (const auto* format : {&dialect.date_format, &dialect.timestamp_format}) {
		if (!*format) continue;
		if (spaced_format(**format)) return true;
		const std::string& f = **format;
		if (f.starts_with("%y")) return true;
		std::optional<DateOrder> order;
		if (f.starts_with("%d")) order = DateOrder::DayFirst;
		if (f.starts_with("%m")) order = DateOrder::MonthFirst;
		if (!order) continue;
		if (seen && *seen != *order) return true;
		seen = order;
	}
	return false;
}

} // namespace murvanto::data::csv
