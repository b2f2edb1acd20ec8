#include "data/sources/csv/csv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/json/record.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"
#include "data/sources/csv/csv_comments.hpp"
#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/csv_short_header.hpp"
#include "data/sources/csv/date_forms.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

// The sniffer writes "(empty)" for a quote, escape or comment that the file
// does not use; read_csv wants the empty text for those.
std::string empty_marker_to_blank(const std::string& text) { return text == "(empty)" ? std::string() : text; }

Result<std::string> text_cell(const db::Value& value, const char* what) {
	auto text = value.as_text();
	if (!text) return fail(Error::database(std::string("sniff_csv returned no ") + what));
	return *text;
}

std::string precision_candidate(const std::string& name) {
	const std::string q = quote_identifier(name);
	const std::string t = "trim(" + q + ")";
	const std::string inexact = "(TRY_CAST(" + t + " AS BIGINT) IS NULL OR TRY_CAST(" + t +
	                            " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991)";
	return any_row(both("regexp_full_match(" + t + ", '[+-]?[0-9]+')", inexact));
}

Status check_has_data(const std::string& path) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	std::string buffer(1 << 16, '\0');
	bool first = true;
	Status outcome = fail(kEmptyCsv);
	while (true) {
		const ssize_t got = ::read(fd, buffer.data(), buffer.size());
		if (got < 0) {
			if (errno == EINTR) continue;
			outcome = fail(Error::from_errno(errno));
			break;
		}
		if (got == 0) break;
		std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
		if (first && chunk.starts_with("\xEF\xBB\xBF")) chunk.remove_prefix(3);
		first = false;
		bool found = false;
		for (unsigned char c : chunk) found = found || !is_blank_byte(c);
		if (found) {
			outcome = {};
			break;
		}
	}
	::close(fd);
	return outcome;
}

// The strict sniff did not find the fields: it could not settle on a dialect
// at all, or it read each line as one field although the header plainly holds
// a delimiter. Rows of differing lengths do both.
bool worth_padding(const Result<Dialect>& strict) {
	if (!strict) return strict.error().text().find("not possible to automatically detect the CSV parsing dialect") !=
	                    std::string::npos;
	if (strict->columns.size() != 1) return false;
	return strict->columns.front().name.find_first_of(",;\t|") != std::string::npos;
}

} // namespace

Result<std::vector<CsvColumn>> columns_from_json(std::string_view text) {
	// The sniffer's column list, read as any stored record list is.
	// The codec refers to its record, which must live as long.
	static const auto record = json::Record<CsvColumn>("struct CsvColumn")
	                               .required("name", &CsvColumn::name, json::text())
	                               .required("type", &CsvColumn::type, json::text());
	static const auto columns = json::list_of(record.codec());
	MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(text));
	return decode_value(value, columns);
}

Result<Dialect> sniff(db::Connection& conn, const std::string& path, bool null_padding, const SniffHints& hints) {
	std::string told;
	if (hints.delimiter) told += "delim=" + quote_literal(*hints.delimiter) + ", ";
	if (hints.skip_rows) told += "skip=" + std::to_string(*hints.skip_rows) + ", ";
	if (hints.comment) told += "comment=" + quote_literal(*hints.comment) + ", ";
	if (hints.new_line) told += "new_line=" + quote_literal(*hints.new_line) + ", ";
	if (!hints.sampled) told += "sample_size=-1, ";
	if (hints.sampled && hints.sample_rows) told += "sample_size=" + std::to_string(*hints.sample_rows) + ", ";
	const std::string sql =
	    "SELECT Delimiter,Quote,Escape,NewLineDelimiter,Comment,SkipRows,DateFormat,TimestampFormat,"
	    "CAST(to_json(Columns) AS VARCHAR) FROM sniff_csv(" +
	    quote_literal(path) + ", header=true, " + (null_padding ? "null_padding=true, " : "") + told +
	    "auto_type_candidates=['BOOLEAN','BIGINT','DOUBLE','DATE','TIMESTAMP','VARCHAR'])";
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
	if (result.rows.empty() || result.rows.front().size() < 9) {
		return fail(Error::database("sniff_csv returned no dialect"));
	}
	const db::Row& row = result.rows.front();
	Dialect out;
	MV_ASSIGN_OR_RETURN(out.delimiter, text_cell(row[0], "delimiter"));
	MV_ASSIGN_OR_RETURN(std::string quote, text_cell(row[1], "quote"));
	MV_ASSIGN_OR_RETURN(std::string escape, text_cell(row[2], "escape"));
	MV_ASSIGN_OR_RETURN(out.new_line, text_cell(row[3], "new-line delimiter"));
	MV_ASSIGN_OR_RETURN(std::string comment, text_cell(row[4], "comment"));
	out.quote = empty_marker_to_blank(quote);
	out.escape = empty_marker_to_blank(escape);
	out.comment = empty_marker_to_blank(comment);
	auto skip = row[5].as_uint64();
	if (!skip) return fail(Error::database("sniff_csv returned no row count to skip"));
	// Blank lines before the header are passed over by the sniffer but not
	// always counted in its rows to skip (a padded sniff counts none); the
	// read, told to skip none, would take the first blank line for the
	// header and the header for a row, and every line number would be off.
	out.skip_rows = std::max(*skip, leading_blank_lines(path));
	out.date_format = row[6].as_text();
	out.timestamp_format = row[7].as_text();
	MV_ASSIGN_OR_RETURN(std::string columns, text_cell(row[8], "columns"));
	MV_ASSIGN_OR_RETURN(out.columns, columns_from_json(columns));
	out.null_padding = null_padding;
	return out;
}

