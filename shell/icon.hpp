#pragma once
// The default window icon: 32 by 32 straight RGBA, 8 bits a channel.
#include <array>
#include <cstdint>

namespace murvanto::shell {

inline constexpr int kIconSize = 32;
using IconPixels = std::array<std::uint8_t, kIconSize * kIconSize * 4>;

// A blue (#2563eb) rounded square with transparent corners, three white bars
// of decreasing length on the left and a white magnifying glass over the
// lower right.
IconPixels draw_default_icon();

} // namespace murvanto::shell
