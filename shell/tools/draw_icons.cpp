// Writes the program's icon files (config/icons/) from the window icon's
// design; run by hand after the design changes, the icon test then checks
// the files against it.
//   draw_icons CONFIG_DIR
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>

#include "shell/icon.hpp"

int main(int argc, char** argv) {
	if (argc != 2) {
		std::fprintf(stderr, "usage: draw_icons CONFIG_DIR\n");
		return 2;
	}
	std::filesystem::path config = argv[1];
	for (const auto& file : murvanto::shell::kIconFiles) {
		auto pixels = murvanto::shell::draw_icon(file.size);
		GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, file.size, file.size,
		                                            file.size * 4, nullptr, nullptr);
		auto path = config / file.name;
		std::filesystem::create_directories(path.parent_path());
		GError* error = nullptr;
		bool saved = gdk_pixbuf_save(image, path.c_str(), "png", &error, nullptr);
		g_object_unref(image);
		if (!saved) {
			std::fprintf(stderr, "draw_icons: %s: %s\n", path.c_str(), error->message);
			g_error_free(error);
			return 1;
		}
	}
	return 0;
}
