// The installed icons are the window icon's design at their sizes.
#include "shell/icon.hpp"

#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <filesystem>

namespace murvanto::shell {
namespace {

// Both sides come down to 8-bit RGBA: the file decoded by gdk-pixbuf, and the pixels that
// draw_icon makes for the size the table gives.
TEST(IconFiles, EachFileIsTheDesignAtItsSize) {
	for (const auto& file : kIconFiles) {
		SCOPED_TRACE(file.name);
		auto path = std::filesystem::path(MURVANTO_CONFIG_DIR) / file.name;
		GError* error = nullptr;
		GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
		ASSERT_NE(image, nullptr) << (error ? error->message : "");
		EXPECT_EQ(gdk_pixbuf_get_width(image), file.size);
		EXPECT_EQ(gdk_pixbuf_get_height(image), file.size);
		// Four channels are a condition for the comparison below, which reads size * 4 bytes from
		// each row.
		ASSERT_TRUE(gdk_pixbuf_get_has_alpha(image));
		ASSERT_EQ(gdk_pixbuf_get_n_channels(image), 4);
		auto wanted = draw_icon(file.size);
		const guchar* rows = gdk_pixbuf_read_pixels(image);
		// A pixbuf may pad its rows, so the file's rows are stepped by the stride, while the drawn
		// rows follow each other without gaps.
		int stride = gdk_pixbuf_get_rowstride(image);
		int differing = 0;
		for (int y = 0; y < file.size; ++y) {
			if (std::memcmp(rows + y * stride, wanted.data() + y * file.size * 4, file.size * 4) != 0) ++differing;
		}
		EXPECT_EQ(differing, 0) << "rows that differ from the design";
		g_object_unref(image);
	}
}

TEST(IconFiles, TheSmallestIsTheWindowIcon) {
	auto drawn = draw_icon(kIconSize);
	auto window = draw_default_icon();
	ASSERT_EQ(drawn.size(), window.size());
	EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), window.begin()));
	// Larger sizes keep the transparent corners and the plain blue field.
	auto large = draw_icon(256);
	// Byte 3 is the alpha of the top left pixel.
	EXPECT_EQ(large[3], 0);
	// Column 216 of row 32: (32 * 256 + 216) * 4 = 33632 is the offset of its red byte.
	const auto* blue = &large[(32 * 256 + 216) * 4];
	EXPECT_EQ(blue[0], 0x25);
	EXPECT_EQ(blue[1], 0x63);
	EXPECT_EQ(blue[2], 0xeb);
	EXPECT_EQ(blue[3], 255);
}

} // namespace
} // namespace murvanto::shell
