#include "data/sources/csv/long_scan.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <map>
#include <optional>
#include <utility>

#include "data/sql/quote.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;

std::atomic<bool> long_reads{true};

// The columns asked about, in the order of their first question, each with
// its questions (indices into the questions) in order.
struct Asked {
	std::vector<std::string> columns;
	std::vector<std::vector<std::size_t>> questions;
};

Asked asked_of(const std::vector<ColumnQuestion>& questions) {
	Asked out;
	std::map<std::string, std::size_t> place;
	for (std::size_t k = 0; k < questions.size(); ++k) {
		auto [at, added] = place.emplace(questions[k].column, out.columns.size());
		if (added) {
			out.columns.push_back(questions[k].column);
			out.questions.emplace_back();
		}
		out.questions[at->second].push_back(k);
	}
	return out;
}

// The name a kind of column's values go by in the long read.
std::string value_name(std::size_t kind, std::size_t kinds) {
	return kinds == 1 ? std::string("mv_value") : "mv_value_" + std::to_string(kind);
}

// The long read of the columns `asked.columns[from, to)`, its answers put
// in `out` at their questions' places. Columns asked the same questions (the
// same aggregates, written over the same name) are of one kind; each kind's
// aggregates read a column of values that holds the value where the row's
// column is of that kind and NULL elsewhere: within a column's group, the
// very values of the column.
Status long_answers(db::Connection& conn, const std::vector<ColumnQuestion>& questions, const Asked& asked,
                    std::size_t from, std::size_t to, const std::string& source, db::Row& out) {
	// The kinds, by the text of their aggregates over a name of their own.
	std::map<std::string, std::size_t> kind_of_text;
	std::vector<std::size_t> kind_of_column;
	std::vector<std::size_t> first_of_kind;
	for (std::size_t c = from; c < to; ++c) {
		std::string text;
		for (std::size_t k : asked.questions[c]) text += questions[k].aggregate("mv_value") + '\x1f';
		auto [at, added] = kind_of_text.emplace(std::move(text), first_of_kind.size());
		if (added) first_of_kind.push_back(c);
		kind_of_column.push_back(at->second);
	}
	const std::size_t kinds = first_of_kind.size();
	// Each kind's aggregates, and where its answers begin in a group's row.
	std::vector<std::string> aggregates;
	std::vector<std::size_t> first_answer;
	for (std::size_t kind = 0; kind < kinds; ++kind) {
		first_answer.push_back(aggregates.size());
		for (std::size_t k : asked.questions[first_of_kind[kind]]) {
			aggregates.push_back(questions[k].aggregate(value_name(kind, kinds)));
		}
	}
	std::string values = "[";
	for (std::size_t c = from; c < to; ++c) values += (c > from ? "," : "") + quote_identifier(asked.columns[c]);
	values += "]";
	std::string read = "SELECT generate_subscripts(mv_values, 1) AS mv_at, unnest(mv_values) AS mv_value FROM (SELECT " +
	                   values + " AS mv_values FROM " + source + ")";
	if (kinds > 1) {
		std::string kind_list = "[";
		for (std::size_t c = 0; c < kind_of_column.size(); ++c) kind_list += (c ? "," : "") + std::to_string(kind_of_column[c]);
		kind_list += "]";
		std::string split = "SELECT mv_at";
		for (std::size_t kind = 0; kind < kinds; ++kind) {
			split += ",CASE WHEN mv_kind = " + std::to_string(kind) + " THEN mv_value END AS " + value_name(kind, kinds);
		}
		read = split + " FROM (SELECT mv_at, mv_value, " + kind_list + "[mv_at] AS mv_kind FROM (" + read + "))";
	}
	std::string sql = "SELECT mv_at";
	for (const auto& aggregate : aggregates) sql += "," + aggregate;
	sql += " FROM (" + read + ") GROUP BY mv_at";
	MV_ASSIGN_OR_RETURN(db::QueryResult grouped, conn.query(sql));
	const std::size_t width = to - from;
	std::vector<bool> found(width, false);
	const auto place = [&](std::size_t at, const db::Row& row, std::size_t offset) {
		const std::size_t kind = kind_of_column[at];
		const auto& asked_here = asked.questions[from + at];
		for (std::size_t j = 0; j < asked_here.size(); ++j) out[asked_here[j]] = row[offset + first_answer[kind] + j];
	};
	for (const auto& row : grouped.rows) {
		const auto at = row.empty() ? std::nullopt : row.front().as_uint64();
		if (!at || *at < 1 || *at > width || found[*at - 1] || row.size() != aggregates.size() + 1) {
			return fail(Error::database("CSV scan returned no aggregate"));
		}
		found[*at - 1] = true;
		place(*at - 1, row, 1);
	}
	if (std::find(found.begin(), found.end(), false) == found.end()) return {};
	// Every row of the source holds a value of each column, NULL or not, so
	// a column without a group means a source without rows: the aggregates
	// over nothing, as the statement of every column's aggregates has them.
	if (!grouped.rows.empty()) return fail(Error::database("CSV scan returned no aggregate"));
	std::string nothing = "(SELECT ";
	for (std::size_t kind = 0; kind < kinds; ++kind) {
		nothing += (kind ? "," : "") + std::string("CAST(NULL AS VARCHAR) AS ") + value_name(kind, kinds);
	}
	nothing += " WHERE false)";
	MV_ASSIGN_OR_RETURN(const db::Row none, aggregate_row(conn, aggregates, nothing));
	for (std::size_t at = 0; at < width; ++at) place(at, none, 0);
	return {};
}