std::string read_expression(const std::string& path, const Dialect& dialect, const std::vector<CsvColumn>& columns) {
	const std::string read_path = dialect.read_from ? dialect.read_from->engine_path() : path;
	std::string out = "read_csv(" + quote_literal(read_path) + ",auto_detect=false,header=true,delim=" +
	                  quote_literal(dialect.delimiter) + ",quote=" + quote_literal(dialect.quote) +
	                  ",escape=" + quote_literal(dialect.escape) + ",new_line=" + quote_literal(dialect.new_line) +
	                  ",comment=" + quote_literal(dialect.comment) + ",skip=" + std::to_string(dialect.skip_rows);
	if (dialect.date_format) out += ",dateformat=" + quote_literal(*dialect.date_format);
	if (dialect.timestamp_format) out += ",timestampformat=" + quote_literal(*dialect.timestamp_format);
	if (dialect.null_padding) out += ",null_padding=true";
	out += ",columns={";
	for (size_t i = 0; i < columns.size(); ++i) {
		if (i) out += ",";
		out += quote_literal(columns[i].name) + ":" + quote_literal(columns[i].type);
	}
	out += "})";
	return out;
}

// The strict sniff, or, where it did not find the fields (worth_padding, or
// with `below_title` any failure or a single column), the sniff with short
// rows padded when that finds them.
Result<Dialect> padded_if_needed(db::Connection& own, const std::string& path, Result<Dialect> strict,
                                 const SniffHints& hints, bool below_title) {
	if (!worth_padding(strict) && !(below_title && (!strict || strict->columns.size() < 2))) return strict;
	auto padded = sniff(own, path, true, hints);
	if (!padded || padded->columns.size() < 2) return strict;
	// Padding also names the extra fields of rows longer than the header
	// ("column2"...). Those rows are refused instead, by the read itself,
	// with a message naming their line: only the header's fields are read.
	if (auto fields = header_field_count(path, *padded); fields && *fields >= 1 && *fields < padded->columns.size()) {
		padded->columns.resize(*fields);
	}
	return padded;
}

