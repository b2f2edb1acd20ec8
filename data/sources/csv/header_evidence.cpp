#include "data/sources/csv/header_evidence.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace murvanto::data::csv {
namespace {

using View = std::string_view;

View trimmed(View v) {
	while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
	while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
	return v;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`, between `least` and `most` of them; the position after,
// or npos.
std::size_t digits(View v, std::size_t at, std::size_t least, std::size_t most) {
	std::size_t end = at;
	while (end < v.size() && end - at < most && digit(v[end])) ++end;
	return end - at >= least ? end : View::npos;
}

bool number_form(View v) {
	std::size_t i = 0;
	if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
	const std::size_t whole = i;
	while (i < v.size() && digit(v[i])) ++i;
	bool any = i > whole;
	if (i < v.size() && v[i] == '.') {
		const std::size_t fraction = ++i;
		while (i < v.size() && digit(v[i])) ++i;
		any = any || i > fraction;
	}
	if (!any) return false;
	if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
		++i;
		if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
		const std::size_t exponent = i;
		while (i < v.size() && digit(v[i])) ++i;
		if (i == exponent) return false;
	}
	return i == v.size();
}

// A calendar date: year first (2020-01-31, 2020/1/31), or last (31/1/2020,
// 1-31-20, 31.01.2020), with a time after it or not.
bool date_form(View v) {
	const std::size_t space = v.find_first_of(" T");
	View day = space == View::npos ? v : v.substr(0, space);
	if (space != View::npos) {
		const View time = v.substr(space + 1);
		const std::size_t hours = digits(time, 0, 1, 2);
		if (hours == View::npos || hours >= time.size() || time[hours] != ':') return false;
	}
	const auto separated = [&](std::size_t first_least, std::size_t first_most, std::size_t last_least,
	                           std::size_t last_most) {
		const std::size_t a = digits(day, 0, first_least, first_most);
		if (a == View::npos || a >= day.size()) return false;
		const char separator = day[a];
		if (separator != '-' && separator != '/' && separator != '.') return false;
		const std::size_t b = digits(day, a + 1, 1, 2);
		if (b == View::npos || b >= day.size() || day[b] != separator) return false;
		const std::size_t c = digits(day, b + 1, last_least, last_most);
		return c == day.size();
	};
	return separated(4, 4, 1, 2) || separated(1, 2, 2, 4);
}

std::string lower(View v) {
	std::string out(v);
	for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return out;
}

bool boolean_form(const std::string& lowered) {
	return lowered == "true" || lowered == "false" || lowered == "yes" || lowered == "no";
}

// How statistics offices, R and spreadsheets write a value that is missing.
bool missing_marker(const std::string& lowered) {
	static constexpr std::array<View, 14> kMarkers = {"na",  "n/a", "#n/a", "nan", "null", "none", "nil",
	                                                  "-",   "--",  ".",    "..",  "...",  "?",    ":"};
	return std::find(kMarkers.begin(), kMarkers.end(), View(lowered)) != kMarkers.end();
}

std::size_t index_of(ValueKind kind) { return static_cast<std::size_t>(kind); }

// Text that begins with a number after a sign or mark ("12\" long", "#89",
// "<5", "(3)"): a value written loosely, not a name.
bool number_like(View v) {
	std::size_t i = 0;
	while (i < v.size() && std::string_view("#<>~$+-=(").find(v[i]) != std::string_view::npos) ++i;
	return i < v.size() && digit(v[i]);
}

} // namespace

bool missing_value(View value) {
	const View v = trimmed(value);
	return !v.empty() && !number_form(v) && missing_marker(lower(v));
}

ValueKind value_kind(View value) {
	const View v = trimmed(value);
	if (v.empty()) return ValueKind::Empty;
	if (number_form(v)) return ValueKind::Number;
	if (date_form(v)) return ValueKind::Date;
	const std::string lowered = lower(v);
	if (boolean_form(lowered)) return ValueKind::Boolean;
	if (missing_marker(lowered)) return ValueKind::Empty;
	return ValueKind::Text;
}

bool year_form(View value) {
	const View v = trimmed(value);
	if (v.size() != 4 || !digit(v[0]) || !digit(v[1]) || !digit(v[2]) || !digit(v[3])) return false;
	const int year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
	return year >= 1800 && year <= 2099;
}

void ColumnKinds::count(const Record& record, int sign) {
	if (record.fields.size() > counts_.size()) counts_.resize(record.fields.size());
	for (std::size_t column = 0; column < record.fields.size(); ++column) {
		const ValueKind kind = value_kind(record.fields[column]);
		Counts& counts = counts_[column];
		counts.kinds[index_of(kind)] += sign;
		if (kind == ValueKind::Number && year_form(record.fields[column])) counts.years += sign;
	}
}

std::optional<ValueKind> ColumnKinds::typed(std::size_t column) const {
	if (column >= counts_.size()) return std::nullopt;
	const Counts& counts = counts_[column];
	std::int64_t filled = 0;
	for (std::size_t k = index_of(ValueKind::Number); k <= index_of(ValueKind::Text); ++k) filled += counts.kinds[k];
	if (filled <= 0) return std::nullopt;
	for (const ValueKind kind : {ValueKind::Number, ValueKind::Date, ValueKind::Boolean}) {
		if (counts.kinds[index_of(kind)] * 3 >= filled * 2) return kind;
	}
	return std::nullopt;
}

bool ColumnKinds::few_years(std::size_t column) const {
	if (column >= counts_.size()) return true;
	const Counts& counts = counts_[column];
	return counts.years * 2 < counts.kinds[index_of(ValueKind::Number)];
}

bool ColumnKinds::text(std::size_t column) const {
	if (column >= counts_.size()) return false;
	const Counts& counts = counts_[column];
	std::int64_t filled = 0;
	for (std::size_t k = index_of(ValueKind::Number); k <= index_of(ValueKind::Text); ++k) filled += counts.kinds[k];
	return filled > 0 && counts.kinds[index_of(ValueKind::Text)] * 3 >= filled * 2;
}


namespace {

// Two years or more, each after the one before it by at most ten, as the
// line holds them: the header of a series.
bool years_in_sequence(const Record& line) {
	std::vector<int> found;
	for (const auto& field : line.fields) {
		if (year_form(field)) found.push_back(std::stoi(std::string(trimmed(field))));
	}
	if (found.size() < 2) return false;
	const bool rising = found[1] > found[0];
	for (std::size_t i = 1; i < found.size(); ++i) {
		const int step = rising ? found[i] - found[i - 1] : found[i - 1] - found[i];
		if (step < 1 || step > 10) return false;
	}
	return true;
}

} // namespace

LineReading read_against(const Record& line, std::size_t offset, const ColumnKinds& below) {
	LineReading out;
	const bool series = years_in_sequence(line);
	// Years of a series over numbers, counted apart: they name their columns
	// where no value other than a year of the series stands among them; a
	// row of numbers may hold years in sequence by chance.
	std::size_t years = 0, others = 0;
	for (std::size_t field = 0; field < line.fields.size(); ++field) {
		const std::size_t column = field + offset;
		const std::optional<ValueKind> type = below.typed(column);
		const ValueKind kind = value_kind(line.fields[field]);
		// A missing value is a row's, never a name.
		if (type && missing_value(line.fields[field])) {
			++out.values;
			++others;
			continue;
		}
		if (!type) {
			// A number or a date over words is a value, not a name; a year of
			// a series tells nothing there (its columns may be of any kind).
			const bool of_series = series && year_form(line.fields[field]);
			if (below.text(column) && !of_series && (kind == ValueKind::Number || kind == ValueKind::Date)) {
				++out.values;
				++others;
			}
			continue;
		}
		if (kind == ValueKind::Text) {
			if (*type != ValueKind::Number || !number_like(trimmed(line.fields[field]))) ++out.names;
		} else if (kind == ValueKind::Number && *type == ValueKind::Number && year_form(line.fields[field]) &&
		           series && below.few_years(column)) {
			++years;
		} else if (kind == *type) {
			++out.values;
			others += !(series && year_form(line.fields[field]));
		}
	}
	if (others == 0) {
		out.names += years;
	} else {
		out.values += years;
	}
	return out;
}

} // namespace murvanto::data::csv
