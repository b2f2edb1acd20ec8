#include "data/sources/csv/typed_forms.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/file_parts.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/typed_dates.hpp"

namespace murvanto::data::csv {
namespace {

using View = std::string_view;

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits from `at`, at least `least` and at most `most`; the position after.
std::size_t digits(View v, std::size_t at, std::size_t least, std::size_t most) {
	std::size_t end = at;
	while (end < v.size() && end - at < most && digit(v[end])) ++end;
	return end - at >= least ? end : View::npos;
}

// The number written by v[from, to), which holds digits only.
long number(View v, std::size_t from, std::size_t to) {
	long out = 0;
	for (std::size_t i = from; i < to; ++i) out = out * 10 + (v[i] - '0');
	return out;
}

// " *(0|-?[1-9][0-9]*|-0) *" within the 64-bit range (what TRY_CAST reads).
bool bigint_form(View v) {
	std::size_t i = 0;
	while (i < v.size() && v[i] == ' ') ++i;
	const bool negative = i < v.size() && v[i] == '-';
	i += negative;
	const std::size_t first = i;
	while (i < v.size() && digit(v[i])) ++i;
	const std::size_t length = i - first;
	if (length == 0 || (length > 1 && v[first] == '0')) return false;
	while (i < v.size() && v[i] == ' ') ++i;
	if (i != v.size()) return false;
	if (length < 19) return true;
	if (length > 19) return false;
	return v.substr(first, 19) <= (negative ? View("9223372036854775808") : View("9223372036854775807"));
}

// " *-?((0|[1-9][0-9]*)(\.[0-9]*)?|\.[0-9]+)([eE][+-]?[0-9]+)?", or
// "-?(inf|Inf|INF|infinity|Infinity|INFINITY|nan|NaN|NAN)".
bool double_form(View v) {
	{
		View rest = v.starts_with('-') ? v.substr(1) : v;
		for (View special : {"inf", "Inf", "INF", "infinity", "Infinity", "INFINITY", "nan", "NaN", "NAN"}) {
			if (rest == special) return true;
		}
	}
	std::size_t i = 0;
	while (i < v.size() && v[i] == ' ') ++i;
	if (i < v.size() && v[i] == '-') ++i;
	if (i < v.size() && v[i] == '.') {
		const std::size_t after = digits(v, i + 1, 1, View::npos);
		if (after == View::npos) return false;
		i = after;
	} else {
		const std::size_t first = i;
		while (i < v.size() && digit(v[i])) ++i;
		if (i == first || (i - first > 1 && v[first] == '0')) return false;
		if (i < v.size() && v[i] == '.') {
			++i;
			while (i < v.size() && digit(v[i])) ++i;
		}
	}
	if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
		++i;
		if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
		const std::size_t after = digits(v, i, 1, View::npos);
		if (after == View::npos) return false;
		i = after;
	}
	return i == v.size();
}

// Of a value in double_form: an integer "[+-]?[0-9]+" (spaces around it
// trimmed) outside the 64-bit range or past 2^53 - 1 either way.
bool inexact_integer(View v) {
	while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
	while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
	if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
	if (v.empty()) return false;
	for (const char c : v) {
		if (!digit(c)) return false;
	}
	while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
	if (v.size() != 16) return v.size() > 16;
	return v > View("9007199254740991");
}

// "[tT]([rR][uU][eE])?|[fF]([aA][lL][sS][eE])?|[yY][eE][sS]|[nN][oO]".
bool boolean_form(View v) {
	const auto is = [&](View word) {
		if (v.size() != word.size()) return false;
		for (std::size_t i = 0; i < v.size(); ++i) {
			if ((v[i] | 0x20) != word[i]) return false;
		}
		return true;
	};
	return is("t") || is("true") || is("f") || is("false") || is("yes") || is("no");
}

bool leap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "[1-9][0-9]{3}-(0?[1-9]|1[0-2])-(0?[1-9]|[12][0-9]|3[01])" naming a day
// of the calendar; the position after it, or npos.
std::size_t iso_date(View v) {
	if (v.size() < 8 || v[0] < '1' || v[0] > '9') return View::npos;
	std::size_t i = digits(v, 0, 4, 4);
	if (i == View::npos || i >= v.size() || v[i] != '-') return View::npos;
	const long year = number(v, 0, 4);
	const std::size_t month_at = i + 1;
	i = digits(v, month_at, 1, 2);
	if (i == View::npos || i >= v.size() || v[i] != '-') return View::npos;
	const long month = number(v, month_at, i);
	const std::size_t day_at = i + 1;
	i = digits(v, day_at, 1, 2);
	if (i == View::npos) return View::npos;
	const long day = number(v, day_at, i);
	if (month < 1 || month > 12 || day < 1) return View::npos;
	constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (day > kDays[month - 1] + (month == 2 && leap(year))) return View::npos;
	return i;
}

bool date_form(View v) { return iso_date(v) == v.size(); }

// The ISO date, then "([ T]([01]?[0-9]|2[0-3]):[0-5]?[0-9](:[0-5]?[0-9](\.[0-9]{1,6})?)?)?".
bool timestamp_form(View v) {
	std::size_t i = iso_date(v);
	if (i == View::npos) return false;
	if (i == v.size()) return true;
	if (v[i] != ' ' && v[i] != 'T') return false;
	const auto part = [&](std::size_t at, long most) {
		const std::size_t end = digits(v, at, 1, 2);
		return end != View::npos && number(v, at, end) <= most ? end : View::npos;
	};
	i = part(i + 1, 23);
	if (i == View::npos || i >= v.size() || v[i] != ':') return false;
	i = part(i + 1, 59);
	if (i == View::npos) return false;
	if (i == v.size()) return true;
	if (v[i] != ':') return false;
	i = part(i + 1, 59);
	if (i == View::npos) return false;
	if (i == v.size()) return true;
	if (v[i] != '.') return false;
	return digits(v, i + 1, 1, 6) == v.size();
}

enum class Form { Text, Bigint, Double, Boolean, Date, Timestamp, Dates };

bool holds_form(Form form, View v) {
	switch (form) {
	case Form::Bigint: return bigint_form(v);
	case Form::Double: return double_form(v);
	case Form::Boolean: return boolean_form(v);
	case Form::Date: return date_form(v);
	case Form::Timestamp: return timestamp_form(v);
	case Form::Text:
	case Form::Dates: return true;
	}
	return false;
}

// The forms of the columns, or nullopt for a type or format not matched
// here; a column of `dates` is read by its forms.
std::optional<std::vector<Form>> forms_of(const Dialect& dialect, const std::vector<DateFormAsk>& dates) {
	std::vector<Form> forms;
	std::vector<bool> dated(dialect.columns.size(), false);
	for (const auto& ask : dates) {
		if (ask.index < dated.size()) dated[ask.index] = true;
	}
	for (std::size_t i = 0; i < dialect.columns.size(); ++i) {
		const auto& column = dialect.columns[i];
		if (dated[i]) {
			forms.push_back(Form::Dates);
		} else if (column.type == "VARCHAR") {
			forms.push_back(Form::Text);
		} else if (column.type == "BIGINT") {
			forms.push_back(Form::Bigint);
		} else if (column.type == "DOUBLE") {
			forms.push_back(Form::Double);
		} else if (column.type == "BOOLEAN") {
			forms.push_back(Form::Boolean);
		} else if (column.type == "DATE" && (!dialect.date_format || *dialect.date_format == "%Y-%m-%d")) {
			forms.push_back(Form::Date);
		} else if (column.type == "TIMESTAMP" && !dialect.timestamp_format) {
			forms.push_back(Form::Timestamp);
		} else {
			return std::nullopt;
		}
	}
	return forms;
}

// What one part of the file tells: whether every line of it holds, which
// DOUBLE columns hold an inexact integer, and how many lines it has.
struct PartResult {
	bool holds = true;
	bool failed = false;
	std::vector<bool> inexact;
	std::vector<BooleanSpelling> spelling;
	std::vector<std::vector<bool>> unread;
	std::uint64_t lines = 0;
	// Whether the part's last line had no line end (the file's last line).
	bool unended = false;
};

// Reads the lines that begin in [from, to) of `fd` (a line belongs to the
// part its first byte is in); `first` when the part begins the file, its
// lines then numbered from 0 (the skipped lines and the header are read past
// there). Stops early when `stop` is set by another part that failed.
PartResult read_part(int fd, std::uint64_t from, std::uint64_t to, bool first, const Dialect& dialect,
                     const std::vector<Form>& forms, const std::vector<const DateFormAsk*>& asked,
                     const std::atomic<bool>& stop) {
	const bool crlf = dialect.new_line == "\\r\\n";
	const char delimiter = dialect.delimiter.front();
	const std::size_t width = forms.size();
	PartResult out;
	out.inexact.assign(width, false);
	out.spelling.assign(width, BooleanSpelling{});
	out.unread.resize(width);
	std::vector<std::vector<FormReading>> readings(width);
	for (std::size_t c = 0; c < width; ++c) {
		if (!asked[c]) continue;
		out.unread[c].assign(asked[c]->readings.size(), false);
		for (const auto& [reading, timestamp] : asked[c]->readings) {
			readings[c].push_back(compile_reading(reading, asked[c]->form, timestamp));
		}
	}
	// A value of a column of dates in its one form, and which readings read
	// it; false where it is in another form or the read cannot tell.
	DateRuns runs;
	const auto dates_hold = [&](std::size_t column, View value) {
		const DateFormAsk& ask = *asked[column];
		if (!hand_in_date_form(value, ask.form, runs)) return false;
		for (std::size_t r = 0; r < ask.readings.size(); ++r) {
			const HandReading read = hand_reads(value, runs, readings[column][r]);
			if (read == HandReading::Unsure) return false;
			if (read == HandReading::Unread) out.unread[column][r] = true;
		}
		return true;
	};
	// A part after the first never holds the skipped lines or the header:
	// the caller makes sure the first part holds them all.
	const std::uint64_t skip_rows = dialect.skip_rows;
	const auto line = [&](View text) {
		const std::uint64_t at = first ? out.lines : skip_rows + 1 + out.lines;
		++out.lines;
		if (crlf) text.remove_suffix(1);
		if (at < skip_rows) return;
		if (text.empty()) {
			// A blank row of a file of one column may be a value.
			if (at == skip_rows || width == 1) out.holds = false;
			return;
		}
		std::size_t column = 0;
		std::size_t start = 0;
		for (;;) {
			const std::size_t end = std::min(text.find(delimiter, start), text.size());
			if (column == width) {
				out.holds = false;
				return;
			}
			const View value = text.substr(start, end - start);
			// An empty field is NULL, whatever its type.
			if (at > skip_rows && !value.empty() && forms[column] != Form::Text) {
				if (forms[column] == Form::Dates ? !dates_hold(column, value) : !holds_form(forms[column], value)) {
					out.holds = false;
					return;
				}
				if (forms[column] == Form::Double && !out.inexact[column]) out.inexact[column] = inexact_integer(value);
				if (forms[column] == Form::Boolean) {
					// In its form: t, f or a word.
					BooleanSpelling& spelling = out.spelling[column];
					if (value.size() > 1) {
						spelling.word = true;
					} else if ((value[0] | 0x20) == 't') {
						spelling.one_letter_true = true;
					} else {
						spelling.one_letter_false = true;
					}
				}
			}
			++column;
			if (end == text.size()) break;
			start = end + 1;
		}
		if (column != width) out.holds = false;
	};
	constexpr std::size_t kChunk = 4u << 20;
	std::string buffer;
	std::vector<char> chunk(kChunk);
	std::uint64_t offset = from;
	// A part after the first begins after the line end before `from`: the
	// line that holds `from` began in the part before, unless `from` is the
	// first byte of a line.
	bool seeking = !first;
	if (seeking) {
		char before = 0;
		while (true) {
			const ssize_t got = ::pread(fd, &before, 1, static_cast<off_t>(from - 1));
			if (got < 0 && errno == EINTR) continue;
			if (got != 1) out.failed = true;
			break;
		}
		if (out.failed) return out;
		seeking = before != '\n';
	}
	// Bytes at or past `to` are read only to end the line begun before it.
	bool past = false;
	while (out.holds && !past && !stop.load(std::memory_order_relaxed)) {
		const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset));
		if (got < 0 && errno == EINTR) continue;
		if (got < 0) out.failed = true;
		if (got <= 0) break;
		View data(chunk.data(), static_cast<std::size_t>(got));
		const std::uint64_t data_at = offset;
		offset += static_cast<std::uint64_t>(got);
		if (seeking) {
			const std::size_t end = data.find('\n');
			if (end == View::npos) {
				if (offset >= to) return out; // no line begins in this part
				continue;
			}
			if (data_at + end + 1 >= to) return out;
			data.remove_prefix(end + 1);
			seeking = false;
		}
		// Where the next line begins in the file.
		std::uint64_t line_at = data_at + (static_cast<std::uint64_t>(got) - data.size());
		// The line begun in the chunk before.
		if (!buffer.empty()) {
			const std::size_t end = data.find('\n');
			if (end == View::npos) {
				buffer.append(data);
				continue;
			}
			buffer.append(data.substr(0, end));
			line(buffer);
			buffer.clear();
			data.remove_prefix(end + 1);
			line_at += end + 1;
		}
		if (line_at >= to) {
			past = true;
			break;
		}
		for (std::size_t end = data.find('\n'); out.holds && end != View::npos; end = data.find('\n')) {
			line(data.substr(0, end));
			data.remove_prefix(end + 1);
			line_at += end + 1;
			if (line_at >= to) {
				past = true;
				break;
			}
		}
		if (!past) buffer.assign(data);
	}
	// A last line without its line end.
	if (out.holds && !out.failed && !past && !buffer.empty()) {
		out.unended = true;
		if (!crlf) line(buffer);
	}
	return out;
}

} // namespace

