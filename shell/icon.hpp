#pragma once
// The default window icon: 32 by 32 straight RGBA, 8 bits a channel.
#include <array>
#include <cstdint>
#include <vector>

namespace murvanto::shell {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// A blue (#2563eb) rounded square with transparent corners, three white bars
// of decreasing length on the left and a white magnifying glass over the
// lower right.
IconPixels draw_default_icon();

// The same design drawn at `size` by `size` pixels (the desktop's icons),
// straight RGBA row by row; at 32 it is the window icon itself.
std::vector<std::uint8_t> draw_icon(int size);

// The icon files of the installed program, under config/: name and size.
struct IconFile {
	const char* name;
	int size;
};
inline constexpr std::array<IconFile, 3> kIconFiles = {{
    {"icons/32x32.png", 32},
    {"icons/128x128.png", 128},
    {"icons/128x128@2x.png", 256},
}};

} // namespace murvanto::shell
