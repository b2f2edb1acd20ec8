#include "data/sources/csv/csv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "common/json/record.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"
#include "data/sources/csv/csv_comments.hpp"
#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/file_bytes.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/typed_forms.hpp"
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

// True when some row satisfies `condition`: the answer of
// count(*) FILTER (WHERE condition) > 0, without a filtered aggregate, which
// the engine evaluates over a copy of every column the statement reads, so
// that a scan of thousands of columns costs their square.
std::string any_row(const std::string& condition) { return "coalesce(bool_or(" + condition + "),false)"; }

// Aggregates computed by one statement at most. Each holds intermediate
// vectors for the length of the scan, so one statement over thousands of
// columns outgrows the dataset's memory limit; a file of ordinary width is
// still scanned once.
constexpr std::size_t kAggregatesPerScan = 1024;

// The aggregates `items` over `source` as one row, in their order, from as
// few statements as kAggregatesPerScan allows; each statement reads every
// row, so a row that cannot be read fails the whole as it fails one.
Result<db::Row> aggregate_row(db::Connection& conn, const std::vector<std::string>& items, const std::string& source) {
	db::Row out;
	out.reserve(items.size());
	for (std::size_t start = 0; start < items.size(); start += kAggregatesPerScan) {
		const std::size_t end = std::min(items.size(), start + kAggregatesPerScan);
		std::string sql = "SELECT ";
		for (std::size_t i = start; i < end; ++i) sql += (i > start ? "," : "") + items[i];
		MV_ASSIGN_OR_RETURN(db::QueryResult scan, conn.query(sql + " FROM " + source));
		if (scan.rows.size() != 1 || scan.rows.front().size() != end - start) {
			return fail(Error::database("CSV scan returned no aggregate"));
		}
		for (auto& cell : scan.rows.front()) out.push_back(std::move(cell));
	}
	return out;
}

// A condition that is true exactly where `a AND b` is true (false where that
// is false or NULL), for tests that only ask whether it holds. The
// engine plans a conjunction with a regular expression in it at a cost that
// grows with the square of such conjunctions in the statement (seconds at a few
// hundred columns); a CASE holds the same test.
std::string both(const std::string& a, const std::string& b) { return "CASE WHEN " + a + " THEN " + b + " ELSE false END"; }

std::string precision_candidate(const std::string& name) {
	const std::string q = quote_identifier(name);
	const std::string t = "trim(" + q + ")";
	const std::string inexact = "(TRY_CAST(" + t + " AS BIGINT) IS NULL OR TRY_CAST(" + t +
	                            " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991)";
	return any_row(both("regexp_full_match(" + t + ", '[+-]?[0-9]+')", inexact));
}

// A DATE or TIMESTAMP column read with the file-wide format must hold only
// values of that format: the sniffer reports one date and one timestamp
// format for the whole file, while it may have typed another column, or some
// values of the same column, by another spelling (2024-01-02 beside
// 02/03/2024). Such a column is read as text instead of failing the file.
std::string format_candidate(const std::string& name, const std::string& format) {
	const std::string q = quote_identifier(name);
	return any_row(q + " IS NOT NULL AND try_strptime(" + q + ", " + quote_literal(format) + ") IS NULL");
}

// The orders a date or time format with a two-digit year may be read in: the
// format itself, then, when it reads the year first ("%y/%m/%d"), the same
// parts day first and month first. The sniffer reports the year first
// whenever that reading fits, even where the others fit too (03/01/09 is
// 2003-01-09 to it), so that one goes first only when no other order reads
// every value it reads; otherwise the order the sniffer itself takes for a
// four-digit year, day first, then month first.
std::vector<std::string> year_orders(const std::string& format) {
	// "%y", a separator, "%m", a separator, "%d", then any time of day.
	if (format.size() < 8 || !format.starts_with("%y") || format.compare(3, 2, "%m") != 0 ||
	    format.compare(6, 2, "%d") != 0) {
		return {format};
	}
	const char first = format[2];
	const char second = format[5];
	const std::string time = format.substr(8);
	return {format, std::string("%d") + first + "%m" + second + "%y" + time,
	        std::string("%m") + first + "%d" + second + "%y" + time};
}