std::optional<std::vector<bool>> inexact_doubles_if_forms_hold(const std::string& path, const Dialect& dialect,
                                                               std::size_t parts) {
	auto forms = typed_forms_if_they_hold(path, dialect, {}, parts);
	if (!forms) return std::nullopt;
	return std::move(forms->inexact);
}

std::optional<TypedForms> typed_forms_if_they_hold(const std::string& path, const Dialect& dialect,
                                                   const std::vector<DateFormAsk>& dates, std::size_t parts) {
	if (dialect.delimiter.size() != 1 || dialect.null_padding || dialect.columns.empty()) return std::nullopt;
	const auto forms = forms_of(dialect, dates);
	if (!forms) return std::nullopt;
	std::vector<const DateFormAsk*> asked(forms->size(), nullptr);
	for (std::size_t k = 0; k < dates.size(); ++k) {
		if (dates[k].index >= asked.size()) return std::nullopt;
		asked[dates[k].index] = &dates[k];
	}
	// Without a quote, an escape or a comment character in its bytes, a
	// line of the file is a record split by the delimiter alone.
	const auto bytes = file_bytes(path);
	if (!bytes || bytes->holds('"') || bytes->holds('\'') || bytes->holds('\\')) return std::nullopt;
	if (!dialect.comment.empty() && (dialect.comment.size() != 1 || bytes->holds(dialect.comment.front()))) {
		return std::nullopt;
	}
	const unsigned ends = bytes->line_end_kinds;
	const bool crlf = dialect.new_line == "\\r\\n";
	if (!(crlf ? ends == kCrLf : (dialect.new_line == "\\n" && (ends & ~unsigned(kLf)) == 0))) return std::nullopt;

	const TimedStep step("typed forms read");
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	struct stat st {};
	if (::fstat(fd, &st) != 0) {
		::close(fd);
		return std::nullopt;
	}
	const auto size = static_cast<std::uint64_t>(st.st_size);
	if (parts == 0) parts = parts_for(size);
	parts = static_cast<std::size_t>(std::clamp<std::uint64_t>(size / 2, 1, parts));
	// The parts split the file at even offsets; each is read on a thread of
	// its own, the first on this one. A part that finds a line in no form
	// stops the others: the answer is then nullopt whatever they find.
	std::vector<PartResult> results;
	const auto read_in_parts = [&] {
		std::atomic<bool> stop{false};
		results.assign(parts, PartResult{});
		const auto read = [&](std::size_t k) {
			const std::uint64_t from = size * k / parts;
			const std::uint64_t to = k + 1 == parts ? size : size * (k + 1) / parts;
			results[k] = read_part(fd, from, to, k == 0, dialect, *forms, asked, stop);
			if (!results[k].holds || results[k].failed) stop = true;
		};
		read_parts_at_once(parts, read);
	};
	read_in_parts();
	// The skipped lines and the header must all be the first part's; where
	// they are not, the file is read whole.
	if (parts > 1 && !results[0].failed && results[0].holds && results[0].lines <= dialect.skip_rows) {
		parts = 1;
		read_in_parts();
	}
	::close(fd);
	std::uint64_t line_number = 0;
	const std::size_t width = forms->size();
	std::vector<bool> inexact(width, false);
	std::vector<BooleanSpelling> spelling(width);
	std::vector<std::vector<bool>> unread(width);
	for (std::size_t c = 0; c < width; ++c) {
		if (asked[c]) unread[c].assign(asked[c]->readings.size(), false);
	}
	for (std::size_t k = 0; k < parts; ++k) {
		const PartResult& part = results[k];
		if (part.failed || !part.holds) return std::nullopt;
		// A CR LF file's last line without its line end: the engine decides.
		if (part.unended && crlf) return std::nullopt;
		line_number += part.lines;
		for (std::size_t i = 0; i < width; ++i) {
			inexact[i] = inexact[i] || part.inexact[i];
			spelling[i].add(part.spelling[i]);
			for (std::size_t r = 0; r < unread[i].size(); ++r) unread[i][r] = unread[i][r] || part.unread[i][r];
		}
	}
	// A file of its header alone, or that holds less: the engine decides.
	if (line_number <= dialect.skip_rows + 1) return std::nullopt;
	TypedForms out;
	for (std::size_t i = 0; i < width; ++i) {
		if ((*forms)[i] == Form::Double) out.inexact.push_back(inexact[i]);
		if ((*forms)[i] == Form::Boolean) out.booleans.push_back(spelling[i]);
	}
	for (const auto& ask : dates) out.unread.push_back(unread[ask.index]);
	return out;
}

} // namespace murvanto::data::csv
