#include "data/testing/store_test_util.hpp"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fstream>
#include <random>
#include <sstream>

#include "data/sql/quote.hpp"

namespace murvanto::data::testing {

TempDir::TempDir() {
	std::random_device device;
	path_ = fs::temp_directory_path() / ("mv-store-test-" + std::to_string(device()) + std::to_string(device()));
	fs::create_directories(path_);
}

TempDir::~TempDir() {
	std::error_code ec;
	fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, std::string_view bytes) {
	fs::create_directories(path.parent_path());
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
	ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const fs::path& path) {
	std::ifstream in(path, std::ios::binary);
	std::stringstream buffer;
	buffer << in.rdbuf();
	return buffer.str();
}

void shift_mtime(const fs::path& path, long long delta_ns) {
	struct stat st {};
	ASSERT_EQ(::stat(path.c_str(), &st), 0);
	long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec + delta_ns;
	struct timespec times[2];
	times[0] = st.st_atim;
	times[1].tv_sec = ns / 1'000'000'000LL;
	times[1].tv_nsec = ns % 1'000'000'000LL;
	ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::unique_ptr<DataStore> open_ok(const fs::path& source, const fs::path& storage,
                                   const std::optional<std::string>& sheet, std::vector<std::string>* stages) {
	auto store = DataStore::open_with_progress(source.native(), sheet, storage, [&](std::string_view stage) {
		if (stages) stages->emplace_back(stage);
	});
	EXPECT_TRUE(store) << store.error().text();
	if (!store) return nullptr;
	return std::move(*store);
}

std::unique_ptr<db::Connection> memory_connection() {
	auto db = db::Database::open("");
	EXPECT_TRUE(db);
	auto conn = (*db)->connect();
	EXPECT_TRUE(conn);
	return std::move(*conn);
}

std::vector<std::string> rows_as_text(const DataStore& store, const std::string& sql) {
	auto result = store.connection().query(sql);
	EXPECT_TRUE(result) << result.error().text() << "\n" << sql;
	std::vector<std::string> out;
	if (!result) return out;
	for (const auto& row : result->rows) {
		std::string line;
		for (const auto& cell : row) line += cell.as_text().value_or("<null>") + "|";
		out.push_back(std::move(line));
	}
	return out;
}

void run_sql(std::string_view sql) {
	auto conn = memory_connection();
	auto done = conn->execute(sql);
	ASSERT_TRUE(done) << done.error().text();
}

std::optional<std::string> stored_meta(const fs::path& database, std::string_view key) {
	auto db = db::Database::open(database.native());
	EXPECT_TRUE(db) << db.error().text();
	if (!db) return std::nullopt;
	auto conn = (*db)->connect();
	auto result = (*conn)->query("SELECT value FROM mv_meta WHERE key=" + plots::quote_literal(key));
	if (!result || result->rows.empty()) return std::nullopt;
	return result->scalar().as_text();
}

bool stored_table_exists(const fs::path& database, std::string_view table) {
	auto db = db::Database::open(database.native());
	EXPECT_TRUE(db) << db.error().text();
	if (!db) return false;
	auto conn = (*db)->connect();
	auto result = (*conn)->query("SELECT count(*) FROM duckdb_tables() WHERE table_name=" + plots::quote_literal(table));
	return result && result->scalar().as_uint64().value_or(0) > 0;
}


ReadOnlyDir::ReadOnlyDir(fs::path dir) : dir_(std::move(dir)) {
	::chmod(dir_.c_str(), 0555);
	if (std::system(("chattr +i '" + dir_.string() + "' 2>/dev/null").c_str()) == 0) immutable_ = true;
	const auto probe = dir_ / ".probe";
	FILE* f = std::fopen(probe.c_str(), "w");
	if (f) {
		std::fclose(f);
		::unlink(probe.c_str());
	} else {
		effective_ = true;
	}
}

ReadOnlyDir::~ReadOnlyDir() {
	if (immutable_) (void)std::system(("chattr -i '" + dir_.string() + "'").c_str());
	::chmod(dir_.c_str(), 0755);
}

} // namespace murvanto::data::testing
