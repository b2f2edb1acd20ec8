#include "data/sources/csv/sampled_plan.hpp"

#include "data/sources/csv/boolean_spelling.hpp"
#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/long_scan.hpp"
#include "data/sources/csv/date_forms.hpp"
#include "data/sources/csv/sniff.hpp"
#include "data/sources/csv/typed_forms.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

// Digits, signs, separators and the letters of times, exponents and zones:
// a value holding any other character is read by none of the sniffer's
// candidate types but text (booleans and special numbers are tested apart).
constexpr const char* kTypedAlphabet = "'[^0-9 \\t/.:,+eETZUCtzucAPMapm-]'";

// True when the file holds a byte whose meaning depends on a quote, an
// escape or a line end that the sample may not have shown (a quote or
// backslash in rows it missed): the whole-file sniff then decides.
bool holds_dialect_bytes(const std::string& path, const Dialect& dialect) {
	const auto bytes = file_bytes(path);
	if (!bytes) return true;
	return bytes->holds('\'') || bytes->holds('\\') || (dialect.quote.empty() && bytes->holds('"')) ||
	       (dialect.new_line != "\\r\\n" && bytes->holds('\r'));
}

// One part of a date or time format as the sniffer takes it; nullopt for a
// part it has no pattern for here.
std::optional<std::string> format_part_pattern(char specifier) {
	switch (specifier) {
	case 'Y': return "[1-9][0-9]{3}";
	case 'y': return "[0-9]{2}";
	case 'm': return "(0?[1-9]|1[0-2])";
	case 'd': return "(0?[1-9]|[12][0-9]|3[01])";
	case 'H': return "([01]?[0-9]|2[0-3])";
	case 'I': return "(0?[1-9]|1[0-2])";
	case 'M':
	case 'S': return "[0-5]?[0-9]";
	case 'f': return "[0-9]{1,6}";
	case 'p': return "(AM|PM)";
	case '%': return "%";
	default: return std::nullopt;
	}
}

// The pattern of the values a strptime format reads, each part in its
// plain digits.
std::optional<std::string> format_pattern(const std::string& format) {
	std::string out;
	for (std::size_t i = 0; i < format.size(); ++i) {
		const char c = format[i];
		if (c == '%') {
			if (i + 1 == format.size()) return std::nullopt;
			auto part = format_part_pattern(format[++i]);
			if (!part) return std::nullopt;
			out += *part;
		} else if (std::string_view("\\.^$|?*+()[]{}").find(c) != std::string_view::npos) {
			out += '\\';
			out += c;
		} else {
			out += c;
		}
	}
	return out;
}

// The forms in which the sniffer surely reads a value as the type it gave
// the column from its sample, as a condition on the value read as text; a
// column none of whose values falls outside keeps that type when the whole
// file is sniffed. DuckDB's casts are looser than its sniffer ("1" and "y"
// are booleans to a cast, "+5" and "007" numbers, "2024-01-02 10:00+02" a
// timestamp), so a typed read cannot tell. The forms are those tried against
// the sniffer; a value in any other form is left to the whole-file sniff,
// even where the sniffer would have read it (an unusual form, not a wrong one).
// nullopt when the type, or its format, has no such forms here.
std::optional<std::string> sniffer_form(const std::string& q, const std::string& type, const Dialect& dialect) {
	const auto matches = [&](const std::string& pattern) {
		return "regexp_full_match(" + q + ", " + quote_literal(pattern) + ")";
	};
	// Dates and times in the file-wide format, or in ISO form when the
	// sniffer reports none; the calendar is the reader's to check.
	const auto dated = [&](const std::optional<std::string>& format, const char* sql_type,
	                       const std::string& iso) -> std::optional<std::string> {
		if (!format) return both(matches(iso), "TRY_CAST(" + q + " AS " + sql_type + ") IS NOT NULL");
		auto pattern = format_pattern(*format);
		if (!pattern) return std::nullopt;
		return both(matches(*pattern), "try_strptime(" + q + ", " + quote_literal(*format) + ") IS NOT NULL");
	};
	const std::string iso_date = "[1-9][0-9]{3}-(0?[1-9]|1[0-2])-(0?[1-9]|[12][0-9]|3[01])";
	if (type == "BOOLEAN") return matches("[tT]([rR][uU][eE])?|[fF]([aA][lL][sS][eE])?|[yY][eE][sS]|[nN][oO]");
	// Spaces around the digits are read, a plus sign or a leading zero not.
	if (type == "BIGINT") return both(matches(" *(0|-?[1-9][0-9]*|-0) *"), "TRY_CAST(" + q + " AS BIGINT) IS NOT NULL");
	// Spaces before the number only.
	if (type == "DOUBLE") {
		return "(" + matches(" *-?((0|[1-9][0-9]*)(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?") + " OR " +
		       matches("-?(inf|Inf|INF|infinity|Infinity|INFINITY|nan|NaN|NAN)") + ")";
	}
	if (type == "DATE") return dated(dialect.date_format, "DATE", iso_date);
	if (type == "TIMESTAMP") {
		return dated(dialect.timestamp_format, "TIMESTAMP",
		             iso_date + "([ T]([01]?[0-9]|2[0-3]):[0-5]?[0-9](:[0-5]?[0-9](\\.[0-9]{1,6})?)?)?");
	}
	return std::nullopt;
}

