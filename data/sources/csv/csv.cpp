#include "data/sources/csv/csv.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "data/sources/csv/csv_comments.hpp"
#include "data/sources/csv/csv_short_header.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/plan_scans.hpp"
#include "data/sources/csv/sampled_plan.hpp"
#include "data/sources/csv/year_orders.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

// A DATE or TIMESTAMP column read with the file-wide format must hold only
// values of that format: the sniffer reports one date and one timestamp
// format for the whole file, while it may have typed another column, or some
// values of the same column, by another spelling (2024-01-02 beside
// 02/03/2024). Such a column is read as text instead of failing the file.
std::string format_candidate(const std::string& name, const std::string& format) {
	const std::string q = quote_identifier(name);
	return any_row(q + " IS NOT NULL AND try_strptime(" + q + ", " + quote_literal(format) + ") IS NULL");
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

} // namespace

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
			MV_ASSIGN_OR_RETURN(auto found, sniff_around_comment_lines(*own, path, plain, true));
			if (found) return std::move(*found);
		}
		plain.skip_rows = block;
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
	plan.made_names = dialect.made_names;
	plan.row_names = dialect.row_names;
	return plan;
}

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
