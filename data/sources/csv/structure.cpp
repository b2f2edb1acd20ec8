#include "data/sources/csv/structure.hpp"

#include <algorithm>
#include <map>
#include <string_view>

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

// What a header's name is told apart from: the kinds of value a column of
// rows holds.
enum class Kind { Empty, Number, Date, Boolean, Text };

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

bool boolean_form(View v) {
	std::string lower(v);
	for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
	return lower == "true" || lower == "false" || lower == "yes" || lower == "no";
}

Kind kind_of(View value) {
	const View v = trimmed(value);
	if (v.empty()) return Kind::Empty;
	if (number_form(v)) return Kind::Number;
	if (date_form(v)) return Kind::Date;
	if (boolean_form(v)) return Kind::Boolean;
	return Kind::Text;
}

bool blank(const Record& record) { return record.count == 0; }

// The fields most records of the head split into, rows being most of a
// file: of those not marked as remarks, else of all (a tie goes to the
// wider).
std::size_t rows_width(const std::vector<Record>& head, std::size_t from) {
	for (const bool with_marked : {false, true}) {
		std::map<std::size_t, std::size_t> seen;
		for (std::size_t i = from; i < head.size(); ++i) {
			if (!blank(head[i]) && (with_marked || !head[i].marked)) ++seen[head[i].count];
		}
		std::size_t best = 0, times = 0;
		for (const auto& [count, n] : seen) {
			if (n >= times) {
				best = count;
				times = n;
			}
		}
		if (times > 0) return best;
	}
	return 0;
}

// True when `line` reads as the header of the rows below it (`rows`):
// every field filled, and none a value of its column's type where the
// column is not text. A column's type is the kind of all its filled values.
// Without a row below, the reader cannot tell.
bool reads_as_header(const Record& line, const std::vector<const Record*>& rows) {
	if (rows.empty()) return false;
	for (const auto& field : line.fields) {
		if (trimmed(field).empty()) return false;
	}
	for (std::size_t column = 0; column < line.fields.size(); ++column) {
		std::optional<Kind> type;
		for (const Record* row : rows) {
			if (column >= row->fields.size()) continue;
			const Kind kind = kind_of(row->fields[column]);
			if (kind == Kind::Empty) continue;
			if (!type) type = kind;
			if (*type != kind) type = Kind::Text;
			if (*type == Kind::Text) break;
		}
		if (type && *type != Kind::Text && kind_of(line.fields[column]) == *type) return false;
	}
	return true;
}

std::string generated_name(std::size_t place) { return "column" + std::to_string(place); }

// `name`, or where it is taken, the first of it with "_1", "_2"... added
// that is not.
std::string unique_name(const std::string& name, const std::vector<std::string>& taken) {
	const auto free = [&](const std::string& candidate) {
		return std::find(taken.begin(), taken.end(), candidate) == taken.end();
	};
	if (free(name)) return name;
	for (std::size_t n = 1;; ++n) {
		if (std::string candidate = name + "_" + std::to_string(n); free(candidate)) return candidate;
	}
}

} // namespace

std::optional<Structure> decide_structure(const std::vector<Record>& head, const RecordRules& rules, std::size_t from) {
	const std::size_t width = rows_width(head, from);
	if (width == 0) return std::nullopt;
	// Above the header a "#" line is a remark unless it splits as the rows do.
	// One whose quote never closes is no header, whatever the engine's quote.
	const auto remark_above = [&](const Record& r) { return r.marked && (r.unclosed || r.count != width); };
	const auto next_line = [&](std::size_t after) {
		std::size_t i = after + 1;
		while (i < head.size() && blank(head[i])) ++i;
		return i;
	};
	Structure out;
	out.rules = rules;
	std::size_t at = from;
	while (at < head.size() && (blank(head[at]) || remark_above(head[at]))) ++at;
	if (at == head.size()) return std::nullopt;
	std::vector<std::size_t> titles;
	while (head[at].count < width) {
		// The line right below it (a blank line passed over): a "#" line
		// there reads as no header, and the short line is the header.
		const std::size_t below = next_line(at);
		if (below == head.size() || head[below].marked) break;
		std::vector<const Record*> rows;
		for (std::size_t i = below + 1; i < head.size(); ++i) {
			if (!blank(head[i]) && !remark_above(head[i])) rows.push_back(&head[i]);
		}
		if (!reads_as_header(head[below], rows)) break;
		titles.push_back(at);
		at = below;
	}
	const Record& header = head[at];
	bool quoted_above = false;
	for (std::size_t i = from; i < at; ++i) {
		const Record& r = head[i];
		quoted_above = quoted_above || r.quoted || r.lines > 1;
		if (std::find(titles.begin(), titles.end(), i) != titles.end()) {
			out.title_lines.push_back(r.line + 1);
		} else if (remark_above(r)) {
			out.remark_lines.push_back(r.line + 1);
		}
	}
	out.header_line = header.line;
	out.rows_begin = header.next;
	out.rows_line = header.line + header.lines;
	out.header = header.fields;
	out.width = std::max(header.count, width);
	if (header.count + 1 == width) {
		// The rows' names stand first where every row of the head is one
		// field wider than the header.
		bool every = true, any = false;
		for (std::size_t i = at + 1; i < head.size(); ++i) {
			const Record& r = head[i];
			if (blank(r) || out.remark(r)) continue;
			any = true;
			every = every && r.count == width;
		}
		out.row_names = any && every;
	}
	for (std::size_t i = at + 1; i < head.size() && !out.longer_row; ++i) {
		const Record& r = head[i];
		if (r.count > out.width && !r.marked) out.longer_row.emplace(r.line + 1, r.count);
	}
	for (std::size_t i = at + 1; i < head.size(); ++i) out.quoted_rows = out.quoted_rows || (head[i].quoted && !head[i].marked);
	for (std::size_t i = at + 1; i < head.size() && out.short_header() && !out.first_full_row; ++i) {
		if (head[i].count == out.width) out.first_full_row = head[i].line;
	}
	if (quoted_above && out.header_line > 0) out.blanked.emplace_back(head[from].begin, header.begin);
	return out;
}

ColumnNames short_header_names(const Structure& structure) {
	ColumnNames out;
	const std::size_t offset = structure.row_names ? 1 : 0;
	std::vector<std::size_t> made;
	for (std::size_t i = 0; i < structure.width; ++i) {
		if (i < offset || i - offset >= structure.header.size()) {
			out.names.emplace_back();
			made.push_back(i);
		} else {
			std::string given(trimmed(structure.header[i - offset]));
			out.names.push_back(unique_name(given.empty() ? generated_name(i) : given, out.names));
		}
	}
	// Made names give way to those of the header.
	for (std::size_t i : made) {
		out.names[i] = unique_name(generated_name(i), out.names);
		out.made.push_back(out.names[i]);
	}
	return out;
}

} // namespace murvanto::data::csv
