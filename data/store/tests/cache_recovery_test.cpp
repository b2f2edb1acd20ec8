// A cache database never keeps a dataset from opening: one a failed opening
// created is removed, one DuckDB cannot read is kept aside and built again.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <random>

#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
	std::vector<std::string> out;
	if (!fs::exists(folder)) return out;
	for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
	std::sort(out.begin(), out.end());
	return out;
}

bool any_ends_with(const std::vector<std::string>& names, std::string_view suffix) {
	return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.ends_with(suffix); });
}

// A small file system of its own for the storage, filled up but for a little.
class FullStorage : public ::testing::Test {
protected:
	void SetUp() override {
		storage_ = dir_ / "storage";
		fs::create_directories(storage_);
		if (::mount("tmpfs", storage_.c_str(), "tmpfs", 0, "size=48m") != 0) {
			GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
		}
		mounted_ = true;
		filler_ = storage_ / "filler";
		write_file(filler_, std::string(46u << 20, 'x'));
	}
	void TearDown() override {
		if (mounted_) ::umount2(storage_.c_str(), MNT_DETACH);
	}

	TempDir dir_;
	fs::path storage_;
	fs::path filler_;
	bool mounted_ = false;
};

TEST_F(FullStorage, AFailedFirstOpenLeavesNoCacheAndTheNextOneWorks) {
	// About 8 MB of text that does not compress away.
	std::mt19937_64 random(7);
	std::string csv = "id,text\n";
	for (int row = 0; row < 120000; ++row) {
		csv += std::to_string(row) + ",";
		for (int i = 0; i < 4; ++i) csv += std::to_string(random());
		csv += "\n";
	}
	const fs::path source = dir_ / "big.csv";
	write_file(source, csv);

	auto full = DataStore::open(source.string(), std::nullopt, storage_);
	ASSERT_FALSE(full);
	EXPECT_FALSE(any_ends_with(names_in(storage_), ".duckdb")) << full.error().text();
	EXPECT_FALSE(any_ends_with(names_in(storage_), ".wal"));

	fs::remove(filler_);
	auto store = open_ok(source, storage_);
	ASSERT_TRUE(store);
	EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(120000));
}

TEST(CacheRecovery, AnUnreadableCacheIsKeptAsideAndBuiltAgain) {
	for (const std::string& bytes : {std::string(), std::string("not a database at all"), std::string(8192, '\0')}) {
		TempDir dir;
		const fs::path source = dir / "people.csv";
		write_file(source, "name,age\nAna,31\nBo,42\n");
		auto signature = SourceSignature::from_file(fs::canonical(source), std::nullopt);
		ASSERT_TRUE(signature);
		const fs::path storage = dir / "storage";
		fs::create_directories(storage);
		const std::string id = dataset_id_for(signature->digest());
		write_file(storage / (id + ".duckdb"), bytes);

		auto store = open_ok(source, storage);
		ASSERT_TRUE(store) << bytes.size();
		EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(2));
		const auto names = names_in(storage);
		EXPECT_TRUE(std::any_of(names.begin(), names.end(),
		                        [&](const std::string& n) { return n.starts_with(id + ".duckdb.unreadable-"); }))
		    << bytes.size();
		// Reopened from the rebuilt cache.
		store.reset();
		EXPECT_TRUE(open_ok(source, storage));
	}
}

TEST(CacheRecovery, ManySavedResultColumnsAreRestoredIntoANewCache) {
	TempDir dir;
	const fs::path source = dir / "people.csv";
	write_file(source, "name,age\nAna,31\nBo,42\n");
	std::vector<Column> results;
	{
		auto store = open_ok(source, dir / "storage");
		ProjectFile project = store->current_project(Json(nullptr), Json::array());
		for (int i = 0; i < 300; ++i) {
			Column column;
			column.id = "r" + std::to_string(i);
			column.name = column.id;
			column.kind = i % 2 ? VariableKind::Numeric : VariableKind::Text;
			column.data_type = i % 2 ? "DOUBLE" : "VARCHAR";
			project.result_columns.push_back(column);
		}
		project.column_types = {{"r1", VariableKind::Categorical}};
		ASSERT_TRUE(store->save_project(project));
	}
	fs::remove_all(dir / "storage");
	auto store = open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	EXPECT_EQ(store->result_columns().size(), 300u);
	EXPECT_EQ(store->info().columns.size(), 302u);
	EXPECT_EQ(store->info().columns[3].kind, VariableKind::Categorical);
}

} // namespace
} // namespace murvanto::data
