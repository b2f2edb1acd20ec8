// The aggregates of every column read in long form (one row per value,
// grouped by column) against the statement that holds every aggregate of
// every column: over seeded generated files of text columns (dates in many
// forms, numbers, words, spaces, empty cells, quoted line ends, names that
// need quoting or that the long read uses itself, files of no row and of
// more rows than the first rows read), each column's answers must be that
// statement's, cell for cell, read whole and in parts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "data/sources/csv/csv_scan.hpp"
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

// Every column's aggregates as the statement of them all answers them.
std::vector<db::Row> by_one_statement(db::Connection& conn, const std::vector<std::string>& names,
                                      const std::vector<ColumnAggregate>& aggregates, const std::string& source) {
	std::vector<std::string> items;
	for (const auto& name : names) {
		for (const auto& aggregate : aggregates) items.push_back(aggregate(name));
	}
	auto row = aggregate_row(conn, items, source);
	EXPECT_TRUE(row) << row.error().text();
	std::vector<db::Row> out(names.size());
	if (!row || row->size() != items.size()) return out;
	for (std::size_t i = 0; i < names.size(); ++i) {
		out[i].assign(row->begin() + static_cast<std::ptrdiff_t>(i * aggregates.size()),
		              row->begin() + static_cast<std::ptrdiff_t>((i + 1) * aggregates.size()));
	}
	return out;
}

TEST(CsvColumnAggregates, LongReadAnswersAsTheStatementOfEveryColumn) {
	// The date forms' least and greatest form, the text probe's test, and
	// counts that tell whether NULL values reach each column's group.
	const std::vector<ColumnAggregate> aggregates = {
	    [](const std::string& name) { return "min(" + date_value_form(name) + ")"; },
	    [](const std::string& name) { return "max(" + date_value_form(name) + ")"; },
	    [](const std::string& name) { return any_row(surely_text(quote_identifier(name))); },
	    [](const std::string& name) { return "count(" + quote_identifier(name) + ")"; },
	    [](const std::string&) { return std::string("count(*)"); },
	    [](const std::string& name) { return "max(length(" + quote_identifier(name) + "))"; }};
	TempDir dir;
	std::mt19937 rng(20261218);
	auto conn = testing::memory_connection();
	int files = 0, with_dates = 0, mixed_forms = 0, surely = 0;
	for (int file = 0; file < 30; ++file) {
		// Mostly narrow files of a few rows; some of no row, some past the
		// first rows read, some of a few hundred columns.
		const std::size_t width = file == 7 ? 80 + rng() % 20 : 1 + rng() % 10;
		const int rows = file % 8 == 3 ? 0 : file % 12 == 4 ? 2050 + static_cast<int>(rng() % 20) : 1 + static_cast<int>(rng() % 60);
		const Generated g = generated_file(rng, width, rows);
		const auto path = (dir / ("f" + n(file) + ".csv")).string();
		write_file(path, g.text);
		SCOPED_TRACE("file " + n(file) + ": " + n(static_cast<long long>(width)) + " columns, " + n(rows) + " rows");
		const std::string source = first_rows(path, g.names);
		const auto expected = by_one_statement(*conn, g.names, aggregates, source);
		const auto whole = column_aggregates(*conn, g.names, aggregates, source);
		ASSERT_TRUE(whole) << whole.error().text();
		EXPECT_EQ(*whole, expected);
		const auto in_parts = column_aggregates_in_parts(*conn, g.names, aggregates, source, 1 + rng() % 9);
		ASSERT_TRUE(in_parts) << in_parts.error().text();
		EXPECT_EQ(*in_parts, expected);
		++files;
		for (const auto& column : expected) {
			const auto least = column[0].as_text(), greatest = column[1].as_text();
			with_dates += least && (least->front() == 'A' || least->front() == 'B' || least->front() == 'C');
			mixed_forms += least && greatest && *least != *greatest;
			surely += column[2].as_bool().value_or(false);
		}
	}
	// Answers of every kind, for the comparison to mean something.
	EXPECT_EQ(files, 30);
	EXPECT_GT(with_dates, 100) << with_dates;
	EXPECT_GT(mixed_forms, 100) << mixed_forms;
	EXPECT_GT(surely, 80) << surely;
}

} // namespace
} // namespace murvanto::data::csv
