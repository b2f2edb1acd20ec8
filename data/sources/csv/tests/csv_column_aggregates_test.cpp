// The aggregates of every column read in long form (one row per value,
// grouped by column) against the statement that holds every aggregate of
// every column: over seeded generated files of text columns (dates in many
// forms, numbers, words, spaces, empty cells, quoted line ends, names that
// need quoting or that the long read uses itself, files of no row and of
// more rows than the first rows read), with every column asked the same
// questions and each its own, the answers must be that statement's, cell
// for cell, read whole and in parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "data/sources/csv/csv_scan.hpp"
#include "data/sources/csv/long_scan.hpp"
#include "data/sources/csv/boolean_spelling.hpp"
#include "data/sources/csv/date_forms.hpp"
#include "data/sources/csv/dialect.hpp"
#include "data/sources/csv/sampled_plan.hpp"
#include "data/sql/quote.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::csv {
namespace {

using plots::quote_identifier;
using testing::TempDir;
using testing::write_file;

std::string n(long long v) { return std::to_string(v); }

// One value of a column of `style`, now and then one of another style.
std::string value_of(std::mt19937& rng, int style) {
	const auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
	if (rng() % 9 == 0) style = static_cast<int>(rng() % 8);
	const int y = 1950 + static_cast<int>(rng() % 100), m = 1 + static_cast<int>(rng() % 12), d = 1 + static_cast<int>(rng() % 28);
	switch (style) {
	case 0: return n(d) + "/" + n(m) + "/" + n(y);
	case 1: return n(m) + "-" + n(d) + "-" + n(y % 100) + pick({"", " 10:00", " 1:02 PM", "T10:00:00", " 23:59:59.5"});
	case 2: return n(y) + "-" + (m < 10 ? "0" : "") + n(m) + "-" + n(d) + pick({"", " 10:00:00", " x"});
	case 3: return pick({"1 2 3", "2024 01 02 10:00", " 12/3/2020 ", "\t1/2/3", "1.2.3", "2020.1.2", "12/3/20 10:00 am"});
	case 4: return pick({"42", "-7", "+5", "007", "0x10", "1e5", "inf", "NaN", "3.25", "1_000", " 12 ", "true", "F", "yes"});
	case 5: return pick({"north river", "Ünïcödé", "\xC2\xA0" "1/2/2020", "a,b", "say \"hi\"", "two\nlines", "-", "[1, 2]"});
	case 6: return "w" + n(static_cast<long long>(rng() % 50));
	default: return pick({"", "", " ", "  "});
	}
}

std::string quoted_field(const std::string& value) {
	if (value.find_first_of(",\"\n") == std::string::npos) return value;
	std::string out = "\"";
	for (char c : value) out += c == '"' ? std::string("\"\"") : std::string(1, c);
	return out + "\"";
}

struct Generated {
	std::string text;
	std::vector<std::string> names;
};

Generated generated_file(std::mt19937& rng, std::size_t width, int rows) {
	static const std::vector<std::string> odd_names = {"mv_value", "mv_at", "mv_values", "Mixed Case", "with \"quote\"",
	                                                   "ñandú", "a,b", "rowid"};
	Generated out;
	std::vector<int> styles;
	for (std::size_t c = 0; c < width; ++c) {
		out.names.push_back(rng() % 6 == 0 ? odd_names[rng() % odd_names.size()] + "_" + n(static_cast<long long>(c))
		                                   : "c" + n(static_cast<long long>(c)));
		styles.push_back(static_cast<int>(rng() % 8));
		out.text += (c ? "," : "") + quoted_field(out.names.back());
	}
	out.text += "\n";
	for (int row = 0; row < rows; ++row) {
		for (std::size_t c = 0; c < width; ++c) out.text += (c ? "," : "") + quoted_field(value_of(rng, styles[c]));
		out.text += "\n";
	}
	return out;
}

// The first rows of the file read as text, as the plan's probes read them.
std::string first_rows(const std::string& path, const std::vector<std::string>& names) {
	Dialect dialect;
	dialect.delimiter = ",";
	dialect.quote = "\"";
	dialect.escape = "\"";
	dialect.new_line = "\\n";
	for (const auto& name : names) dialect.columns.push_back({name, "VARCHAR"});
	return "(SELECT * FROM " + read_expression(path, dialect, dialect.columns) + " LIMIT 2048)";
}

// The questions' answers as the statement of them all gives them.
db::Row by_one_statement(db::Connection& conn, const std::vector<ColumnQuestion>& questions, const std::string& source) {
	std::vector<std::string> items;
	for (const auto& question : questions) items.push_back(question.aggregate(question.column));
	auto row = aggregate_row(conn, items, source);
	EXPECT_TRUE(row) << row.error().text();
	return row ? *row : db::Row{};
}

// The kinds of questions the plan asks of a column: the date forms' least
// and greatest form, the text probe's test, the precision test and the
// spelling of truth values, and counts that tell whether NULL values reach
// each column's group.
std::vector<ColumnAggregate> questions_of_kind(int kind) {
	const auto least = [](const std::string& name) { return "min(" + date_value_form(name) + ")"; };
	const auto greatest = [](const std::string& name) { return "max(" + date_value_form(name) + ")"; };
	const auto surely = [](const std::string& name) { return any_row(surely_text(quote_identifier(name))); };
	const auto counted = [](const std::string& name) { return "count(" + quote_identifier(name) + ")"; };
	const auto longest = [](const std::string& name) { return "max(length(" + quote_identifier(name) + "))"; };
	switch (kind) {
	case 0: return {least, greatest};
	case 1: return {surely};
	case 2: return {precision_candidate};
	case 3: {
		std::vector<ColumnAggregate> out;
		for (std::size_t k = 0; k < kBooleanSpellingChecks; ++k) {
			out.push_back([k](const std::string& name) { return boolean_spelling_checks(name)[k]; });
		}
		return out;
	}
	default: return {counted, least, surely, longest};
	}
}

TEST(CsvColumnAggregates, LongReadAnswersAsTheStatementOfEveryColumn) {
	TempDir dir;
	std::mt19937 rng(20261218);
	auto conn = testing::memory_connection();
	int files = 0, with_dates = 0, no_dates = 0, surely = 0;
	for (int file = 0; file < 30; ++file) {
		// Mostly narrow files of a few rows; some of no row, some past the
		// first rows read, one of about a hundred columns.
		const std::size_t width = file == 7 ? 80 + rng() % 20 : 1 + rng() % 10;
		const int rows = file % 8 == 3 ? 0 : file % 12 == 4 ? 2050 + static_cast<int>(rng() % 20) : 1 + static_cast<int>(rng() % 60);
		const Generated g = generated_file(rng, width, rows);
		const auto path = (dir / ("f" + n(file) + ".csv")).string();
		write_file(path, g.text);
		SCOPED_TRACE("file " + n(file) + ": " + n(static_cast<long long>(width)) + " columns, " + n(rows) + " rows");
		const std::string source = first_rows(path, g.names);
		// Every column asked one kind of question (the first probe's way).
		const auto same = questions_of_kind(static_cast<int>(rng() % 5));
		std::vector<ColumnQuestion> alike;
		for (const auto& name : g.names) {
			for (const auto& aggregate : same) alike.push_back({name, aggregate});
		}
		const db::Row expected_alike = by_one_statement(*conn, alike, source);
		const auto grouped = column_aggregates(*conn, g.names, same, source);
		ASSERT_TRUE(grouped) << grouped.error().text();
		ASSERT_EQ(grouped->size(), g.names.size());
		for (std::size_t c = 0; c < g.names.size(); ++c) {
			for (std::size_t j = 0; j < same.size(); ++j) EXPECT_EQ((*grouped)[c][j], expected_alike[c * same.size() + j]);
		}
		// Each column asked its own kind of question, the questions in an
		// order of their own (the confirmation scan's way), and the rows
		// counted through one of them.
		std::vector<ColumnQuestion> mixed;
		for (const auto& name : g.names) {
			for (const auto& aggregate : questions_of_kind(static_cast<int>(rng() % 5))) mixed.push_back({name, aggregate});
		}
		std::shuffle(mixed.begin(), mixed.end(), rng);
		mixed.push_back({g.names[rng() % g.names.size()], [](const std::string&) { return std::string("count(*)"); }});
		const db::Row expected = by_one_statement(*conn, mixed, source);
		const auto whole = column_answers(*conn, mixed, source);
		ASSERT_TRUE(whole) << whole.error().text();
		EXPECT_EQ(*whole, expected);
		const auto in_parts = column_answers_in_parts(*conn, mixed, source, 1 + rng() % 9);
		ASSERT_TRUE(in_parts) << in_parts.error().text();
		EXPECT_EQ(*in_parts, expected);
		++files;
		for (std::size_t k = 0; k < mixed.size(); ++k) {
			const auto text = expected[k].as_text();
			with_dates += text && text->size() > 1 && (text->front() == 'A' || text->front() == 'B' || text->front() == 'C');
			no_dates += text && (*text == "D" || *text == "E");
			surely += expected[k].as_bool().value_or(false);
		}
	}
	// Answers of every kind, for the comparison to mean something.
	EXPECT_EQ(files, 30);
	EXPECT_GT(with_dates, 40) << with_dates;
	EXPECT_GT(no_dates, 20) << no_dates;
	EXPECT_GT(surely, 100) << surely;
}

} // namespace
} // namespace murvanto::data::csv
