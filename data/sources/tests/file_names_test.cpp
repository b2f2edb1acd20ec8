// File names that DuckDB would read as patterns, or could not be written as
// SQL text at all: each must open exactly its own rows.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "data/reads/page.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// Opens CSV and Parquet files whose names hold wildcards, quotes, a newline or bytes that are not
// UTF-8, and checks that a page shows the rows of that file alone. name_cases feeds both formats.
// Decoy files lie beside the one opened, and every file's values start at its index times 1000, so
// foreign rows give themselves away. The remaining tests cover paths that must be refused: one
// with a NUL byte, a pipe, a device and a folder.
struct NameCase {
	const char* label;
	std::string name;                 // the file opened, without its extension
	std::vector<std::string> decoys;  // other files the name would match as a pattern
};

// As a pattern, "sales[12]" matches sales1 and sales2 but not itself, so reading it as one would
// return only decoy rows; "star*" matches itself as well and would return too many.
std::vector<NameCase> name_cases() {
	return {
	    {"brackets", "report [final]", {"report f", "report i"}},
	    {"bracket digits", "sales[12]", {"sales1", "sales2"}},
	    {"question mark", "what?", {"whatX"}},
	    {"star", "star*", {"starA", "star"}},
	    {"braces", "{a,b}", {"a", "b"}},
	    {"quotes", "it's \"quoted\"", {}},
	    {"spaces", "  spaced  name ", {}},
	    {"newline", "new\nline", {}},
	    {"latin-1 bytes", "caf\xe9 d\xe9j\xe0", {}},
	    {"leading dash", "-leading", {}},
	    {"backslash", "back\\slash", {}},
	};
}

std::vector<std::string> first_column(DataStore& store) {
	PageRequest request;
	request.dataset_id = store.info().id;
	request.columns = {store.info().columns.front().id};
	request.limit = 100;
	auto page = store.query_page(request);
	EXPECT_TRUE(page) << page.error().text();
	std::vector<std::string> out;
	if (!page) return out;
	// Only one column was requested, so begin() is its value. dump() gives JSON text, so the
	// number 1000 becomes "1000".
	for (const auto& row : page->rows) out.push_back(row.values.begin()->second.dump());
	return out;
}

// Writes `rows` values 0..rows-1 for file `index` so each file's content is its own.
std::string numbered_csv(int index, int rows) {
	std::string text = "v\n";
	// File 1 with two rows holds 1000 and 1001; file 2 with three holds 2000 to 2002.
	for (int i = 0; i < rows; ++i) text += std::to_string(index * 1000 + i) + "\n";
	return text;
}

TEST(SourceFileNames, CsvNamesOpenExactlyTheirOwnRows) {
	for (const auto& c : name_cases()) {
		TempDir dir;
		int index = 1;
		// Index 1 is kept for the file under test, so decoys start at 2. They also have three rows
		// against its two, which makes the row count tell them apart.
		for (const auto& decoy : c.decoys) write_file(dir / (decoy + ".csv"), numbered_csv(++index, 3));
		const fs::path source = dir / (c.name + ".csv");
		write_file(source, numbered_csv(1, 2));
		auto store = open_ok(source, dir / "storage");
		ASSERT_TRUE(store) << c.label;
		EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(2)) << c.label;
		EXPECT_EQ(first_column(*store), (std::vector<std::string>{"1000", "1001"})) << c.label;
		EXPECT_TRUE(store->check_source()) << c.label;
	}
}

TEST(SourceFileNames, ParquetNamesOpenExactlyTheirOwnRows) {
	for (const auto& c : name_cases()) {
		TempDir dir;
		auto write_parquet = [&](const fs::path& target, int index, int rows) {
			// Written under a plain name, then moved to the name under test.
			const fs::path plain = dir / "plain.parquet";
			// The plain name also keeps the quotes, newline and raw bytes of the tested names out
			// of the SQL text, where the quote in "it's" would end the literal.
			testing::run_sql("COPY (SELECT " + std::to_string(index * 1000) + " + range AS v FROM range(" +
			                 std::to_string(rows) + ")) TO '" + plain.string() + "' (FORMAT parquet)");
			fs::rename(plain, target);
		};
		int index = 1;
		// With 1500 rows, decoys 2 and 3 overlap each other (2000 to 3499, 3000 to 4499), but
		// neither reaches the 1000 to 1002 of the tested file.
		for (const auto& decoy : c.decoys) write_parquet(dir / (decoy + ".parquet"), ++index, 1500);
		const fs::path source = dir / (c.name + ".parquet");
		write_parquet(source, 1, 3);
		auto store = open_ok(source, dir / "storage");
		ASSERT_TRUE(store) << c.label;
		EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(3)) << c.label;
		EXPECT_EQ(first_column(*store), (std::vector<std::string>{"1000", "1001", "1002"})) << c.label;
		// Reopening answers from the cache with the same rows.
		store.reset();
		auto again = open_ok(source, dir / "storage");
		ASSERT_TRUE(again) << c.label;
		EXPECT_EQ(first_column(*again), (std::vector<std::string>{"1000", "1001", "1002"})) << c.label;
	}
}

TEST(SourceFileNames, NulInThePathIsRefusedBeforeAnythingIsOpened) {
	TempDir dir;
	write_file(dir / "a.csv", "v\n1\n");
	// The length is explicit because a C string would end at the NUL. Cut there, the path would be
	// that of a.csv, which exists and would open.
	const std::string path = (dir / "a.csv").string() + std::string("\0.csv", 5);
	auto store = DataStore::open(path, std::nullopt, dir / "storage");
	ASSERT_FALSE(store);
	EXPECT_EQ(store.error().text(), "file name contained an unexpected NUL byte");
	// No storage folder either: the path is refused before anything is created.
	EXPECT_FALSE(fs::exists(dir / "storage"));
}

TEST(SourceFileNames, OnlyRegularFilesAreOpened) {
	TempDir dir;
	const fs::path fifo = dir / "pipe.csv";
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	// Returns at once instead of waiting for a writer.
	auto from_fifo = DataStore::open(fifo.string(), std::nullopt, dir / "storage");
	ASSERT_FALSE(from_fifo);
	EXPECT_EQ(from_fifo.error().text(), kNotARegularFile);
	const fs::path device = dir / "zero.csv";
	// Making a device node takes privileges an ordinary user lacks, so this part runs only where
	// mknod succeeds.
	if (::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0) {
		auto from_device = DataStore::open(device.string(), std::nullopt, dir / "storage");
		ASSERT_FALSE(from_device);
		EXPECT_EQ(from_device.error().text(), kNotARegularFile);
	}
	fs::create_directories(dir / "folder.csv");
	auto from_folder = DataStore::open((dir / "folder.csv").string(), std::nullopt, dir / "storage");
	ASSERT_FALSE(from_folder);
	// A folder gets the system's own message, not kNotARegularFile.
	EXPECT_EQ(from_folder.error().text(), "Is a directory (os error 21)");
}

} // namespace
} // namespace murvanto::data
