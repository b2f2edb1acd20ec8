/*
 * Judges by hand whether a text value reads as a date or timestamp, answering Unsure wherever
 * these rules can't settle it. A value is first matched against a form, a kind letter followed by
 * text in which each 9 stands for a run of digits, and the numbers of its runs are kept. A format
 * is lined up once with the same form, so that many values can be judged from their runs alone.
 * Where that fails, the value is walked along the format character by character. Both ways share
 * the same rules for each part and for the calendar.
 */
#include "data/sources/csv/typed_dates.hpp"

#include <cstddef>
#include <string>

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

// `month` indexes the table unchecked, so callers must have held it to 1 to 12 first.
long days_in(long year, long month) {
	constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	return kDays[month - 1] + (month == 2 && leap(year));
}

// Has no overflow check: callers pass runs already found to be six digits or fewer. An empty run
// gives 0.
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
	// The month is tested before days_in uses it as an index. "2023-2-29" ends here, as that
	// February has 28 days.
	if (month < 1 || month > 12 || day < 1 || day > days_in(year, month)) return View::npos;
	return i;
}

bool iso_time_of_day(View v) {
	if (v.empty() || (v[0] != ' ' && v[0] != 'T')) return false;
	std::size_t i = 1;
	// Takes one or two digits no greater than `most`, and moves `i` past them only when they pass.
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

// `out` is filled along the way, so after a false answer it may hold the runs of a partial match
// and must not be used.
bool hand_in_date_form(View v, View form, DateRuns& out) {
	out.count = 0;
	out.upper_mark = false;
	if (v.empty() || form.size() < 6 || form[1] != '9' || form[3] != '9' || form[5] != '9') return false;
	if (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t') return false;
	if (!separator(form[2]) || !separator(form[4]) || (form.size() > 6 && form[6] != ' ' && form[6] != 'T')) return false;
	// The value against the form's text, each 9 a run of digits; the lengths
	// of the first three runs tell the kind.
	std::size_t lengths[3] = {0, 0, 0};
	std::size_t runs = 0;
	std::size_t i = 0;
	for (std::size_t j = 1; j < form.size(); ++j) {
		const char c = form[j];
		if (c == '9') {
			const std::size_t end = run_end(v, i);
			if (end == i) return false;
			if (runs < 3) lengths[runs] = end - i;
			// Runs beyond the arrays' room are still counted but not stored. One longer than six
			// digits is stored as 0 with its true length, by which judge turns it away.
			if (out.count < out.number.size()) {
				out.length[out.count] = end - i;
				out.leading_zero[out.count] = v[i] == '0';
				out.number[out.count] = end - i <= 6 ? number(v, i, end) : 0;
			}
			++out.count;
			++runs;
			i = end;
			continue;
		}
		// A closing " p" in the form takes all that is left of the value. Lower-case marks and a
		// literal " p" match too, but leave upper_mark false, which makes a %p reading Unsure
		// later.
		if (c == ' ' && j + 2 == form.size() && form[j + 1] == 'p') {
			const View mark = v.substr(i);
			out.upper_mark = mark == " AM" || mark == " PM";
			return (mark == " AM" || mark == " PM" || mark == " am" || mark == " pm" || mark == " p") &&
			       form[0] == (lengths[0] <= 2 && lengths[1] <= 2 ? (lengths[2] <= 2 ? 'A' : lengths[2] == 4 ? 'B' : 0)
			                                                       : lengths[0] == 4 && lengths[1] <= 2 && lengths[2] <= 2 ? 'C' : 0);
		}
		const auto u = static_cast<unsigned char>(c);
		if (i >= v.size() || v[i] != c || u < 0x20 || u >= 0x7f) return false;
		++i;
	}
	if (i != v.size()) return false;
	// "3/14/24" is kind A, "3/14/2024" B and "2024-3-14" C; "3/14/202" has no kind and is refused.
	const bool short_parts = lengths[0] <= 2 && lengths[1] <= 2;
	const char kind = short_parts && lengths[2] <= 2                                   ? 'A'
	                  : short_parts && lengths[2] == 4                                 ? 'B'
	                  : lengths[0] == 4 && lengths[1] <= 2 && lengths[2] <= 2 ? 'C'
	                                                                                   : 0;
	return kind != 0 && form[0] == kind;
}

namespace {

// The day, month and year a reading has found so far.
struct Found {
	// -1 means not found yet; calendar answers Unsure if any of the three is still so.
	long year = -1;
	long month = -1;
	long day = -1;
};

// One part of a reading over a run of `length` digits (`n` their number
// where they are few enough to hold one); nullopt while it reads.
std::optional<HandReading> judge(char part, long n, std::size_t length, bool leading_zero, Found& found) {
	// Comes before any use of `n`, which is only a placeholder 0 for runs over six digits.
	if (length == 0 || length > 6) return HandReading::Unsure;
	switch (part) {
	case 'd':
		if (length > 2 || n == 0) return HandReading::Unsure;
		found.day = n;
		return std::nullopt;
	case 'm':
		if (length > 2 || n == 0) return HandReading::Unsure;
		// Settles the reading at once: "13/05/2024" under "%m/%d/%Y" is Unread whatever follows. A
		// day over 31 waits for calendar instead, after the rest of the value has matched.
		if (n > 12) return HandReading::Unread;
		found.month = n;
		return std::nullopt;
	case 'Y':
		if (length != 4 || leading_zero) return HandReading::Unsure;
		found.year = n;
		return std::nullopt;
	case 'y':
		if (length > 2) return HandReading::Unsure;
		// 68 becomes 2068 and 69 becomes 1969.
		found.year = n < 69 ? 2000 + n : 1900 + n;
		return std::nullopt;
	case 'H':
		if (length > 2 || n > 23) return HandReading::Unsure;
		return std::nullopt;
	case 'I':
		if (length > 2 || n == 0 || n > 12) return HandReading::Unsure;
		return std::nullopt;
	case 'M':
	case 'S':
		if (length > 2 || n > 59) return HandReading::Unsure;
		return std::nullopt;
	case 'f': return std::nullopt;
	default: return HandReading::Unsure;
	}
}

HandReading calendar(const Found& found) {
	if (found.year < 0 || found.month < 0 || found.day < 0) return HandReading::Unsure;
	if (found.day > 31) return HandReading::Unread;
	return found.day <= days_in(found.year, found.month) ? HandReading::Read : HandReading::Unread;
}

} // namespace

HandReading hand_reads(View v, const DateReading& reading, bool timestamp) {
	// Without a format the answer is never Unread: a value outside the ISO forms, or a time of day
	// where no timestamp is wanted, is Unsure.
	if (!reading) {
		const std::size_t end = iso_date_end(v);
		if (end == View::npos) return HandReading::Unsure;
		if (end == v.size()) return HandReading::Read;
		return timestamp && iso_time_of_day(v.substr(end)) ? HandReading::Read : HandReading::Unsure;
	}
	const std::string& format = *reading;
	Found found;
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
		const long n = length <= 6 ? number(v, at, end) : 0;
		if (auto judged = judge(part, n, length, length > 0 && v[at] == '0', found)) return *judged;
		at = end;
	}
	if (at != v.size()) return HandReading::Unsure;
	return calendar(found);
}

// The early returns leave `compiled` false, perhaps with some parts already pushed, so `compiled`
// must be checked before `parts` is used. "%d/%m/%Y" against "B9/9/9" compiles to d, m, Y.
FormReading compile_reading(const DateReading& reading, View form, bool timestamp) {
	FormReading out;
	out.reading = reading;
	out.timestamp = timestamp;
	if (!reading || form.empty()) return out;
	// The format's text against the form's, each part of digits against a 9
	// and %p against the p of " p".
	const std::string& format = *reading;
	std::size_t j = 1;
	for (std::size_t f = 0; f < format.size(); ++f) {
		if (format[f] == '%') {
			if (++f == format.size() || j >= form.size()) return out;
			const char part = format[f];
			if (part == 'p' ? form[j] != 'p' : (std::string_view("dmyYHIMSf").find(part) == View::npos || form[j] != '9')) {
				return out;
			}
			out.parts.push_back(part);
			++j;
		} else {
			// A literal 9 or p in the format would be confused with the form's own marks, so such
			// a format stays uncompiled.
			if (j >= form.size() || form[j] != format[f] || form[j] == '9' || form[j] == 'p') return out;
			++j;
		}
	}
	out.compiled = j == form.size();
	if (!out.compiled) out.parts.clear();
	return out;
}

// `runs` must come from a successful match of `v` against the form `reading` was compiled with:
// separators are not looked at again here.
HandReading hand_reads(View v, const DateRuns& runs, const FormReading& reading) {
	if (!reading.compiled) return hand_reads(v, reading.reading, reading.timestamp);
	Found found;
	std::size_t run = 0;
	for (const char part : reading.parts) {
		if (part == 'p') {
			if (!runs.upper_mark) return HandReading::Unsure;
			continue;
		}
		if (run >= runs.count || run >= runs.number.size()) return HandReading::Unsure;
		if (auto judged = judge(part, runs.number[run], runs.length[run], runs.leading_zero[run], found)) return *judged;
		++run;
	}
	// Runs left over mean the parts did not account for the whole value.
	if (run != runs.count) return HandReading::Unsure;
	return calendar(found);
}

} // namespace murvanto::data::csv
