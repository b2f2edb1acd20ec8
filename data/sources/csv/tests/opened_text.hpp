#pragma once
// A CSV written by a test and opened as a user would open it, read back as
// text: the columns ("name:TYPE") and every row, cells joined by "|". The
// reader's tables of files compare what a file opens as against these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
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

// Fails the test where the file opens otherwise, or where either plan of
// its read (the sampled one, with the least sample, and the whole-file one)
// reads other columns or rows.
void expect_plans_read_as(const OpenCase& c);

} // namespace murvanto::data::testing
