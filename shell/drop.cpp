#include "shell/drop.hpp"

#include <glib.h>

namespace murvanto::shell {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
	std::vector<std::string> paths;
	std::string text(uri_list);
	gchar** uris = g_uri_list_extract_uris(text.c_str());
	for (gchar** uri = uris; uri && *uri; ++uri) {
		if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
			// The page works with text: a name that is not UTF-8 could only
			// reach it altered, and an altered path opens the wrong file.
			if (g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
			g_free(path);
		}
	}
	g_strfreev(uris);
	return paths;
}

Json drag_drop_payload(std::string_view type, const std::vector<std::string>& paths, double x, double y) {
	return Json{{"type", type}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
}

} // namespace murvanto::shell
