#include "data/reads/sampling.hpp"

#include <algorithm>
#include <unordered_set>

namespace murvanto::data {
namespace {

struct SplitMix64 {
	std::uint64_t state;
	std::uint64_t next() {
		state += 0x9E3779B97F4A7C15ULL;
		std::uint64_t z = state;
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
		return z ^ (z >> 31);
	}
};

} // namespace

std::uint64_t automatic_sample_rows(std::uint64_t column_count) {
	const std::uint64_t columns = column_count == 0 ? 1 : column_count;
	std::uint64_t rows = 67'108'864ULL / (48ULL * columns);
	rows = std::clamp<std::uint64_t>(rows, 1'000, 100'000);
	return rows / 1'000 * 1'000;
}

std::vector<std::uint64_t> draw_sample_rows(std::uint64_t n, std::uint64_t k) {
	if (k > n) k = n;
	SplitMix64 generator{42};
	std::unordered_set<std::uint64_t> chosen;
	chosen.reserve(k);
	for (std::uint64_t i = n - k; i < n; ++i) {
		const std::uint64_t m = i + 1;
		// Rejecting draws below 2^64 mod m keeps t uniform over [0, i].
		const std::uint64_t threshold = (~std::uint64_t{0} - i) % m;
		std::uint64_t z = generator.next();
		while (z < threshold) z = generator.next();
		const std::uint64_t t = z % m;
		if (!chosen.insert(t).second) chosen.insert(i);
	}
	std::vector<std::uint64_t> out(chosen.begin(), chosen.end());
	std::sort(out.begin(), out.end());
	return out;
}

} // namespace murvanto::data
