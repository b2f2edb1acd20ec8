/*
 * Checks the start-up configuration: identity, window settings, content policy, assets and the
 * drawn icon. The context is built both through the helper thread and directly, and the two are
 * compared. The icon is checked by sampling single pixels rather than against a stored picture, so
 * a change to its drawing must keep these points or move them too.
 */
#include <gtest/gtest.h>

#include "shell/context.hpp"

namespace murvanto::shell {
namespace {

TEST(Context, IdentityWindowAndPolicy) {
	auto context = build_context_on_thread();
	ASSERT_TRUE(context) << context.error().message;
	EXPECT_EQ(context->identity.product_name, "Murvanto");
	EXPECT_EQ(context->identity.version, "0.1.0");
	EXPECT_EQ(context->identity.identifier, "com.orbisfield.murvanto");
	EXPECT_EQ(context->identity.package_name, "murvanto");
	const auto& window = context->window;
	EXPECT_EQ(window.label, "main");
	EXPECT_EQ(window.url, "index.html");
	EXPECT_EQ(window.title, "Murvanto");
	EXPECT_EQ(window.width, 1440);
	EXPECT_EQ(window.height, 900);
	EXPECT_EQ(window.min_width, 1000);
	EXPECT_EQ(window.min_height, 640);
	EXPECT_TRUE(window.file_drops);
	EXPECT_EQ(context->content_security_policy,
	          "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
	          "img-src 'self' data:; connect-src ipc: murvanto://app");
	EXPECT_NE(context->assets.find("/index.html"), nullptr);
}

TEST(Context, BuiltOnItsThreadEqualsBuiltInPlace) {
	auto threaded = build_context_on_thread();
	ASSERT_TRUE(threaded);
	auto direct = build_context();
	// The icon is compared byte for byte, the assets only by their number.
	EXPECT_EQ(threaded->icon, direct.icon);
	EXPECT_EQ(threaded->assets.entries().size(), direct.assets.entries().size());
	// 8 MiB, that is 8 * 1024 * 1024.
	EXPECT_EQ(kContextThreadStack, 8'388'608u);
}

struct Pixel {
	int r, g, b, a;
};

// Pixels lie row by row, four bytes each in the order red, green, blue, alpha. With 32 pixels to a
// row, (27, 4) starts at byte (4 * 32 + 27) * 4 = 620. x and y must be from 0 to 31, as nothing
// checks them.
Pixel pixel_at(const IconPixels& icon, int x, int y) {
	const auto* p = &icon[(y * kIconSize + x) * 4];
	return {p[0], p[1], p[2], p[3]};
}

TEST(Context, IconIsABlueRoundedSquareWithWhiteBarsAndMagnifier) {
	auto icon = draw_default_icon();
	// 32 * 32 pixels of 4 bytes.
	EXPECT_EQ(icon.size(), 4096u);
	// Rounded corners: transparent.
	for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}, {1, 1}}) EXPECT_EQ(pixel_at(icon, x, y).a, 0);
	// Plain blue inside the square, away from the drawing.
	auto blue = pixel_at(icon, 27, 4);
	EXPECT_EQ(blue.a, 255);
	EXPECT_EQ(blue.r, 0x25);
	EXPECT_EQ(blue.g, 0x63);
	EXPECT_EQ(blue.b, 0xeb);
	// Asks for full opacity too, so a half-blended edge pixel does not count as white.
	auto is_white = [&](int x, int y) {
		auto p = pixel_at(icon, x, y);
		return p.a == 255 && p.r == 255 && p.g == 255 && p.b == 255;
	};
	// The three bars, each shorter than the one above.
	EXPECT_TRUE(is_white(7, 9));
	// Column 18 is white in row 9 but not in row 14, and column 14 is white in row 14 but not in
	// row 20; this proves the bars get shorter.
	EXPECT_TRUE(is_white(18, 9));
	EXPECT_TRUE(is_white(14, 14));
	EXPECT_FALSE(is_white(18, 14));
	EXPECT_TRUE(is_white(10, 20));
	EXPECT_FALSE(is_white(14, 20));
	// The lens ring and its handle, lower right; the lens centre stays blue.
	EXPECT_TRUE(is_white(16, 20));
	EXPECT_FALSE(is_white(20, 20));
	EXPECT_TRUE(is_white(26, 26));
}

} // namespace
} // namespace murvanto::shell
