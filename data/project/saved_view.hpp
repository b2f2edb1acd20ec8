#pragma once
// The saved view: the front-end's whole table-screen state for one dataset,
// kept opaque in the project file except for the members that name columns,
// filters and sort rules, which validate_view checks against the current
// columns on every save and every load.
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// The one view format this build reads and writes.
inline constexpr std::uint64_t kViewFormatVersion = 1;
// Widths are screen pixels; anything wider is a damaged view.
inline constexpr double kMaxColumnWidth = 10000;

// Checks the parts of `view` that name columns, filters and sort rules against
// `columns`, with the same checks a page query makes, so that a stored view
// always pages; the first fault is the error.
Status validate_view(const Json& view, const std::vector<Column>& columns, std::string_view row_id_column);

} // namespace murvanto::data
