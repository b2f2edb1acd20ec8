#pragma once
// A source opened the way the application opens it (DataStore::open, then the
// first page): the column names and types, the row count and the first cells
// as the page hands them out. Variant tests compare these against a table.
#include <cstdint>
#include <filesystem>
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
};

Result<OpenedSample> open_sample(const std::filesystem::path& source, const std::filesystem::path& storage,
                                 const std::optional<std::string>& sheet = std::nullopt, std::size_t page_rows = 5);

} // namespace murvanto::data::testing