// A date whose year has one or two digits, whichever part it is, with
// nothing after it or a time of day. The engine's own reading of a date
// without a format, and its %Y, take such a year as written: 7/10/14 18:37
// is the year 7 to them.
constexpr const char* kShortYearDate = "'[0-9]{1,2}[-/. ][0-9]{1,2}[-/. ][0-9]{1,2}([ T].*)?'";

// The first rows that tell whether a text column may hold nothing else.
constexpr std::size_t kShortYearProbeRows = 2048;

// Of a column, the least of its values written with such a year, each run
// of digits written 9 ("9/9/9 9:9"); NULL when it has none.
std::string short_year_form(const std::string& name) {
	const std::string t = "trim(" + quote_identifier(name) + ")";
	return "min(CASE WHEN regexp_full_match(" + t + ", " + kShortYearDate + ") THEN regexp_replace(" + t +
	       ", '[0-9]+', '9', 'g') END)";
}

// The format that reads values of `form` year first, so that year_orders
// gives its other orders; nullopt for a time of day in no form here (such
// a column is kept as written).
std::optional<std::string> year_first_format(std::string_view form) {
	constexpr std::string_view kSeparators = "-/. ";
	if (form.size() < 5 || form[0] != '9' || form[2] != '9' || form[4] != '9' ||
	    kSeparators.find(form[1]) == std::string_view::npos || kSeparators.find(form[3]) == std::string_view::npos) {
		return std::nullopt;
	}
	std::string out = std::string("%y") + form[1] + "%m" + form[3] + "%d";
	const std::string_view time = form.substr(5);
	if (time.empty()) return out;
	constexpr std::pair<std::string_view, std::string_view> kTimes[] = {
	    {"9:9", "%H:%M"}, {"9:9:9", "%H:%M:%S"}, {"9:9:9.9", "%H:%M:%S.%f"}};
	for (const auto& [written, format] : kTimes) {
		if ((time.front() == ' ' || time.front() == 'T') && time.substr(1) == written) {
			return out + time.front() + std::string(format);
		}
	}
	return std::nullopt;
}

// Of `orders` (year_orders), the one to read by, given for each column of
// that type whether some value is not read by each order: the first of day
// first and month first that reads wholly every column some order reads
// wholly, else the year first.
std::size_t settled_order(const std::vector<std::vector<bool>>& unread, std::size_t orders) {
	for (std::size_t order = 1; order < orders; ++order) {
		bool reads_as_much = true;
		for (const auto& column : unread) {
			const bool read_by_none = std::all_of(column.begin(), column.end(), [](bool left) { return left; });
			reads_as_much = reads_as_much && (read_by_none || !column[order]);
		}
		if (reads_as_much) return order;
	}
	return 0;
}

