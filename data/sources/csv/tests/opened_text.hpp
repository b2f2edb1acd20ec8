#pragma once
// A CSV written by a test and opened as a user would open it, read back as
// text: the columns ("name:TYPE") and every row, cells joined by "|". The
// reader's tables of files compare what a file opens as against these.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/records/types.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::testing {

struct OpenedText {
	std::vector<std::string> columns;
	std::vector<std::string> rows;
	std::optional<std::string> notice;
};

// Writes `bytes` as data.csv in `dir` and opens it with its storage there.
Result<OpenedText> open_as_text(const TempDir& dir, std::string_view bytes);

// A file, and the columns and rows it opens as.
struct OpenCase {
	const char* label;
	std::string text;
	std::vector<std::string> columns;
	std::vector<std::string> rows;
};

// Fails the test where the file opens otherwise (or not at all).
void expect_opens_as(const OpenCase& c);

// A row's cells, NULL as nullopt.
using Cells = std::vector<std::optional<std::string>>;

// A cell as the tests' python readers write it: "-" for an empty or missing
// value (the engine reads an empty field as NULL), otherwise "=" followed by
// the value's UTF-8 bytes in hex.
std::optional<std::string> unhex_cell(std::string_view cell);

// A table as an opening gives it: the columns' names and types, every row's
// cells read back as text in row-id order, and the opening's notice.
struct OpenedCells {
	std::vector<std::string> names;
	std::vector<std::string> types;
	std::vector<Cells> rows;
	std::optional<std::string> notice;
};

// `table` of `conn` read so, `columns` in their order.
Result<OpenedCells> read_cells(db::Connection& conn, const std::vector<Column>& columns, const std::string& table,
                               const std::string& row_id, std::optional<std::string> notice);

// `file` opened as a user opens it, with its storage in `storage`.
Result<OpenedCells> open_cells(const std::filesystem::path& file, const std::filesystem::path& storage);

// A file for python's csv module to read, and the records it leaves out:
// by the line each begins on (counted from 1, every line fed to the reader)
// or by its place among the records (counted from 1).
struct PythonFile {
	std::filesystem::path path;
	char delimiter = ',';
	std::vector<int> skipped;
};
enum class SkippedBy { Line, Place };

// Per file, its records as python's csv module reads them (a byte-order
// mark left out), less blank ones and those `skipped` names; the working
// file python writes goes in `dir`.
std::vector<std::vector<Cells>> python_records(const std::filesystem::path& dir, const std::vector<PythonFile>& files,
                                               SkippedBy by);

// Fails the test where the file opens otherwise, or where either plan of
// its read (the sampled one, with the least sample, and the whole-file one)
// reads other columns or rows.
void expect_plans_read_as(const OpenCase& c);

} // namespace murvanto::data::testing
