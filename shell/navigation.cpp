#include "shell/navigation.hpp"

#include "common/text.hpp"

namespace murvanto::shell {

namespace {

bool has_scheme(std::string_view uri, std::string_view scheme) {
	return uri.size() > scheme.size() && uri[scheme.size()] == ':' && ascii_iequals(uri.substr(0, scheme.size()), scheme);
}

} // namespace

Navigation classify_navigation(std::string_view uri) {
	if (uri == "about:blank") return Navigation::Allow;
	// A frame whose document the page wrote itself (provider markup shown in a
	// sandboxed frame); it loads nothing from outside.
	if (uri == "about:srcdoc") return Navigation::Allow;
	// The origin must be followed by the path, a query or the end: "murvanto://app.evil" is another host.
	if (uri.starts_with(kAppOrigin)) {
		auto rest = uri.substr(kAppOrigin.size());
		if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return Navigation::Allow;
		return Navigation::Refuse;
	}
	if ((has_scheme(uri, "http") || has_scheme(uri, "https")) && uri.find("://") != std::string_view::npos) {
		return Navigation::OpenExternally;
	}
	return Navigation::Refuse;
}

std::vector<std::string> opener_command(const std::string& opener, const std::string& url) {
	return {opener, url};
}

} // namespace murvanto::shell