// Rows read first when settling the text columns: enough for the values of
// an ordinary file, and one read of them for all the columns.
constexpr std::size_t kTextProbeRows = 2048;

// The VARCHAR columns of `columns` (their names) with no value that is surely
// text in the first rows of `source`, usually the first one settling each;
// nullopt when those rows cannot be read. The columns left are searched
// through the whole file by the plan's one scan. The read tests every
// column in one statement: a statement per column would bind the file's
// whole column list once per text column, which for thousands of columns
// costs minutes; the column aggregates bind that test once for them all.
std::optional<std::vector<std::string>> text_columns_unsettled(db::Connection& conn, const std::string& source,
                                                               const std::vector<CsvColumn>& columns) {
	std::vector<std::string> names;
	std::vector<std::string> open;
	for (const auto& column : columns) {
		if (column.type != "VARCHAR") continue;
		names.push_back(column.name);
		open.push_back(quote_identifier(column.name));
	}
	if (open.empty()) return open;
	const TimedStep step("text probe (first rows)");
	std::string first = "(SELECT ";
	for (std::size_t i = 0; i < open.size(); ++i) first += (i ? "," : "") + open[i];
	first += " FROM " + source + " LIMIT " + std::to_string(kTextProbeRows) + ")";
	auto found = column_aggregates(
	    conn, names, {[](const std::string& name) { return any_row(surely_text(quote_identifier(name))); }}, first);
	if (!found || found->size() != open.size()) return std::nullopt;
	std::vector<std::string> left;
	for (std::size_t i = 0; i < open.size(); ++i) {
		const db::Row& answer = (*found)[i];
		if (answer.empty() || !answer.front().as_bool().value_or(false)) left.push_back(names[i]);
	}
	return left;
}

