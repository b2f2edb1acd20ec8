#pragma once
// The host part of a URL: domains (to ASCII, lower case), IPv4 numbers in
// every form browsers accept, IPv6 literals; each written back in its
// canonical form.
#include <optional>
#include <string>
#include <string_view>

namespace murvanto::url {

// The host of a special URL (http, https, ...), or nullopt when it is not one.
std::optional<std::string> parse_host(std::string_view input);
// The host of any other scheme: kept as written, C0 controls escaped.
std::optional<std::string> parse_opaque_host(std::string_view input);

} // namespace murvanto::url
