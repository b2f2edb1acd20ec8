#include "shell/icon.hpp"

#include <algorithm>
#include <cmath>

namespace murvanto::shell {
namespace {

// Coverage of a pixel by a shape, sampled 4x4 so the edges are smooth. The
// shapes are laid out on a 32-unit grid; `scale` is units per pixel.
template <class Inside>
double coverage(int x, int y, double scale, Inside inside) {
	int hits = 0;
	for (int sy = 0; sy < 4; ++sy) {
		for (int sx = 0; sx < 4; ++sx) {
			if (inside((x + (sx + 0.5) / 4.0) * scale, (y + (sy + 0.5) / 4.0) * scale)) ++hits;
		}
	}
	return hits / 16.0;
}

bool in_rounded_square(double px, double py) {
	constexpr double lo = 1.0, hi = 31.0, radius = 7.0;
	if (px < lo || px > hi || py < lo || py > hi) return false;
	double cx = std::clamp(px, lo + radius, hi - radius);
	double cy = std::clamp(py, lo + radius, hi - radius);
	return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= radius * radius;
}

bool in_bars(double px, double py) {
	// Three bars, 3 px high with round-free ends, each shorter than the last.
	constexpr double left = 6.0;
	constexpr double tops[3] = {8.0, 13.5, 19.0};
	constexpr double lengths[3] = {14.0, 10.0, 6.0};
	for (int bar = 0; bar < 3; ++bar) {
		if (py >= tops[bar] && py <= tops[bar] + 3.0 && px >= left && px <= left + lengths[bar]) return true;
	}
	return false;
}

bool in_magnifier(double px, double py) {
	constexpr double cx = 20.5, cy = 20.0, outer = 5.5, inner = 3.5;
	double d = std::hypot(px - cx, py - cy);
	if (d <= outer && d >= inner) return true;
	// The handle: a thick segment from the lens towards the lower right corner.
	double ax = cx + outer * 0.7, ay = cy + outer * 0.7, bx = 27.0, by = 26.5;
	double vx = bx - ax, vy = by - ay;
	double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
	return std::hypot(px - (ax + t * vx), py - (ay + t * vy)) <= 1.6;
}

} // namespace

std::vector<std::uint8_t> draw_icon(int size) {
	std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
	const double scale = static_cast<double>(kIconSize) / size;
	for (int y = 0; y < size; ++y) {
		for (int x = 0; x < size; ++x) {
			double square = coverage(x, y, scale, in_rounded_square);
			double white =
			    coverage(x, y, scale, [](double px, double py) { return in_bars(px, py) || in_magnifier(px, py); });
			white = std::min(white, square);
			// White over blue inside the square; the corners stay transparent.
			double r = 0x25 * (1 - white) + 255 * white;
			double g = 0x63 * (1 - white) + 255 * white;
			double b = 0xeb * (1 - white) + 255 * white;
			auto* px = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
			px[0] = static_cast<std::uint8_t>(std::lround(r));
			px[1] = static_cast<std::uint8_t>(std::lround(g));
			px[2] = static_cast<std::uint8_t>(std::lround(b));
			px[3] = static_cast<std::uint8_t>(std::lround(255 * square));
		}
	}
	return pixels;
}

IconPixels draw_default_icon() {
	IconPixels pixels{};
	auto drawn = draw_icon(kIconSize);
	std::copy(drawn.begin(), drawn.end(), pixels.begin());
	return pixels;
}

} // namespace murvanto::shell
