#pragma once
// Web links the page asks to open in the desktop's browser.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/url/url.hpp"

namespace murvanto::app::external_links {

inline constexpr std::size_t kMaxLinkBytes = 8192;

// The link as a parsed http(s) URL with a host, or the sentence refusing it.
// Checked on the call's task, so a refused link never starts a program.
Result<url::Url> web_url(std::string_view text);

// Opens the serialised URL with the opener, which gets it as its one
// argument and the application's own streams; waits for it to end.
Status open_url(const std::string& serialised);

} // namespace murvanto::app::external_links
