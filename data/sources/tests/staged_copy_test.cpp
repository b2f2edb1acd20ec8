// The copy of a source with its row ids made in two steps (the rows into a
// table of their own first, as for very wide sources) against the copy in
// one statement: over seeded generated CSV files of every type the reader
// gives, empty cells, a column named rowid now and then, and files of more
// rows than one row group, both copies must hold the same columns of the
// same types and the same rows under the same ids, each row the line it was
// written as, in the order of the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "data/sources/import.hpp"
#include "data/sql/quote.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using plots::quote_literal;
using testing::TempDir;
using testing::write_file;

std::string n(long long v) { return std::to_string(v); }

const std::vector<std::string> kTypes = {"BIGINT", "DOUBLE", "VARCHAR", "BOOLEAN", "DATE", "TIMESTAMP"};

std::string value_of(const std::string& type, std::mt19937& rng) {
	if (rng() % 12 == 0) return "";
	if (type == "BIGINT") return n(static_cast<long long>(rng() % 2000001) - 1000000);
	if (type == "DOUBLE") return n(static_cast<long long>(rng() % 1000)) + "." + n(static_cast<long long>(rng() % 100));
	if (type == "BOOLEAN") return rng() % 2 ? "true" : "false";
	if (type == "DATE") return n(1990 + static_cast<long long>(rng() % 30)) + "-0" + n(1 + static_cast<long long>(rng() % 9)) + "-1" + n(static_cast<long long>(rng() % 9));
	if (type == "TIMESTAMP") return "2020-01-0" + n(1 + static_cast<long long>(rng() % 9)) + " 1" + n(static_cast<long long>(rng() % 10)) + ":00:00";
	return "w" + n(static_cast<long long>(rng() % 500));
}

struct Generated {
	std::string text;
	std::string columns; // the read's column list
	long long rows = 0;
};

// The first column is the line's number among the rows: the truth the ids
// are checked against.
Generated generated_file(std::mt19937& rng, std::size_t width, long long rows) {
	Generated out;
	out.rows = rows;
	std::vector<std::string> types = {"BIGINT"};
	out.text = "line";
	out.columns = "'line':'BIGINT'";
	const bool named_rowid = rng() % 4 == 0;
	for (std::size_t c = 1; c < width; ++c) {
		types.push_back(kTypes[rng() % kTypes.size()]);
		const std::string name = named_rowid && c == 1 ? "rowid" : "c" + n(static_cast<long long>(c));
		out.text += "," + name;
		out.columns += "," + quote_literal(name) + ":" + quote_literal(types.back());
	}
	out.text += "\n";
	for (long long row = 0; row < rows; ++row) {
		out.text += n(row);
		for (std::size_t c = 1; c < width; ++c) out.text += "," + value_of(types[c], rng);
		out.text += "\n";
	}
	return out;
}

struct Copy {
	std::vector<db::Row> columns;
	std::vector<db::Row> rows;
};

Copy copied(db::Connection& conn, const std::string& table, const std::string& source, std::size_t staged_from) {
	Copy out;
	EXPECT_TRUE(conn.begin());
	auto names = conn.query("SELECT column_name FROM (DESCRIBE SELECT * FROM " + source + ")");
	EXPECT_TRUE(names) << names.error().text();
	std::vector<std::string> source_columns;
	if (names) {
		for (const auto& row : names->rows) source_columns.push_back(row.front().as_text().value_or(""));
	}
	const auto made = copy_with_row_ids(conn, table, "rid", source, source_columns, staged_from);
	EXPECT_TRUE(made) << made.error().text();
	EXPECT_TRUE(conn.commit());
	auto described = conn.query("SELECT column_name, column_type FROM (DESCRIBE " + table + ")");
	EXPECT_TRUE(described) << described.error().text();
	if (described) out.columns = std::move(described->rows);
	auto rows = conn.query("SELECT * FROM " + table + " ORDER BY rid");
	EXPECT_TRUE(rows) << rows.error().text();
	if (rows) out.rows = std::move(rows->rows);
	auto left = conn.query("SELECT count(*) FROM duckdb_tables() WHERE table_name = '" + table + "_rows'");
	EXPECT_TRUE(left && left->scalar().as_int64() == 0) << "the staging table is left";
	return out;
}

TEST(CsvStagedCopy, TwoStepsCopyAsOneStatement) {
	TempDir dir;
	std::mt19937 rng(20261219);
	auto db = db::Database::open((dir / "copies.duckdb").string());
	ASSERT_TRUE(db) << db.error().text();
	auto conn = (*db)->connect();
	ASSERT_TRUE(conn) << conn.error().text();
	int named_rowid = 0;
	for (int file = 0; file < 12; ++file) {
		// One file of more rows than a row group (122,880), read in parallel.
		const long long rows = file == 5 ? 130000 + static_cast<long long>(rng() % 1000) : static_cast<long long>(rng() % 300);
		const Generated g = generated_file(rng, file == 5 ? 3 : 1 + rng() % 40, rows);
		const auto path = (dir / ("f" + n(file) + ".csv")).string();
		write_file(path, g.text);
		SCOPED_TRACE("file " + n(file) + ", " + n(rows) + " rows");
		named_rowid += g.columns.find("'rowid'") != std::string::npos;
		const std::string source = "read_csv(" + quote_literal(path) + ",auto_detect=false,header=true,delim=','," +
		                           "columns={" + g.columns + "})";
		const Copy once = copied(**conn, "once_" + n(file), source, std::numeric_limits<std::size_t>::max());
		const Copy staged = copied(**conn, "staged_" + n(file), source, 0);
		EXPECT_EQ(staged.columns, once.columns);
		ASSERT_EQ(once.rows.size(), static_cast<std::size_t>(rows));
		ASSERT_EQ(staged.rows.size(), once.rows.size());
		for (std::size_t r = 0; r < once.rows.size(); ++r) {
			ASSERT_EQ(staged.rows[r], once.rows[r]) << "row " << r;
			// The id is the row's place in the file, as its line number says.
			ASSERT_EQ(once.rows[r][0].as_uint64(), std::optional<std::uint64_t>(r));
			ASSERT_EQ(once.rows[r][1].as_int64(), std::optional<std::int64_t>(static_cast<std::int64_t>(r)));
		}
	}
	EXPECT_GT(named_rowid, 0);
}

} // namespace
} // namespace murvanto::data
