#pragma once
// Row identity texts: the dataset id, ":" and the row id in decimal. Every
// identity that comes from outside (row reads, result writes) is parsed here.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::data {

// The row id named by `identity` in the dataset `dataset_id` with `row_count`
// rows: "Invalid row identity" for another dataset's text or a malformed
// number, "Row does not exist" at or beyond the row count.
Result<std::uint64_t> parse_row_identity(std::string_view identity, std::string_view dataset_id,
                                         std::optional<std::uint64_t> row_count);

} // namespace murvanto::data
