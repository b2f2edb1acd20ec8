#pragma once
// The saved view: the front-end's whole table-screen state for one dataset,
// kept opaque in the project file except for the members that name columns,
// filters and sort rules, which DataStore::validate_view (saved_view.cpp) checks
// against the current columns on every save and every load.
#include <cstdint>

namespace murvanto::data {

// The one view format this build reads and writes.
inline constexpr std::uint64_t kViewFormatVersion = 1;
// Widths are screen pixels; anything wider is a damaged view.
inline constexpr double kMaxColumnWidth = 10000;

} // namespace murvanto::data
