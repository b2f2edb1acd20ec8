#include "data/sources/csv/csv.hpp"

#include <algorithm>
#include <utility>

#include "data/sources/csv/boolean_spelling.hpp"
#include "data/sources/csv/csv_comments.hpp"
#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/csv_short_header.hpp"
#include "data/sources/csv/date_forms.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/sampled_plan.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using plots::quote_literal;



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
	// How BOOLEAN columns spell their values, in the same scan.
	const std::size_t spelled_from = items.size();
	std::size_t booleans = 0;
	if (!items.empty()) {
		for (const auto& column : plan.columns) {
			if (column.type != "BOOLEAN") continue;
			for (auto& item : boolean_spelling_checks(column.name)) items.push_back(std::move(item));
			++booleans;
		}
	}
	db::Row flags;
	if (!items.empty()) {
		std::vector<CsvColumn> as_text = plan.columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		const std::string source = dates.scan_source(read_expression(path, dialect, as_text));
		const TimedStep step("whole-file scan");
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
	std::vector<BooleanSpelling> spellings;
	for (std::size_t k = 0; k < booleans; ++k) {
		spellings.push_back(boolean_spelling_from(flags, spelled_from + k * kBooleanSpellingChecks));
	}
	if (booleans == 0 && std::any_of(plan.columns.begin(), plan.columns.end(),
	                                 [](const CsvColumn& column) { return column.type == "BOOLEAN"; })) {
		// No scan: the first rows, and where they do not tell, the file.
		std::vector<CsvColumn> as_text = plan.columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		if (auto own = conn.sibling()) {
			spellings = boolean_spellings_read(**own, read_expression(path, dialect, as_text), plan.columns);
		}
	}
	keep_spelled_booleans(plan.columns, spellings);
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
