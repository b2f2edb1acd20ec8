#include "data/sources/csv/structure.hpp"

#include "data/sources/csv/header_evidence.hpp"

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

bool blank(const Record& record) { return record.count == 0; }

// The fields the table's rows split into: of the counts of the head's
// records (those not marked as remarks, else all), the one that covers
// most fields, a count seen twice or more standing before one seen once.
// Rows are most of a file's fields even where notes above them are more of
// its lines; a tie goes to the wider.
std::size_t rows_width(const std::vector<Record>& head, std::size_t from) {
	for (const bool with_marked : {false, true}) {
		std::map<std::size_t, std::size_t> seen;
		for (std::size_t i = from; i < head.size(); ++i) {
			if (!blank(head[i]) && (with_marked || !head[i].marked)) ++seen[head[i].count];
		}
		if (const std::size_t width = table_width(seen); width > 0) return width;
	}
	return 0;
}

// A title spread over the table's columns: its first field words, every
// other empty (a number or a date there begins a row).
bool spread_title(const Record& record) {
	if (record.fields.size() < 2 || value_kind(trimmed(record.fields.front())) != ValueKind::Text) return false;
	return std::all_of(record.fields.begin() + 1, record.fields.end(),
	                   [](const std::string& field) { return trimmed(field).empty(); });
}

bool every_field_filled(const Record& record) {
	return std::none_of(record.fields.begin(), record.fields.end(),
	                    [](const std::string& field) { return trimmed(field).empty(); });
}

// At least half of a line's fields hold a value (a missing marker too), and
// it is no title spread over the columns.
bool mostly_filled(const Record& record) {
	std::size_t filled = 0;
	for (const auto& field : record.fields) filled += trimmed(field).empty() ? 0 : 1;
	return filled > 0 && filled * 2 >= record.fields.size() && !spread_title(record);
}

// The rows a line is read against: records the type of their columns can
// be told from, one-field notes and footers left out of a wider table.
bool types_columns(const Record& record, std::size_t width) { return record.count >= std::min<std::size_t>(2, width); }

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

std::size_t table_width(const std::map<std::size_t, std::size_t>& seen) {
	bool repeated = false;
	for (const auto& entry : seen) repeated = repeated || entry.second >= 2;
	std::size_t best = 0, covered = 0;
	for (const auto& [count, times] : seen) {
		if (repeated && times < 2) continue;
		if (count * times >= covered) {
			best = count;
			covered = count * times;
		}
	}
	return best;
}