// A DATE or TIMESTAMP column whose format (none, or one with %Y) would
// read a year of one or two digits as written is read by the orders of a
// year the sniffer reports as two digits read first (year_orders): its
// type's format becomes the year-first format of the first such column's
// values, and the plan's format check settles the order, or reads as text
// each column no order reads wholly. A column whose values are in a form no
// format is built for here is read as text at once. A text column all of
// whose values are such dates with a time of day is a TIMESTAMP column of
// that kind: the sniffer tries a time of day after a two-digit year in few
// orders (day first with seconds only), while it tries every order for the
// date alone.
void settle_short_years(db::Connection& conn, const std::string& path, Dialect& dialect,
                        std::vector<CsvColumn>& columns) {
	const TimedStep step("short-year scan");
	// On a connection of its own: a file the read refuses is refused, as
	// before, by the copy of its rows, with the line it fails on, and the
	// import's transaction goes on.
	auto own = conn.sibling();
	if (!own) return;
	std::vector<CsvColumn> as_text = columns;
	for (auto& column : as_text) column.type = "VARCHAR";
	const std::string source = read_expression(path, dialect, as_text);
	const auto all_short = [&](const std::string& name) {
		const std::string t = "trim(" + quote_identifier(name) + ")";
		return "coalesce(bool_and(" + t + " IS NULL OR regexp_full_match(" + t + ", " + kShortYearDate + ")),false)";
	};
	// Text columns are searched through the file only where its first rows
	// hold such dates and nothing else: one short read for all of them.
	std::vector<bool> text_candidate(columns.size(), false);
	{
		std::vector<std::size_t> texts;
		std::vector<std::string> probes;
		for (std::size_t i = 0; i < columns.size(); ++i) {
			if (columns[i].type != "VARCHAR") continue;
			texts.push_back(i);
			probes.push_back(all_short(columns[i].name));
		}
		if (!texts.empty()) {
			const std::string first_rows =
			    "(SELECT * FROM " + source + " LIMIT " + std::to_string(kShortYearProbeRows) + ")";
			const auto probed = aggregate_row(**own, probes, first_rows);
			if (!probed) return;
			for (std::size_t k = 0; k < texts.size(); ++k) {
				text_candidate[texts[k]] = (*probed)[k].as_bool().value_or(false);
			}
		}
	}
	std::vector<std::size_t> scanned;
	std::vector<std::string> items;
	for (std::size_t i = 0; i < columns.size(); ++i) {
		const std::string& type = columns[i].type;
		if (type == "VARCHAR") {
			if (!text_candidate[i]) continue;
			items.push_back(all_short(columns[i].name));
		} else if (type == "DATE" || type == "TIMESTAMP") {
			const auto& format = type == "DATE" ? dialect.date_format : dialect.timestamp_format;
			if (format && format->find("%Y") == std::string::npos) continue;
			items.push_back("true");
		} else {
			continue;
		}
		scanned.push_back(i);
		items.push_back(short_year_form(columns[i].name));
	}
	if (scanned.empty()) return;
	const auto found = aggregate_row(**own, items, source);
	if (!found || found->size() != 2 * scanned.size()) return;
	// A text column is read as a TIMESTAMP only where every column sniffed
	// as one reads a short year too: the others would have to share its
	// format and be read as text.
	bool promote = !dialect.timestamp_format || dialect.timestamp_format->find("%Y") != std::string::npos;
	for (std::size_t i = 0, k = 0; i < columns.size(); ++i) {
		const bool in_scan = k < scanned.size() && scanned[k] == i;
		if (columns[i].type == "TIMESTAMP" && (!in_scan || (*found)[2 * k + 1].is_null())) promote = false;
		if (in_scan) ++k;
	}
	std::vector<std::string> replaced;
	for (std::size_t k = 0; k < scanned.size(); ++k) {
		const bool whole = (*found)[2 * k].as_bool().value_or(false);
		const auto form = (*found)[2 * k + 1].as_text();
		CsvColumn& column = columns[scanned[k]];
		if (!whole || !form) continue;
		const auto format = year_first_format(*form);
		if (column.type == "VARCHAR") {
			// A date alone the sniffer has tried in every order.
			if (!promote || !format || form->size() <= 5) continue;
			column.type = "TIMESTAMP";
		}
		// A later column of a type already given its format is checked
		// against it with the others.
		if (std::find(replaced.begin(), replaced.end(), column.type) != replaced.end()) continue;
		if (!format) {
			column.type = "VARCHAR";
			continue;
		}
		(column.type == "DATE" ? dialect.date_format : dialect.timestamp_format) = *format;
		replaced.push_back(column.type);
	}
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
	const TimedStep step(hints.sampled ? "sniff (sample)" : "sniff (whole file)");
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
	return settle_comment_lines(own, path, padded_if_needed(own, path, std::move(strict), hints), hints);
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
		plain.skip_rows = title_block_lines(path);
		MV_ASSIGN_OR_RETURN(auto found, sniff_around_comment_lines(*own, path, plain));
		if (found) return std::move(*found);
	}
	return sniff_fields_on(*own, path, new_line);
}

