// Tables too wide for the engine's usual block size within the dataset's
// memory limit (a couple of thousand columns, more rows than fit one small
// segment) open from a cache made with small blocks, read the file's values,
// and open again from that cache; narrow files keep the usual blocks. A CSV
// as wide is imported once, into a cache of small blocks from the start.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// 2,500 columns of 2,100 rows: at 256 KiB blocks their writing needs more
// than 512 MB; the value of row r (from 1) and column c (from 1) is
// (7r + c) mod 100, the same in each format.
constexpr int kColumns = 2500;
constexpr int kRows = 2100;

int value_at(int row, int column) { return (row * 7 + column) % 100; }

void write_wide_csv(const fs::path& path) {
	std::ofstream out(path, std::ios::binary);
	for (int c = 1; c <= kColumns; ++c) out << (c > 1 ? "," : "") << "v" << c;
	out << "\n";
	for (int r = 1; r <= kRows; ++r) {
		for (int c = 1; c <= kColumns; ++c) out << (c > 1 ? "," : "") << value_at(r, c);
		out << "\n";
	}
}

void write_wide_sav(const fs::path& path) {
	const std::string columns = std::to_string(kColumns);
	std::string log;
	ASSERT_TRUE(testing::run_pspp("INPUT PROGRAM.\nVECTOR v(" + columns + ", F8.0).\nLOOP #i = 1 TO " +
	                                  std::to_string(kRows) + ".\nLOOP #j = 1 TO " + columns +
	                                  ".\nCOMPUTE v(#j) = MOD(#i * 7 + #j, 100).\nEND LOOP.\nEND CASE.\nEND LOOP.\n"
	                                  "END FILE.\nEND INPUT PROGRAM.\nSAVE OUTFILE='" + path.string() + "'.\n",
	                              &log))
	    << log;
}

std::uint64_t block_size_of(const DataStore& store) {
	auto result = store.connection().query("SELECT block_size FROM pragma_database_size() WHERE database_name = current_database()");
	EXPECT_TRUE(result) << result.error().text();
	if (!result || result->rows.empty()) return 0;
	return result->scalar().as_uint64().value_or(0);
}

// Cells of the first, a middle and the last row in the first, a middle and the last column.
void expect_file_values(const DataStore& store, const std::string& label) {
	const std::string rid = plots::quote_identifier(store.row_id_column());
	for (const int row : {1, 1234, kRows}) {
		for (const int column : {1, 1777, kColumns}) {
			const std::string id = "v" + std::to_string(column);
			auto read = store.connection().query("SELECT CAST(CAST(" + plots::quote_identifier(id) +
			                                     " AS DOUBLE) AS BIGINT) FROM mv_data WHERE " + rid + " = " +
			                                     std::to_string(row - 1));
			ASSERT_TRUE(read) << label << ": " << read.error().text();
			ASSERT_EQ(read->rows.size(), 1u) << label << " row " << row;
			EXPECT_EQ(read->scalar().as_text(), std::to_string(value_at(row, column)))
			    << label << " row " << row << ", " << id;
		}
	}
}

TEST(WideTables, FilesTooWideForTheUsualBlocksOpenFromACacheOfSmallOnes) {
	struct Case {
		const char* name;
		std::function<void(const fs::path&)> write;
	};
	const Case cases[] = {{"wide.csv", write_wide_csv}, {"wide.sav", write_wide_sav}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		TempDir dir;
		const fs::path source = dir / c.name;
		c.write(source);
		{
			std::vector<std::string> stages;
			auto store = testing::open_ok(source, dir / "storage", std::nullopt, &stages);
			ASSERT_TRUE(store);
			EXPECT_EQ(store->info().columns.size(), static_cast<std::size_t>(kColumns));
			EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(kRows));
			EXPECT_EQ(block_size_of(*store), 16384u);
			// A CSV's first line tells its width: its cache is made with
			// small blocks at once, and its rows are imported once.
			if (fs::path(c.name).extension() == ".csv") EXPECT_EQ(std::count(stages.begin(), stages.end(), "import"), 1);
			expect_file_values(*store, "first open");
		}
		// The next opening reads the cache as it was made, without importing again.
		std::vector<std::string> stages;
		auto again = testing::open_ok(source, dir / "storage", std::nullopt, &stages);
		ASSERT_TRUE(again);
		EXPECT_EQ(std::count(stages.begin(), stages.end(), "import"), 0);
		EXPECT_EQ(block_size_of(*again), 16384u);
		expect_file_values(*again, "second open");
	}
}

TEST(WideTables, NarrowFilesKeepTheUsualBlocks) {
	TempDir dir;
	testing::write_file(dir / "narrow.csv", "a,b\n1,x\n2,y\n");
	auto store = testing::open_ok(dir / "narrow.csv", dir / "storage");
	ASSERT_TRUE(store);
	EXPECT_EQ(block_size_of(*store), 262144u);
}

} // namespace
} // namespace murvanto::data