// The dialect as the sniffs find it, on the plan's own connection.
Result<Dialect> sniff_fields_on(db::Connection& own, const std::string& path,
                                const std::optional<std::string>& new_line) {
	SniffHints hints;
	hints.new_line = new_line;
	if (auto delimiter = separator_line(path)) {
		hints.delimiter = delimiter;
		hints.skip_rows = 1;
	}
	// Lines that begin with "#" at the top: a title block, skipped as lines
	// so that the engine is told no comment character, unless one of them
	// splits as the header does (it is then the header, or a row).
	if (!hints.delimiter) {
		if (const std::uint64_t block = title_block_lines(path); block > 0) {
			SniffHints titled = hints;
			titled.comment = std::string();
			titled.skip_rows = block;
			// Rows of differing lengths may leave the strict sniff one
			// column of its own naming.
			auto found = padded_if_needed(own, path, sniff(own, path, false, titled), titled, true);
			if (found && found->columns.size() > 1) {
				const auto lines = find_comment_lines(path, *found);
				if (lines && !lines->row_above_header) return settle_comment_lines(own, path, std::move(found), titled);
			}
		}
	}
	auto strict = sniff(own, path, false, hints);
	// A comment line counted among the lines to skip is skipped once, as a
	// comment; sniffed again so, the header is the line after it.
	if (strict && !hints.skip_rows) {
		if (const std::uint64_t comments = comment_lines_skipped(path, *strict); comments > 0) {
			hints.delimiter = strict->delimiter;
			hints.comment = strict->comment;
			hints.skip_rows = strict->skip_rows - comments;
			strict = sniff(own, path, false, hints);
		}
	}
	// Rows of the table taken for a preamble: read from the first line
	// instead, so that a longer row is refused with its line and a shorter
	// one padded, as anywhere else in the file.
	if (strict && !hints.skip_rows && skip_drops_rows(path, *strict)) {
		const Dialect skipping = *strict;
		hints.skip_rows = 0;
		hints.delimiter = skipping.delimiter;
		strict = sniff(own, path, false, hints);
		if (!strict || strict->skip_rows != 0) {
			// The sniffer finds no dialect from the first line: rows longer
			// than the header, which the read would refuse anyway.
			if (auto message = longer_row_message(path, skipping)) return fail(*message);
		}
	}
	// A title marked as a comment above rows of differing lengths: read as
	// a comment, the line after it is the header, and a longer row is
	// refused with its line, a shorter one padded, as in any other file. A
	// file of one column whose header starts with the mark keeps it.
	if (strict && !hints.comment && comment_title_read_as_header(path, *strict)) {
		SniffHints commented = hints;
		commented.comment = std::string(kTitleComment);
		auto found = padded_if_needed(own, path, sniff(own, path, false, commented), commented);
		if (found && found->columns.size() > 1) return settle_comment_lines(own, path, std::move(found), commented);
	}
	auto settled = settle_comment_lines(own, path, padded_if_needed(own, path, std::move(strict), hints), hints);
	// A header shorter than the rows, skipped as a title: it stays the
	// header, and the first row a row.
	if (settled && !hints.skip_rows) {
		if (auto kept = short_header_kept(own, path, *settled)) return std::move(*kept);
	}
	return settled;
}

Result<Dialect> sniff_fields(db::Connection& conn, const std::string& path,
                             const std::optional<std::string>& new_line) {
	// The sniffs run on a connection of their own: a failed attempt would
	// otherwise abort the import's transaction, and a second one could not run.
	MV_ASSIGN_OR_RETURN(auto own, conn.sibling());
	// Comment lines among the rows are found before the sniffer chooses a
	// comment character of its own.
	if (!separator_line(path)) {
		SniffHints plain;
		plain.new_line = new_line;
		plain.comment = std::string();
		const std::uint64_t block = title_block_lines(path);
		// The last line of a block that begins with "#" is the header
		// when it splits as the rows do ("#CHROM,POS,ID").
		if (block > 0) {
			plain.skip_rows = block - 1;
			if (auto found = sniff_around_comment_lines(*own, path, plain, true)) return std::move(*found);
		}
		plain.skip_rows = block;
		if (auto found = sniff_around_comment_lines(*own, path, plain)) return std::move(*found);
	}
	return sniff_fields_on(*own, path, new_line);
}

Result<ReadPlan> plan_read_whole(db::Connection& conn, const std::string& path,
                                 const std::optional<std::string>& new_line) {
	MV_RETURN_IF_ERROR(check_has_data(path));
	MV_ASSIGN_OR_RETURN(Dialect dialect, sniff_fields(conn, path, new_line));
	ReadPlan plan;
	plan.columns = dialect.columns;
	DateForms dates = DateForms::find(conn, path, dialect, plan.columns);

	// DOUBLE columns may hold integers a double cannot keep; each column of
	// dates is read by the first of its readings that reads every value.
	std::vector<size_t> doubles;
	std::vector<std::string> items;
	for (size_t column_idx = 0; column_idx < plan.columns.size(); ++column_idx) {
		if (plan.columns[column_idx].type != "DOUBLE") continue;
		doubles.push_back(column_idx);
		items.push_back(precision_candidate(plan.columns[column_idx].name));
	}
	for (auto& item : dates.checks()) items.push_back(std::move(item));
	db::Row flags;
	if (!items.empty()) {
		std::vector<CsvColumn> as_text = plan.columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		const std::string source = dates.scan_source(read_expression(path, dialect, as_text));
		if (!doubles.empty()) {
			MV_ASSIGN_OR_RETURN(flags, aggregate_row(conn, items, source));
		} else if (auto own = conn.sibling()) {
			// Dates alone: a file this read refuses keeps the sniffer's
			// types, and the copy of its rows refuses it with its line.
			if (auto scan = aggregate_row(**own, items, source)) flags = std::move(*scan);
		}
	}
	for (size_t k = 0; k < doubles.size(); ++k) {
		if (k < flags.size() && flags[k].as_bool().value_or(false)) {
			plan.columns[doubles[k]].type = "VARCHAR";
			plan.exact_integers = true;
		}
	}
	dates.settle(flags, doubles.size(), plan.columns);
	plan.source_expression = dates.source(path, dialect, plan.columns);
	plan.delimiter = dialect.delimiter;
	plan.quote = dialect.quote;
	plan.escape = dialect.escape;
	// Lines skipped as comments hide their quotes from the reader whether
	// the engine is told the character or skips them as lines.
	plan.comment = dialect.comment.empty() && dialect.comment_lines > 0 ? std::string(kTitleComment) : dialect.comment;
	plan.comment_lines = dialect.comment_lines;
	plan.read_from = dialect.read_from;
	plan.made_names = dialect.made_names;
	plan.row_names = dialect.row_names;
	return plan;
}

} // namespace murvanto::data::csv

