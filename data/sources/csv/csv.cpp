#include "data/sources/csv/csv.hpp"

#include <algorithm>
#include <utility>

#include "data/sources/csv/boolean_spelling.hpp"
#include "data/sources/csv/csv_lines.hpp"
#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/date_forms.hpp"
#include "data/sources/csv/layout.hpp"
#include "data/sources/csv/long_scan.hpp"
#include "data/sources/csv/open_steps.hpp"
#include "data/sources/csv/sampled_plan.hpp"
#include "data/sources/engine_messages.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

// The engine reads a statement only up to its first NUL byte, and every
// read of the file and every statement of the dataset names the columns:
// a header name holding one is refused by the header's line before any
// statement is cut short by it. Values keep their NULs (they reach the
// engine as data, not as SQL text).
Status check_header_names(const Dialect& dialect) {
	for (const auto& column : dialect.columns) {
		if (column.name.find('\0') != std::string::npos) return fail(nul_in_header_message(dialect.skip_rows + 1));
	}
	return {};
}

// The plan of the whole file, read as the layout found it.
Result<ReadPlan> plan_laid_out(db::Connection& conn, db::Connection& own, const std::string& path, const Layout& layout,
                               const std::optional<std::string>& new_line) {
	MV_ASSIGN_OR_RETURN(Dialect dialect, sniff_structured(own, path, layout, new_line, false, std::nullopt));
	MV_RETURN_IF_ERROR(check_header_names(dialect));
	ReadPlan plan;
	plan.columns = dialect.columns;
	DateForms dates = DateForms::find(conn, path, dialect, plan.columns);

	// DOUBLE columns may hold integers a double cannot keep; each column of
	// dates is read by the first of its readings that reads every value.
	std::vector<size_t> doubles;
	std::vector<ColumnQuestion> questions;
	for (size_t column_idx = 0; column_idx < plan.columns.size(); ++column_idx) {
		if (plan.columns[column_idx].type != "DOUBLE") continue;
		doubles.push_back(column_idx);
		questions.push_back({plan.columns[column_idx].name, precision_candidate});
	}
	for (auto& question : dates.check_questions()) questions.push_back(std::move(question));
	// How BOOLEAN columns spell their values, in the same scan.
	const std::size_t spelled_from = questions.size();
	std::size_t booleans = 0;
	if (!questions.empty()) {
		for (const auto& column : plan.columns) {
			if (column.type != "BOOLEAN") continue;
			for (std::size_t k = 0; k < kBooleanSpellingChecks; ++k) {
				questions.push_back({column.name, [k](const std::string& name) { return boolean_spelling_checks(name)[k]; }});
			}
			++booleans;
		}
	}
	db::Row flags;
	if (!questions.empty()) {
		std::vector<CsvColumn> as_text = plan.columns;
		for (auto& column : as_text) column.type = "VARCHAR";
		const std::string source = dates.scan_source(read_expression(path, dialect, as_text));
		const auto items = [&] {
			std::vector<std::string> out;
			for (const auto& question : questions) out.push_back(question.aggregate(question.column));
			return out;
		};
		const TimedStep step("whole-file scan");
		// Many columns are read in long form, on a connection of its own: a
		// read that fails leaves the import's transaction as it was, for the
		// statement of every aggregate to read.
		std::optional<db::Row> long_read;
		if (reads_long(questions, dialect.read_from ? dialect.read_from->engine_path() : path)) {
			if (auto own = conn.sibling()) {
				if (auto answers = column_answers(**own, questions, source)) long_read = std::move(*answers);
			}
		}
		if (long_read) {
			flags = std::move(*long_read);
		} else if (!doubles.empty()) {
			MV_ASSIGN_OR_RETURN(flags, aggregate_row(conn, items(), source));
		} else if (auto own = conn.sibling()) {
			// Dates alone: a file this read refuses keeps the sniffer's
			// types, and the copy of its rows refuses it with its line.
			if (auto scan = aggregate_row(**own, items(), source)) flags = std::move(*scan);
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
	take_dialect(plan, dialect);
	return plan;
}

// The rows the read pads, counted where it pads any (the notice says so).
Result<ReadPlan> with_padded_rows(Result<ReadPlan> plan, const std::string& path, const Layout& layout) {
	if (!plan || !plan->null_padding || !layout.structure) return plan;
	MV_ASSIGN_OR_RETURN(plan->padded_rows, count_short_rows(path, *layout.structure));
	return plan;
}

} // namespace

Result<ReadPlan> plan_read_whole(db::Connection& conn, const std::string& path,
                                 const std::optional<std::string>& new_line) {
	MV_RETURN_IF_ERROR(check_has_data(path));
	// The sniffs run on a connection of their own: a failed attempt would
	// otherwise abort the import's transaction, and a second one could not run.
	MV_ASSIGN_OR_RETURN(auto own, conn.sibling());
	MV_ASSIGN_OR_RETURN(const Layout layout, find_layout(*own, path, new_line, std::nullopt));
	return with_padded_rows(plan_laid_out(conn, *own, path, layout, new_line), path, layout);
}

Result<ReadPlan> plan_read(db::Connection& conn, const std::string& path, bool* sampled,
                           std::optional<std::uint64_t> sample_rows, const std::optional<std::string>& new_line) {
	MV_RETURN_IF_ERROR(check_has_data(path));
	MV_ASSIGN_OR_RETURN(auto own, conn.sibling());
	MV_ASSIGN_OR_RETURN(const Layout layout, find_layout(*own, path, new_line, sample_rows));
	auto sampled_dialect = sniff_structured(*own, path, layout, new_line, true, sample_rows);
	if (sampled_dialect) MV_RETURN_IF_ERROR(check_header_names(*sampled_dialect));
	if (auto plan = plan_sampled(*own, path, std::move(sampled_dialect))) {
		if (sampled) *sampled = true;
		return with_padded_rows(std::move(*plan), path, layout);
	}
	if (sampled) *sampled = false;
	return with_padded_rows(plan_laid_out(conn, *own, path, layout, new_line), path, layout);
}

} // namespace murvanto::data::csv
