#pragma once
// Temporary folders and files for the store's tests: every test writes its own
// sources and storage under a fresh directory that is removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/db/database.hpp"
#include "data/store/store.hpp"

namespace murvanto::data::testing {

namespace fs = std::filesystem;

class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	const fs::path& path() const { return path_; }
	fs::path operator/(std::string_view name) const { return path_ / name; }

private:
	fs::path path_;
};

// Makes a directory unwritable even for root (immutable flag) while in scope.
class ReadOnlyDir {
public:
	explicit ReadOnlyDir(fs::path dir);
	~ReadOnlyDir();
	ReadOnlyDir(const ReadOnlyDir&) = delete;
	ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
	bool effective() const { return effective_; }

private:
	fs::path dir_;
	bool immutable_ = false;
	bool effective_ = false;
};

void write_file(const fs::path& path, std::string_view bytes);
std::string read_file(const fs::path& path);
// Moves the file's modification time by `delta_ns` without touching its bytes.
void shift_mtime(const fs::path& path, long long delta_ns);

// Opens a store and fails the test when that fails.
std::unique_ptr<DataStore> open_ok(const fs::path& source, const fs::path& storage,
                                   const std::optional<std::string>& sheet = std::nullopt,
                                   std::vector<std::string>* stages = nullptr);

// A throwaway in-memory connection for SQL-only checks.
std::unique_ptr<db::Connection> memory_connection();
// Runs one statement on a fresh in-memory database (writing fixture files).
void run_sql(std::string_view sql);

// Each row `sql` gives on the store's connection as one text, its cells
// joined by "|" ("<null>" for an empty one); a failing query fails the test.
std::vector<std::string> rows_as_text(const DataStore& store, const std::string& sql);

// Reads one metadata value straight from a dataset's database file.
std::optional<std::string> stored_meta(const fs::path& database, std::string_view key);
bool stored_table_exists(const fs::path& database, std::string_view table);

} // namespace murvanto::data::testing