Result<ReadPlan> plan_read_whole(db::Connection& conn, const std::string& path,
                                 const std::optional<std::string>& new_line) {
	MV_RETURN_IF_ERROR(check_has_data(path));
	MV_ASSIGN_OR_RETURN(Dialect dialect, sniff_fields(conn, path, new_line));
	ReadPlan plan;
	plan.columns = dialect.columns;
	settle_short_years(conn, path, dialect, plan.columns);

	// DOUBLE columns may hold integers a double cannot keep; DATE and
	// TIMESTAMP columns must hold the file-wide format in every value, in
	// the order of its parts that settled_order chooses.
	enum class Check { Precision, Format };
	struct Candidate {
		size_t column;
		Check check;
		size_t order = 0;
	};
	const std::vector<std::string> date_orders =
	    dialect.date_format ? year_orders(*dialect.date_format) : std::vector<std::string>{};
	const std::vector<std::string> time_orders =
	    dialect.timestamp_format ? year_orders(*dialect.timestamp_format) : std::vector<std::string>{};
	const auto orders_of = [&](const std::string& type) -> const std::vector<std::string>& {
		return type == "DATE" ? date_orders : time_orders;
	};
	std::vector<Candidate> candidates;
	for (size_t column_idx = 0; column_idx < plan.columns.size(); ++column_idx) {
		const std::string& type = plan.columns[column_idx].type;
		if (type == "DOUBLE") candidates.push_back({column_idx, Check::Precision});
		if (type == "DATE" || type == "TIMESTAMP") {
			for (size_t order = 0; order < orders_of(type).size(); ++order) {
				candidates.push_back({column_idx, Check::Format, order});
			}
		}
	}
	if (!candidates.empty()) {
		std::vector<CsvColumn> as_text = plan.columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		std::vector<std::string> items;
		for (const Candidate& candidate : candidates) {
			const CsvColumn& column = plan.columns[candidate.column];
			if (candidate.check == Check::Precision) {
				items.push_back(precision_candidate(column.name));
			} else {
				items.push_back(format_candidate(column.name, orders_of(column.type)[candidate.order]));
			}
		}
		const TimedStep step("precision and format scan");
		MV_ASSIGN_OR_RETURN(const db::Row flags, aggregate_row(conn, items, read_expression(path, dialect, as_text)));
		// Per type, each column's unread flags by order, then the order read by.
		std::map<std::string, std::map<size_t, std::vector<bool>>> unread;
		for (size_t i = 0; i < candidates.size(); ++i) {
			const bool flagged = i < flags.size() && flags[i].as_bool().value_or(false);
			const Candidate& candidate = candidates[i];
			CsvColumn& column = plan.columns[candidate.column];
			if (candidate.check == Check::Format) {
				unread[column.type][candidate.column].push_back(flagged);
			} else if (flagged) {
				column.type = "VARCHAR";
				plan.exact_integers = true;
			}
		}
		for (const auto& [type, columns] : unread) {
			std::vector<std::vector<bool>> by_column;
			for (const auto& [column_idx, by_order] : columns) by_column.push_back(by_order);
			const size_t order = settled_order(by_column, orders_of(type).size());
			(type == "DATE" ? dialect.date_format : dialect.timestamp_format) = orders_of(type)[order];
			for (const auto& [column_idx, by_order] : columns) {
				if (by_order[order]) plan.columns[column_idx].type = "VARCHAR";
			}
		}
	}
	plan.source_expression = read_expression(path, dialect, plan.columns);
	plan.delimiter = dialect.delimiter;
	plan.quote = dialect.quote;
	plan.escape = dialect.escape;
	// Lines skipped as comments hide their quotes from the reader whether
	// the engine is told the character or skips them as lines.
	plan.comment = dialect.comment.empty() && dialect.comment_lines > 0 ? std::string(kTitleComment) : dialect.comment;
	plan.comment_lines = dialect.comment_lines;
	plan.read_from = dialect.read_from;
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
	const TimedStep step("text probe (first rows)");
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

// The plan of a dialect sniffed from the sniffer's sample, or nullopt when
// the whole-file read does not confirm it.
std::optional<ReadPlan> confirmed_plan(db::Connection& own, const std::string& path, Result<Dialect> dialect) {
	if (!dialect || dialect->columns.empty() || worth_padding(dialect) || comment_title_read_as_header(path, *dialect)) {
		return std::nullopt;
	}
	// A two-digit year read first may be read in another order: the
	// whole-file plan settles which.
	for (const auto* format : {&dialect->date_format, &dialect->timestamp_format}) {
		if (*format && year_orders(**format).size() > 1) return std::nullopt;
	}
	if (holds_dialect_bytes(path, *dialect)) return std::nullopt;
	// Every column is read as text and each typed one tested by the
	// sniffer's own forms of its type (one statement for all of them).
	std::vector<CsvColumn> read = dialect->columns;
	for (auto& column : read) column.type = "VARCHAR";
	const std::string source = read_expression(path, *dialect, read);
	const auto unsettled_text = text_columns_unsettled(own, source, dialect->columns);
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
	// The plan, given for each DOUBLE column whether it holds an integer a
	// double cannot keep.
	const auto planned = [&](const std::vector<bool>& inexact) {
		ReadPlan plan;
		plan.columns = dialect->columns;
		for (std::size_t k = 0; k < doubles.size(); ++k) {
			if (inexact[k]) {
				plan.columns[doubles[k]].type = "VARCHAR";
				plan.exact_integers = true;
			}
		}
		return plan;
	};
	ReadPlan plan;
	// A file without quotes read by hand, where that tells; otherwise the
	// engine's scan.
	const std::string read_path = dialect->read_from ? dialect->read_from->engine_path() : path;
	std::optional<std::vector<bool>> by_hand;
	if (unsettled_text->empty()) by_hand = inexact_doubles_if_forms_hold(read_path, *dialect);
	if (by_hand && by_hand->size() == doubles.size()) {
		plan = planned(*by_hand);
	} else {
		for (const auto& q : *unsettled_text) items.push_back(any_row(surely_text(q)));
		items.push_back("count(*)");
		const TimedStep step("sample confirmation scan");
		auto scan = aggregate_row(own, items, source);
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
		std::vector<bool> inexact;
		for (std::size_t k = 0; k < doubles.size(); ++k) {
			auto flag = row[typed.size() + k].as_bool();
			if (!flag) return std::nullopt;
			inexact.push_back(*flag);
		}
		plan = planned(inexact);
	}
	plan.source_expression = read_expression(path, *dialect, plan.columns);
	plan.delimiter = dialect->delimiter;
	plan.quote = dialect->quote;
	plan.escape = dialect->escape;
	// As the whole-file plan gives them for lines skipped as comments.
	plan.comment =
	    dialect->comment.empty() && dialect->comment_lines > 0 ? std::string(kTitleComment) : dialect->comment;
	plan.comment_lines = dialect->comment_lines;
	plan.read_from = dialect->read_from;
	return plan;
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
	if (dialect && (dialect->skip_rows != 0 || !dialect->comment.empty())) return std::nullopt;
	return confirmed_plan(**own, path, std::move(dialect));
}

// A file with comment lines among its rows planned as the whole-file plan
// reads it (sniff_around_comment_lines: told the comment character, or a
// copy with those lines blanked), but from the sniffer's sample, confirmed
// as plan_sampled confirms it; nullopt where that does not apply or does
// not confirm it. A copy that cannot be written fails it.
Result<std::optional<ReadPlan>> plan_sampled_around_comments(db::Connection& conn, const std::string& path,
                                                             std::optional<std::uint64_t> sample_rows,
                                                             const std::optional<std::string>& new_line) {
	if (separator_line(path)) return std::nullopt;
	auto own = conn.sibling();
	if (!own) return std::nullopt;
	SniffHints plain;
	plain.new_line = new_line;
	plain.comment = std::string();
	plain.skip_rows = title_block_lines(path);
	plain.sampled = true;
	plain.sample_rows = sample_rows;
	MV_ASSIGN_OR_RETURN(auto dialect, sniff_around_comment_lines(**own, path, plain));
	// Short rows padded: the whole-file sniff decides.
	if (!dialect || dialect->null_padding) return std::nullopt;
	return confirmed_plan(**own, path, std::move(*dialect));
}

} // namespace

Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path, bool* sampled,
                           std::optional<std::uint64_t> sample_rows, const std::optional<std::string>& new_line) {
	MV_RETURN_IF_ERROR(check_has_data(path));
	if (auto plan = plan_sampled(conn, path, sample_rows, new_line)) {
		if (sampled) *sampled = true;
		return std::move(*plan);
	}
	MV_ASSIGN_OR_RETURN(auto around_comments, plan_sampled_around_comments(conn, path, sample_rows, new_line));
	if (around_comments) {
		if (sampled) *sampled = true;
		return std::move(*around_comments);
	}
	if (sampled) *sampled = false;
	return plan_read_whole(conn, path, new_line);
}

} // namespace murvanto::data::csv