// The questions of `asked.columns[from, to)`, in their order, by the
// statements of their every aggregate (aggregate_row).
Status answers_of_every_aggregate(db::Connection& conn, const std::vector<ColumnQuestion>& questions, const Asked& asked,
                                  std::size_t from, std::size_t to, const std::string& source, db::Row& out) {
	std::vector<std::size_t> places;
	for (std::size_t c = from; c < to; ++c) places.insert(places.end(), asked.questions[c].begin(), asked.questions[c].end());
	std::sort(places.begin(), places.end());
	std::vector<std::string> items;
	for (std::size_t k : places) items.push_back(questions[k].aggregate(questions[k].column));
	MV_ASSIGN_OR_RETURN(db::Row row, aggregate_row(conn, items, source));
	for (std::size_t i = 0; i < places.size(); ++i) out[places[i]] = std::move(row[i]);
	return {};
}

// The long read of `asked.columns[from, to)`; where it fails, of each half
// in turn, down to parts of `least` columns, which the statements of their
// every aggregate answer where even that fails.
Status answers_of_part(db::Connection& conn, const std::vector<ColumnQuestion>& questions, const Asked& asked,
                       std::size_t from, std::size_t to, std::size_t least, const std::string& source, db::Row& out) {
	if (long_answers(conn, questions, asked, from, to, source, out)) return {};
	if (to - from <= least) return answers_of_every_aggregate(conn, questions, asked, from, to, source, out);
	const std::size_t middle = from + (to - from) / 2;
	MV_RETURN_IF_ERROR(answers_of_part(conn, questions, asked, from, middle, least, source, out));
	return answers_of_part(conn, questions, asked, middle, to, least, source, out);
}

// The least part read by halving: as many columns as one statement of
// aggregate_row takes questions of (the questions of a column are a few).
std::size_t least_part(const Asked& asked) {
	std::size_t most = 1;
	for (const auto& of_column : asked.questions) most = std::max(most, of_column.size());
	return std::max<std::size_t>(1, kAggregatesPerScan / most);
}

} // namespace

Result<db::Row> column_answers(db::Connection& conn, const std::vector<ColumnQuestion>& questions,
                               const std::string& source) {
	const Asked asked = asked_of(questions);
	db::Row out(questions.size());
	if (asked.columns.empty()) return out;
	if (!long_reads) {
		MV_RETURN_IF_ERROR(answers_of_every_aggregate(conn, questions, asked, 0, asked.columns.size(), source, out));
		return out;
	}
	MV_RETURN_IF_ERROR(answers_of_part(conn, questions, asked, 0, asked.columns.size(), least_part(asked), source, out));
	return out;
}

Result<db::Row> column_answers_in_parts(db::Connection& conn, const std::vector<ColumnQuestion>& questions,
                                        const std::string& source, std::size_t columns_per_part) {
	const Asked asked = asked_of(questions);
	db::Row out(questions.size());
	const std::size_t per_part = std::max<std::size_t>(1, columns_per_part);
	for (std::size_t from = 0; from < asked.columns.size(); from += per_part) {
		const std::size_t to = std::min(asked.columns.size(), from + per_part);
		MV_RETURN_IF_ERROR(answers_of_part(conn, questions, asked, from, to, least_part(asked), source, out));
	}
	return out;
}

bool reads_long(const std::vector<ColumnQuestion>& questions, const std::string& path) {
	const std::size_t columns = asked_of(questions).columns.size();
	if (!long_reads || columns < kLongScanColumns) return false;
	std::error_code error;
	const std::uintmax_t size = std::filesystem::file_size(path, error);
	return !error && size / columns <= kLongScanBytesPerColumn;
}

Result<db::Row> scan_answers(db::Connection& conn, const std::vector<ColumnQuestion>& questions, const std::string& source,
                             const std::string& path) {
	if (reads_long(questions, path)) return column_answers(conn, questions, source);
	std::vector<std::string> items;
	for (const auto& question : questions) items.push_back(question.aggregate(question.column));
	return aggregate_row(conn, items, source);
}

void set_long_reads_for_tests(bool on) { long_reads = on; }

Result<std::vector<db::Row>> column_aggregates(db::Connection& conn, const std::vector<std::string>& names,
                                               const std::vector<ColumnAggregate>& aggregates,
                                               const std::string& source) {
	std::vector<ColumnQuestion> questions;
	for (const auto& name : names) {
		for (const auto& aggregate : aggregates) questions.push_back({name, aggregate});
	}
	MV_ASSIGN_OR_RETURN(db::Row row, column_answers(conn, questions, source));
	std::vector<db::Row> out(names.size());
	for (std::size_t i = 0; i < names.size(); ++i) {
		for (std::size_t j = 0; j < aggregates.size(); ++j) out[i].push_back(std::move(row[i * aggregates.size() + j]));
	}
	return out;
}

} // namespace murvanto::data::csv