std::optional<Structure> decide_structure(const std::vector<Record>& head, const RecordRules& rules, std::size_t from) {
	const std::size_t width = rows_width(head, from);
	if (width == 0) return std::nullopt;
	// Above the header a "#" line is a remark unless it splits as the rows do.
	// One whose quote never closes is no header, whatever the engine's quote.
	const auto remark_above = [&](const Record& r) { return r.marked && (r.unclosed || r.count != width); };
	Structure out;
	out.rules = rules;
	// The lines that may be the header, in the file's order.
	std::vector<std::size_t> lines;
	for (std::size_t i = from; i < head.size(); ++i) {
		if (!blank(head[i]) && !remark_above(head[i])) lines.push_back(i);
	}
	if (lines.empty()) return std::nullopt;
	// The rows below each line, typed column by column: all of them at
	// first, each line taken away before it is read against the rest.
	ColumnKinds below;
	bool last_filled = false;
	for (const std::size_t i : lines) {
		if (!types_columns(head[i], width)) continue;
		below.add(head[i]);
		last_filled = last_filled || (head[i].count == width && !trimmed(head[i].fields.back()).empty());
	}
	// A line one field short names the columns after the rows' names, unless
	// the rows' last field is always empty (a delimiter ending every row).
	// Read over the first columns it is a short row where it reads as one.
	const auto read_line = [&](const Record& r, bool under_names, bool under_header) {
		const LineReading first = read_against(r, 0, below);
		if (spread_title(r)) return LineReading{};
		if (r.count + 1 != width || !last_filled || first.reads_as_row()) return first;
		const LineReading after_names = read_against(r, 1, below);
		// Under a line of names, a short line is a short row unless it
		// names every column after the rows' names.
		if (under_header || (under_names && !every_field_filled(r))) return first;
		return first.reads_as_names() && !after_names.reads_as_names() ? first : after_names;
	};
	// The header is the line whose fields read as names over the rows below
	// it, where the next line does not: a title over the header reads as
	// names too, the header's own line below it. Only a row as wide as the
	// table ends the search under a line of names: a short line (a note, a
	// title with numbers in it) or one that tells nothing stands between no
	// line and the rows. Under a line of names as wide as a table of more
	// than two columns or one field short, or under any with an empty field,
	// a short line is read as a short row. The search ends at the first line
	// as wide as the table that reads as a row, or is filled as one and
	// holds no name.
	std::optional<std::size_t> found, reading;
	std::vector<LineReading> readings;
	for (const std::size_t i : lines) {
		const Record& r = head[i];
		if (types_columns(r, width)) below.remove(r);
		// Under a line of names as wide as the table or one field short (the
		// table wider than two), a short line is a short row.
		const bool under_header = reading && head[*reading].count + 1 >= width && width > 2;
		const LineReading line = read_line(r, reading.has_value(), under_header);
		readings.push_back(line);
		if (line.reads_as_names()) {
			reading = i;
			continue;
		}
		if (reading && (!line.reads_as_row() || r.count < width)) continue;
		if (reading) {
			found = reading;
			break;
		}
		if ((line.reads_as_row() || (mostly_filled(r) && line.names == 0)) && r.count >= width) break;
	}
	if (!found && reading) found = reading;
	// Where nothing tells, no line is left out that may be the header: the
	// topmost that does not read as a row, as wide as the table or wider or
	// one field short, filled before one mostly empty (a title spread over
	// the columns); else the topmost shorter line that does not read as a
	// row (the columns it lacks are named), else the topmost as wide.
	// (Lines below the one the search ended at lie under a row.)
	const auto row_at = [&](std::size_t k) { return k >= readings.size() || readings[k].reads_as_row(); };
	for (const int pass : {0, 1, 2, 3}) {
		for (std::size_t k = 0; k < lines.size() && !found; ++k) {
			const Record& r = head[lines[k]];
			const bool heads = r.count + 1 >= width;
			if ((pass == 0 && heads && !row_at(k) && mostly_filled(r)) || (pass == 1 && heads && !row_at(k)) ||
			    (pass == 2 && !row_at(k) && !spread_title(r)) || (pass == 3 && r.count >= width)) {
				found = lines[k];
			}
		}
	}
	if (!found) found = lines.front();
	const std::size_t at = *found;
	std::vector<std::size_t> titles;
	for (const std::size_t i : lines) {
		if (i < at) titles.push_back(i);
	}
	const Record& header = head[at];
	bool quoted_above = false;
	for (std::size_t i = from; i < at; ++i) {
		const Record& r = head[i];
		quoted_above = quoted_above || r.quoted || r.lines > 1;
		if (r.marked && !blank(r)) {
			out.remark_lines.push_back(r.line + 1);
		} else if (std::find(titles.begin(), titles.end(), i) != titles.end()) {
			out.title_lines.push_back(r.line + 1);
		}
	}
	out.header_line = header.line;
	out.rows_begin = header.next;
	out.rows_line = header.line + header.lines;
	out.header = header.fields;
	out.width = std::max(header.count, width);
	// The rows' names stand first where the header is one field short and
	// the rows' last field is not always empty.
	out.row_names = header.count + 1 == width && last_filled;
	for (std::size_t i = at + 1; i < head.size() && !out.longer_row; ++i) {
		const Record& r = head[i];
		if (r.count > out.width && !r.marked) out.longer_row.emplace(r.line + 1, r.count);
	}
	for (std::size_t i = at + 1; i < head.size(); ++i) out.quoted_rows = out.quoted_rows || (head[i].quoted && !head[i].marked);
	// A remark is read from the copy that empties it, one blank line for
	// each of its lines.
	std::uint64_t records = out.header_line + 1;
	for (std::size_t i = at + 1; i < head.size() && out.short_header() && !out.first_full_row; ++i) {
		if (head[i].count == out.width) {
			out.first_full_row = records;
		} else if (!blank(head[i]) && !out.remark(head[i])) {
			out.narrow_rows.push_back(head[i].fields);
		}
		records += out.remark(head[i]) ? head[i].lines : 1;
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
