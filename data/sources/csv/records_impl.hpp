/*
 * Walks the bytes with a state machine of four states and hands each record to `take` as soon as
 * its end is found. One Record and one field buffer serve the whole read, so a caller that keeps a
 * record past its call must copy it. A "#" record whose quoted value runs wrongly over several
 * lines is cut back to its first line, and the walk starts again from the second, so those bytes
 * are read twice.
 */
#pragma once
// The reading of records_impl (records.hpp), a template so that the whole
// file's pass inlines what it does with each record.
#include <algorithm>
#include <string>
#include <string_view>

namespace murvanto::data::csv {

template <typename Take>
std::size_t read_records(std::string_view data, std::uint64_t base, std::uint64_t first_line, const RecordRules& rules,
                         bool keep_fields, const Take& take) {
	enum class State { FieldStart, InField, Quoted, QuoteInQuoted };
	const std::size_t n = data.size();
	const char delimiter = rules.delimiter;
	const char quote = rules.quote;
	// An index into `data`, as is the returned value; only the offsets put in the record have
	// `base` added.
	std::size_t pos = 0;
	std::uint64_t line = first_line;
	Record record;
	std::string field;
	while (pos < n) {
		record.begin = base + pos;
		record.line = line;
		record.count = 0;
		record.quoted = false;
		record.unclosed = false;
		record.fields.clear();
		std::size_t first = pos;
		while (first < n && (data[first] == ' ' || data[first] == '\t')) ++first;
		record.marked = first < n && data[first] == '#';
		std::size_t i = pos;
		const auto line_end = [&](std::size_t at) {
			// Past the line end at `at` (a CR LF, a LF or a lone CR).
			return at + (data[at] == '\r' && at + 1 < n && data[at + 1] == '\n' ? 2 : 1);
		};
		// Only a line with no bytes at all counts as blank: one holding just spaces goes on below
		// and gives one field.
		if (data[i] == '\r' || data[i] == '\n') {
			record.end = base + i;
			record.lines = 1;
			pos = line_end(i);
			record.next = base + pos;
			++line;
			if (!take(record)) return pos;
			continue;
		}
		State state = State::FieldStart;
		// The count grows even when values are not kept. The clear is needed after the move, which
		// leaves the string's content unspecified.
		const auto save = [&] {
			++record.count;
			if (keep_fields) record.fields.push_back(std::move(field));
			field.clear();
		};
		bool ended = false;
		// Where the record's first line ends inside a quoted value, and the
		// line its last quoted value opened on.
		std::size_t first_end = n;
		std::uint64_t opened_on = line;
		bool unclosed = false;
		while (i < n && !ended) {
			const char c = data[i];
			switch (state) {
			case State::FieldStart:
			case State::InField:
				if (c == delimiter) {
					save();
					state = State::FieldStart;
					++i;
				} else if (c == '\r' || c == '\n') {
					// The line end is not stepped over here, so that `i` still marks the record's
					// end after the loop.
					ended = true;
				} else if (state == State::FieldStart && c == quote) {
					state = State::Quoted;
					record.quoted = true;
					opened_on = line;
					++i;
				} else {
					// The rest of an unquoted field up to its end.
					std::size_t stop = i + 1;
					while (stop < n && data[stop] != delimiter && data[stop] != '\r' && data[stop] != '\n') ++stop;
					if (keep_fields) field.append(data.substr(i, stop - i));
					state = State::InField;
					i = stop;
				}
				break;
			case State::Quoted:
				if (c == quote) {
					state = State::QuoteInQuoted;
				} else {
					// A CR LF counts once, at its LF, though both bytes stay in the value.
					if (c == '\n' || (c == '\r' && !(i + 1 < n && data[i + 1] == '\n'))) {
						if (line == record.line) first_end = c == '\n' && i > pos && data[i - 1] == '\r' ? i - 1 : i;
						++line;
					}
					if (keep_fields) field += c;
				}
				++i;
				break;
			case State::QuoteInQuoted:
				if (c == quote) {
					if (keep_fields) field += c;
					state = State::Quoted;
					++i;
				} else if (c == delimiter) {
					save();
					state = State::FieldStart;
					++i;
				} else if (c == '\r' || c == '\n') {
					ended = true;
				} else {
					// Text after a closing quote is accepted on the line the value opened on: "a"b
					// reads as ab.
					unclosed = unclosed || line > opened_on;
					if (keep_fields) field += c;
					state = State::InField;
					++i;
				}
				break;
			}
		}
		unclosed = unclosed || state == State::Quoted;
		// For #,"a CR LF b with no closing quote, first_end is 4 (the CR), two fields are counted,
		// and reading resumes at 6, the b.
		if (record.marked && unclosed && first_end < n) {
			// The first line alone, its fields counted by the delimiter.
			record.end = base + first_end;
			record.count = 1 + static_cast<std::size_t>(std::count(data.begin() + pos, data.begin() + first_end, delimiter));
			record.unclosed = true;
			record.lines = 1;
			record.fields.clear();
			if (keep_fields) {
				std::size_t from = pos;
				for (std::size_t at = pos; at <= first_end; ++at) {
					if (at == first_end || data[at] == delimiter) {
						record.fields.emplace_back(data.substr(from, at - from));
						from = at + 1;
					}
				}
			}
			pos = line_end(first_end);
			record.next = base + pos;
			// Takes back the line ends counted inside the abandoned value.
			line = record.line + 1;
			field.clear();
			if (!take(record)) return pos;
			continue;
		}
		record.unclosed = unclosed;
		// The last field has no delimiter after it, so "a," gives two fields.
		save();
		record.end = base + i;
		record.lines = line - record.line + 1;
		pos = i < n ? line_end(i) : n;
		record.next = base + pos;
		++line;
		if (!take(record)) return pos;
	}
	return pos;
}

} // namespace murvanto::data::csv