namespace murvanto::data::csv {
namespace {

// Digits, signs, separators and the letters of times, exponents and zones:
// a value holding any other character is read by none of the sniffer's
// candidate types but text (booleans and special numbers are tested apart).
constexpr const char* kTypedAlphabet = "'[^0-9 \\t/.:,+eETZUCtzucAPMapm-]'";

// True when the file holds a byte whose meaning depends on a quote, an
// escape or a line end that the sample may not have shown (a quote or
// backslash in rows it missed): the whole-file sniff then decides.
bool holds_dialect_bytes(const std::string& path, const Dialect& dialect) {
	bool wanted[256] = {};
	wanted[static_cast<unsigned char>('\'')] = true;
	wanted[static_cast<unsigned char>('\\')] = true;
	if (dialect.quote.empty()) wanted[static_cast<unsigned char>('"')] = true;
	if (dialect.new_line != "\\r\\n") wanted[static_cast<unsigned char>('\r')] = true;
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return true;
	std::string buffer(1 << 20, '\0');
	bool found = false;
	while (!found) {
		const ssize_t got = ::read(fd, buffer.data(), buffer.size());
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) {
			found = got < 0;
			break;
		}
		for (ssize_t i = 0; i < got; ++i) found |= wanted[static_cast<unsigned char>(buffer[i])];
	}
	::close(fd);
	return found;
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

// A value of the column that is surely text; a column without one could
// have been typed otherwise from rows the sample missed. The casts are
// looser than the sniffer, so a value none of them reads is read by no
// candidate type ("0x10" is an integer to both).
std::string surely_text(const std::string& q) {
	return both(q + " IS NOT NULL AND TRY_CAST(" + q + " AS DOUBLE) IS NULL AND TRY_CAST(" + q + " AS BIGINT) IS NULL AND TRY_CAST(" +
	                q + " AS BOOLEAN) IS NULL",
	            "regexp_matches(" + q + ", " + kTypedAlphabet + ")");
}

// Rows read first when settling the text columns: enough for the values of
// an ordinary file, and one read of them for all the columns.
constexpr std::size_t kTextProbeRows = 2048;

// The VARCHAR columns of `columns` (quoted) with no value that is surely
// text in the first rows of `source`, usually the first one settling each;
// nullopt when those rows cannot be read. The columns left are searched
// through the whole file by the plan's one scan. The read tests every
// column in one statement: a statement per column would bind the file's
// whole column list once per text column, which for thousands of columns
// costs minutes.
std::optional<std::vector<std::string>> text_columns_unsettled(db::Connection& conn, const std::string& source,
                                                               const std::vector<CsvColumn>& columns) {
	std::vector<std::string> open;
	for (const auto& column : columns) {
		if (column.type == "VARCHAR") open.push_back(quote_identifier(column.name));
	}
	if (open.empty()) return open;
	std::string first = "(SELECT ";
	for (std::size_t i = 0; i < open.size(); ++i) first += (i ? "," : "") + open[i];
	first += " FROM " + source + " LIMIT " + std::to_string(kTextProbeRows) + ")";
	std::vector<std::string> items;
	for (const auto& q : open) items.push_back(any_row(surely_text(q)));
	auto found = aggregate_row(conn, items, first);
	if (!found) return std::nullopt;
	std::vector<std::string> left;
	for (std::size_t i = 0; i < open.size(); ++i) {
		if (!(*found)[i].as_bool().value_or(false)) left.push_back(open[i]);
	}
	return left;
}

// The plan from the sniffer's sample, or nullopt when the whole-file read
// does not confirm it.
std::optional<ReadPlan> plan_sampled(db::Connection& conn, const std::string& path,
                                     std::optional<std::uint64_t> sample_rows,
                                     const std::optional<std::string>& new_line) {
	if (separator_line(path)) return std::nullopt;
	// A failed read must not abort the import's transaction.
	auto own = conn.sibling();
	if (!own) return std::nullopt;
	SniffHints hints;
	hints.sampled = true;
	hints.sample_rows = sample_rows;
	hints.new_line = new_line;
	auto dialect = sniff(**own, path, false, hints);
	if (!dialect || dialect->columns.empty() || dialect->skip_rows != 0 || !dialect->comment.empty() ||
	    worth_padding(dialect) || comment_title_read_as_header(path, *dialect)) {
		return std::nullopt;
	}
	// A two-digit year read first may be read in another order, and a
	// date format of another order than the timestamps': the whole-file
	// plan settles which.
	if (dates_need_whole_file(*dialect)) return std::nullopt;
	if (holds_dialect_bytes(path, *dialect)) return std::nullopt;
	// Every column is read as text and each typed one tested by the
	// sniffer's own forms of its type (one statement for all of them).
	std::vector<CsvColumn> read = dialect->columns;
	for (auto& column : read) column.type = "VARCHAR";
	const std::string source = read_expression(path, *dialect, read);
	const auto unsettled_text = text_columns_unsettled(**own, source, dialect->columns);
	if (!unsettled_text) return std::nullopt;
	// Per typed column: whether some value is in no form the sniffer reads
	// as its type; then for DOUBLE columns the precision test of the
	// whole-file plan; then for each text column the first rows did not
	// settle, whether some value is surely text. count(*) has every row parsed.
	std::vector<std::size_t> typed;
	std::vector<std::size_t> doubles;
	std::vector<std::string> items;
	for (std::size_t i = 0; i < read.size(); ++i) {
		const std::string& type = dialect->columns[i].type;
		if (type == "VARCHAR") continue;
		const std::string q = quote_identifier(read[i].name);
		auto form = sniffer_form(q, type, *dialect);
		if (!form) return std::nullopt;
		items.push_back(any_row(both(q + " IS NOT NULL", "NOT (" + *form + ")")));
		typed.push_back(i);
	}
	for (std::size_t i : typed) {
		if (dialect->columns[i].type != "DOUBLE") continue;
		items.push_back(precision_candidate(read[i].name));
		doubles.push_back(i);
	}
	for (const auto& q : *unsettled_text) items.push_back(any_row(surely_text(q)));
	items.push_back("count(*)");
	auto scan = aggregate_row(**own, items, source);
	if (!scan) return std::nullopt;
	const db::Row& row = *scan;
	const std::size_t text_from = typed.size() + doubles.size();
	if (row.size() != text_from + unsettled_text->size() + 1) return std::nullopt;
	for (std::size_t k = 0; k < typed.size(); ++k) {
		if (row[k].as_bool().value_or(true)) return std::nullopt;
	}
	for (std::size_t k = 0; k < unsettled_text->size(); ++k) {
		if (!row[text_from + k].as_bool().value_or(false)) return std::nullopt;
	}
	ReadPlan plan;
	plan.columns = dialect->columns;
	for (std::size_t k = 0; k < doubles.size(); ++k) {
		auto inexact = row[typed.size() + k].as_bool();
		if (!inexact) return std::nullopt;
		if (*inexact) {
			plan.columns[doubles[k]].type = "VARCHAR";
			plan.exact_integers = true;
		}
	}
	plan.source_expression = read_expression(path, *dialect, plan.columns);
	plan.delimiter = dialect->delimiter;
	plan.quote = dialect->quote;
	plan.escape = dialect->escape;
	plan.comment = dialect->comment;
	return plan;
}

} // namespace

Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path, bool* sampled,
                           std::optional<std::uint64_t> sample_rows, const std::optional<std::string>& new_line) {
	MV_RETURN_IF_ERROR(check_has_data(path));
	if (auto plan = plan_sampled(conn, path, sample_rows, new_line)) {
		if (sampled) *sampled = true;
		return std::move(*plan);
	}
	if (sampled) *sampled = false;
	return plan_read_whole(conn, path, new_line);
}

} // namespace murvanto::data::csv
