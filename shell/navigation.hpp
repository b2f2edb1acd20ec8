#pragma once
// Where the window may go: it stays on the page's own origin; web links open
// in the user's browser; everything else (dropped files, other schemes) is
// refused.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::shell {

inline constexpr std::string_view kAppScheme = "murvanto";
inline constexpr std::string_view kAppOrigin = "murvanto://app";

enum class Navigation { Allow, OpenExternally, Refuse };

Navigation classify_navigation(std::string_view uri);

// The command line that opens `url` with `opener` (the program alone, no
// shell in between, so the address cannot become part of a command).
std::vector<std::string> opener_command(const std::string& opener, const std::string& url);

} // namespace murvanto::shell
