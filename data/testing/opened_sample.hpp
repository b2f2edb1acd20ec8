#pragma once
// A source opened the way the application opens it (DataStore::open, then the
// first page): the column names and types, the row count and the first cells
// as the page hands them out. Variant tests compare these against a table.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::data::testing {

struct OpenedSample {
	std::vector<std::string> names;
	std::vector<std::string> types;
	std::uint64_t rows = 0;
	std::vector<std::vector<Json>> cells; // the first `page_rows` rows, in column order
	std::optional<std::string> notice;    // what the opening told the user
};

Result<OpenedSample> open_sample(const std::filesystem::path& source, const std::filesystem::path& storage,
                                 const std::optional<std::string>& sheet = std::nullopt, std::size_t page_rows = 5);

struct ExpectedSample {
	std::vector<std::string> names;
	std::vector<std::string> types;
	std::uint64_t rows = 0;
	std::vector<std::vector<Json>> first_rows;
};

// Opens the source and checks it against `expected` (failing the test where
// they differ).
void expect_opens(const std::filesystem::path& source, const std::filesystem::path& storage,
                  const ExpectedSample& expected);

// Rewrites a file's bytes in place.
void rewrite_file(const std::filesystem::path& path, const std::function<void(std::string&)>& change);

} // namespace murvanto::data::testing
