#pragma once
// Files dragged onto the window, as the page receives them.
#include <string>
#include <string_view>
#include <vector>

#include "common/json/text.hpp"

namespace murvanto::shell {

// The local paths of a text/uri-list; other addresses, and names that are
// not UTF-8, are left out.
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

// The payload of a "drag-drop" event.
Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y);

inline constexpr std::string_view kDragDropEvent = "drag-drop";

} // namespace murvanto::shell
