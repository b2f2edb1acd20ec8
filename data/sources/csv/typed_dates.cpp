#include "data/sources/csv/typed_dates.hpp"

#include <cstddef>

namespace murvanto::data::csv {
namespace {

using View = std::string_view;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The end of the run of digits from `at`.
std::size_t run_end(View v, std::size_t at) {
	while (at < v.size() && digit(v[at])) ++at;
	return at;
}

bool separator(char c) { return c == '-' || c == '/' || c == '.'; }

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

long days_in(long year, long month) {
	constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return kDays[month - 1] + (month == 2 && leap(year));
}

long number(View v, std::size_t from, std::size_t to) {
	long out = 0;
	for (std::size_t i = from; i < to; ++i) out = out * 10 + (v[i] - '0');
	return out;
}

// The ISO date and time of day the engine reads without a format, in the
// forms the sampled plan's hand read already holds to be read
// ("[1-9][0-9]{3}-M-D", then " " or "T" and H:M, H:M:S or H:M:S.f); the
// position after the date or npos.
std::size_t iso_date_end(View v) {
	if (v.size() < 8 || v[0] < '1' || v[0] > '9') return View::npos;
	std::size_t i = run_end(v, 0);
	if (i != 4 || i >= v.size() || v[i] != '-') return View::npos;
	const long year = number(v, 0, 4);
	const std::size_t month_at = i + 1;
	i = run_end(v, month_at);
	if (i - month_at < 1 || i - month_at > 2 || i >= v.size() || v[i] != '-') return View::npos;
	const long month = number(v, month_at, i);
	const std::size_t day_at = i + 1;
	i = run_end(v, day_at);
	if (i - day_at < 1 || i - day_at > 2) return View::npos;
	const long day = number(v, day_at, i);
	if (month < 1 || month > 12 || day < 1 || day > days_in(year, month)) return View::npos;
	return i;
}

bool iso_time_of_day(View v) {
	if (v.empty() || (v[0] != ' ' && v[0] != 'T')) return false;
	std::size_t i = 1;
	const auto part = [&](long most) {
		const std::size_t end = run_end(v, i);
		if (end - i < 1 || end - i > 2 || number(v, i, end) > most) return false;
		i = end;
		return true;
	};
	if (!part(23) || i >= v.size() || v[i] != ':' || (++i, !part(59))) return false;
	if (i == v.size()) return true;
	if (v[i] != ':' || (++i, !part(59))) return false;
	if (i == v.size()) return true;
	if (v[i] != '.') return false;
	const std::size_t end = run_end(v, i + 1);
	return end - (i + 1) >= 1 && end - (i + 1) <= 6 && end == v.size();
}

} // namespace

std::optional<std::string> hand_date_form(View v) {
	if (v.empty()) return std::string();
	if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return std::nullopt;
	for (const char c : v) {
		const auto u = static_cast<unsigned char>(c);
		if (u < 0x20 || u >= 0x7f) return std::nullopt;
	}
	// Three runs of digits parted by separators, then nothing or a space or
	// a T: a short year (all three of one or two digits), a year last of
	// four or a year first of four.
	const std::size_t e1 = run_end(v, 0);
	if (e1 == 0 || e1 >= v.size() || !separator(v[e1])) return std::string();
	const std::size_t e2 = run_end(v, e1 + 1);
	if (e2 == e1 + 1 || e2 >= v.size() || !separator(v[e2])) return std::string();
	const std::size_t e3 = run_end(v, e2 + 1);
	if (e3 == e2 + 1 || (e3 < v.size() && v[e3] != ' ' && v[e3] != 'T')) return std::string();
	const std::size_t n1 = e1, n2 = e2 - e1 - 1, n3 = e3 - e2 - 1;
	const bool short_parts = n1 <= 2 && n2 <= 2;
	char kind = 0;
	if (short_parts && n3 <= 2) {
		kind = 'A';
	} else if (short_parts && n3 == 4) {
		kind = 'B';
	} else if (n1 == 4 && n2 <= 2 && n3 <= 2) {
		kind = 'C';
	} else {
		return std::string();
	}
	std::string out(1, kind);
	for (std::size_t i = 0; i < v.size();) {
		if (digit(v[i])) {
			out += '9';
			i = run_end(v, i);
		} else {
			out += v[i++];
		}
	}
	for (const View mark : {" AM", " PM", " am", " pm"}) {
		if (View(out).ends_with(mark)) {
			out.resize(out.size() - 3);
			out += " p";
			break;
		}
	}
	return out;
}

HandReading hand_reads(View v, const DateReading& reading, bool timestamp) {
	if (!reading) {
		const std::size_t end = iso_date_end(v);
		if (end == View::npos) return HandReading::Unsure;
		if (end == v.size()) return HandReading::Read;
		return timestamp && iso_time_of_day(v.substr(end)) ? HandReading::Read : HandReading::Unsure;
	}
	const std::string& format = *reading;
	long year = -1, month = -1, day = -1;
	std::size_t at = 0;
	for (std::size_t f = 0; f < format.size(); ++f) {
		if (format[f] != '%') {
			if (at >= v.size() || v[at] != format[f]) return HandReading::Unsure;
			++at;
			continue;
		}
		if (++f == format.size()) return HandReading::Unsure;
		const char part = format[f];
		if (part == 'p') {
			const View mark = v.substr(at, 2);
			if (mark != "AM" && mark != "PM") return HandReading::Unsure;
			at += 2;
			continue;
		}
		const std::size_t end = run_end(v, at);
		const std::size_t length = end - at;
		if (length == 0) return HandReading::Unsure;
		const long n = number(v, at, end);
		at = end;
		switch (part) {
		case 'd':
			if (length > 2 || n == 0) return HandReading::Unsure;
			day = n;
			break;
		case 'm':
			if (length > 2 || n == 0) return HandReading::Unsure;
			if (n > 12) return HandReading::Unread;
			month = n;
			break;
		case 'Y':
			if (length != 4 || v[end - 4] == '0') return HandReading::Unsure;
			year = n;
			break;
		case 'y':
			if (length > 2) return HandReading::Unsure;
			year = n < 69 ? 2000 + n : 1900 + n;
			break;
		case 'H':
			if (length > 2 || n > 23) return HandReading::Unsure;
			break;
		case 'I':
			if (length > 2 || n == 0 || n > 12) return HandReading::Unsure;
			break;
		case 'M':
		case 'S':
			if (length > 2 || n > 59) return HandReading::Unsure;
			break;
		case 'f':
			if (length > 6) return HandReading::Unsure;
			break;
		default: return HandReading::Unsure;
		}
	}
	if (at != v.size() || year < 0 || month < 0 || day < 0) return HandReading::Unsure;
	if (day > 31) return HandReading::Unread;
	return day <= days_in(year, month) ? HandReading::Read : HandReading::Unread;
}

} // namespace murvanto::data::csv
