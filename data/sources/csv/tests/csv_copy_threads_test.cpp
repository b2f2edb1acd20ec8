// The copy of a CSV's rows on more threads than the dataset's engine keeps,
// against the copy on the engine's own two: over seeded generated files of
// many row groups (every type, empty cells, quoted values, a refused row
// late in some), each cell, each row's id and each refusal must be the same.
#include <gtest/gtest.h>

#include <random>

#include "data/sources/csv/csv.hpp"
#include "data/sources/import.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::TempDir;
using testing::write_file;

std::string n(long long v) { return std::to_string(v); }

// A file of `rows` rows of integers, reals, dates, timestamps, booleans and
// text (some quoted, with the delimiter inside), empty cells here and there;
// with `refused`, a row of too many fields near the end.
std::string generated_csv(std::mt19937& rng, int rows, bool refused) {
	std::string out = "id,count,real,day,at,flag,word,note\n";
	const int bad_row = refused ? rows - 1 - static_cast<int>(rng() % 1000) : -1;
	for (int row = 0; row < rows; ++row) {
		const auto maybe = [&](std::string value) { return rng() % 40 == 0 ? std::string() : value; };
		out += n(row) + ",";
		out += maybe(n(static_cast<long long>(rng() % 100000) - 50000)) + ",";
		out += maybe(n(rng() % 10000) + "." + n(rng() % 1000)) + ",";
		out += maybe(n(1990 + rng() % 30) + "-0" + n(1 + rng() % 9) + "-1" + n(rng() % 9)) + ",";
		out += maybe(n(2000 + rng() % 20) + "-1" + n(rng() % 3) + "-2" + n(rng() % 8) + " 0" + n(rng() % 10) + ":1" +
		             n(rng() % 10) + ":5" + n(rng() % 10)) + ",";
		out += maybe(rng() % 2 ? "true" : "false") + ",";
		out += maybe("w" + n(rng() % 500)) + ",";
		out += rng() % 10 == 0 ? "\"a, " + n(rng() % 1000) + "\"" : maybe("note " + n(rng()));
		if (row == bad_row) out += ",extra";
		out += "\n";
	}
	return out;
}

std::int64_t count_of(db::Connection& conn, const std::string& sql) {
	auto result = conn.query(sql);
	EXPECT_TRUE(result) << result.error().text();
	return result ? result->scalar().as_int64().value_or(-1) : -1;
}

TEST(CsvCopyThreads, MoreThreadsCopyTheSameRows) {
	// On a machine of two processors the copy keeps the engine's number:
	// there is nothing to compare.
	if (csv_copy_threads(8) == 0) GTEST_SKIP() << "two processors or fewer";
	EXPECT_EQ(csv_copy_threads(65), 0u);
	TempDir dir;
	std::mt19937 rng(20261219);
	auto conn = testing::memory_connection();
	ASSERT_TRUE(conn->execute("SET threads=2; SET preserve_insertion_order=true"));
	for (int file = 0; file < 4; ++file) {
		SCOPED_TRACE("file " + n(file));
		const bool refused = file == 3;
		const auto path = (dir / ("f" + n(file) + ".csv")).string();
		// Past a few of the reader's buffers and many row groups.
		const int rows = 400000 + static_cast<int>(rng() % 50000);
		const std::uint32_t seed = rng();
		std::mt19937 same(seed);
		write_file(path, generated_csv(same, rows, false));
		auto plan = csv::plan_read(*conn, path);
		ASSERT_TRUE(plan) << plan.error().text();
		// The plan would refuse a row of too many fields: one that the copy
		// meets is put there after the plan, as a file changed meanwhile.
		if (refused) {
			std::mt19937 again(seed);
			write_file(path, generated_csv(again, rows, true));
		}
		const std::string two = "two" + n(file), more = "more" + n(file);
		const Status on_two = copy_with_row_ids(*conn, two, "rid", plan->source_expression);
		const Status on_more = copy_csv_rows(*conn, more, "rid", plan->source_expression, plan->columns.size());
		// The engine's number is back.
		EXPECT_EQ(count_of(*conn, "SELECT current_setting('threads')"), 2);
		ASSERT_EQ(on_two.has_value(), on_more.has_value());
		if (!on_two) {
			EXPECT_TRUE(refused);
			EXPECT_EQ(on_two.error().text(), on_more.error().text());
			continue;
		}
		EXPECT_FALSE(refused);
		EXPECT_GT(count_of(*conn, "SELECT count(*) FROM " + two), 400000);
		EXPECT_EQ(count_of(*conn, "SELECT count(*) FROM " + two), count_of(*conn, "SELECT count(*) FROM " + more));
		// Cell by cell, with each row's id among the cells.
		EXPECT_EQ(count_of(*conn, "SELECT count(*) FROM (SELECT * FROM " + two + " EXCEPT ALL SELECT * FROM " + more + ")"), 0);
		EXPECT_EQ(count_of(*conn, "SELECT count(*) FROM (SELECT * FROM " + more + " EXCEPT ALL SELECT * FROM " + two + ")"), 0);
		// The ids follow the lines of the file.
		EXPECT_EQ(count_of(*conn, "SELECT count(*) FROM " + more + " WHERE rid <> id"), 0);
		ASSERT_TRUE(conn->execute("DROP TABLE " + two + "; DROP TABLE " + more));
	}
}

} // namespace
} // namespace murvanto::data