// The plan of a dialect sniffed from the sniffer's sample, or nullopt when
// the whole-file read does not confirm it.
std::optional<ReadPlan> confirmed_plan(db::Connection& own, const std::string& path, Result<Dialect> dialect) {
	if (!dialect || dialect->columns.empty() || worth_padding(dialect)) {
		return std::nullopt;
	}
	// A two-digit year read first may be read in another order, and numbers
	// parted by spaces are no date: the whole-file plan settles them.
	if (dates_need_whole_file(*dialect)) return std::nullopt;
	if (holds_dialect_bytes(path, *dialect)) return std::nullopt;
	// Columns of dates are read as the whole-file plan reads them, each in
	// its own form and order (date_forms.hpp), from the forms of the first
	// rows, which the one pass below confirms for the whole file.
	std::vector<CsvColumn> columns = dialect->columns;
	DateForms dates = DateForms::find(own, path, *dialect, columns);
	if (!dates.leave_sniffed_readings()) return std::nullopt;
	// Every column is read as text and each typed one tested by the
	// sniffer's own forms of its type (one statement for all of them).
	std::vector<CsvColumn> read = dialect->columns;
	for (auto& column : read) column.type = "VARCHAR";
	const std::string source = read_expression(path, *dialect, read);
	const auto unsettled_text = text_columns_unsettled(own, source, columns);
	if (!unsettled_text) return std::nullopt;
	// Per typed column: whether some value is in no form the sniffer reads
	// as its type; then for DOUBLE columns the precision test of the
	// whole-file plan; for BOOLEAN columns how they spell their values; the
	// checks of the columns of dates; then for each text column the first
	// rows did not settle, whether some value is surely text. count(*) has
	// every row parsed.
	std::vector<std::size_t> typed;
	std::vector<std::size_t> doubles;
	std::size_t booleans = 0;
	std::vector<ColumnQuestion> questions;
	for (std::size_t i = 0; i < read.size(); ++i) {
		const std::string& type = columns[i].type;
		if (type == "VARCHAR" || dates.reads_by_forms(i)) continue;
		// A column the date forms typed otherwise than the sniffer did.
		if (type != dialect->columns[i].type) return std::nullopt;
		if (!sniffer_form(quote_identifier(read[i].name), type, *dialect)) return std::nullopt;
		questions.push_back({read[i].name, [type, &dialect](const std::string& name) {
			                     const std::string q = quote_identifier(name);
			                     return any_row(both(q + " IS NOT NULL", "NOT (" + *sniffer_form(q, type, *dialect) + ")"));
		                     }});
		typed.push_back(i);
	}
	for (std::size_t i : typed) {
		if (columns[i].type != "DOUBLE") continue;
		questions.push_back({read[i].name, precision_candidate});
		doubles.push_back(i);
	}
	for (std::size_t i : typed) {
		if (columns[i].type != "BOOLEAN") continue;
		for (std::size_t k = 0; k < kBooleanSpellingChecks; ++k) {
			questions.push_back({read[i].name, [k](const std::string& name) { return boolean_spelling_checks(name)[k]; }});
		}
		++booleans;
	}
	const std::size_t dates_from = questions.size();
	for (auto& question : dates.check_questions()) questions.push_back(std::move(question));
	const std::size_t text_from = questions.size();
	// The answers of the pass, from the read by hand or the engine's scan.
	std::vector<bool> inexact;
	std::vector<BooleanSpelling> spellings;
	db::Row date_flags;
	// A file without quotes read by hand, where that tells; otherwise the
	// engine's scan.
	const std::string read_path = dialect->read_from ? dialect->read_from->engine_path() : path;
	std::optional<TypedForms> by_hand;
	if (unsettled_text->empty()) {
		if (auto asks = dates.hand_asks()) by_hand = typed_forms_if_they_hold(read_path, *dialect, *asks);
	}
	if (by_hand && by_hand->inexact.size() == doubles.size() && by_hand->booleans.size() == booleans) {
		inexact = by_hand->inexact;
		spellings = by_hand->booleans;
		date_flags = dates.hand_flags(by_hand->unread);
	} else {
		for (const auto& name : *unsettled_text) {
			questions.push_back({name, [](const std::string& text) { return any_row(surely_text(quote_identifier(text))); }});
		}
		// Asked of any column: every row of the read holds a value of each.
		questions.push_back({read.front().name, [](const std::string&) { return std::string("count(*)"); }});
		const TimedStep step("sample confirmation scan");
		auto scan = scan_answers(own, questions, dates.scan_source(source), read_path);
		if (!scan) return std::nullopt;
		const db::Row& row = *scan;
		if (row.size() != text_from + unsettled_text->size() + 1) return std::nullopt;
		for (std::size_t k = 0; k < typed.size(); ++k) {
			if (row[k].as_bool().value_or(true)) return std::nullopt;
		}
		for (std::size_t k = 0; k < unsettled_text->size(); ++k) {
			if (!row[text_from + k].as_bool().value_or(false)) return std::nullopt;
		}
		for (std::size_t k = 0; k < doubles.size(); ++k) {
			auto flag = row[typed.size() + k].as_bool();
			if (!flag) return std::nullopt;
			inexact.push_back(*flag);
		}
		for (std::size_t k = 0; k < booleans; ++k) {
			spellings.push_back(boolean_spelling_from(row, typed.size() + doubles.size() + k * kBooleanSpellingChecks));
		}
		date_flags.assign(row.begin() + static_cast<std::ptrdiff_t>(dates_from),
		                  row.begin() + static_cast<std::ptrdiff_t>(text_from));
	}
	ReadPlan plan;
	plan.columns = columns;
	for (std::size_t k = 0; k < doubles.size(); ++k) {
		if (inexact[k]) {
			plan.columns[doubles[k]].type = "VARCHAR";
			plan.exact_integers = true;
		}
	}
	keep_spelled_booleans(plan.columns, spellings);
	dates.settle(date_flags, 0, plan.columns);
	// A column of dates whose file holds other forms than its first rows is
	// read as the whole-file sniff types it.
	if (dates.forms_changed()) return std::nullopt;
	Dialect formats = *dialect;
	plan.source_expression = dates.source(path, formats, plan.columns);
	take_dialect(plan, *dialect);
	return plan;
}

} // namespace

std::string surely_text(const std::string& q) {
	return both(q + " IS NOT NULL AND TRY_CAST(" + q + " AS DOUBLE) IS NULL AND TRY_CAST(" + q + " AS BIGINT) IS NULL AND TRY_CAST(" +
	                q + " AS BOOLEAN) IS NULL",
	            "regexp_matches(" + q + ", " + kTypedAlphabet + ")");
}

std::optional<ReadPlan> plan_sampled(db::Connection& own, const std::string& path, Result<Dialect> dialect) {
	return confirmed_plan(own, path, std::move(dialect));
}

} // namespace murvanto::data::csv
