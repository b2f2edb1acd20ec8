#pragma once
// Web addresses parsed and written the way browsers do (the WHATWG URL
// standard), for the schemes the program reaches over the network. Special
// schemes (http, https, ws, wss, ftp, file) get the full authority, host and
// path treatment; any other scheme parses with an opaque path, so callers can
// tell "not a URL" apart from "a URL of the wrong kind".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murvanto::url {

struct Url {
	std::string scheme;   // lower case, without ':'
	std::string username; // percent-encoded
	std::string password; // percent-encoded
	std::optional<std::string> host; // serialised: domain, dotted IPv4 or [IPv6]
	std::optional<std::uint16_t> port; // none for the scheme's default
	// Segments of a hierarchical path, or the whole opaque path (non-special
	// schemes without "/" after the colon).
	std::vector<std::string> path;
	bool opaque_path = false;
	std::optional<std::string> query;    // without '?'
	std::optional<std::string> fragment; // without '#'

	bool special() const;
	// "/a/b" for hierarchical paths, the opaque text otherwise.
	std::string path_text() const;
	// The URL's text: scheme, "//", user info, host, port, path, query, fragment.
	std::string serialize(bool without_fragment = false) const;
};

// Parses `input` on its own (absolute) or against `base` (relative
// references); nullopt when the text is not a URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The name and value pairs of an application/x-www-form-urlencoded text
// ('+' as space, percent escapes decoded, empty pieces skipped).
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view text);

// Bytes of percent escapes decoded; a '%' without two hex digits stays.
std::string percent_decode(std::string_view text);

} // namespace murvanto::url
