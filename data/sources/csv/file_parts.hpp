#pragma once
// The parts of a large file read at once: each part on a thread of its own
// and the first on the calling thread; a part no thread can be started for
// is read on the calling thread as well. Returns once every part is read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace murvanto::data::csv {

// The parts a file of `size` bytes is read in: one a processor, each of at
// least 64 MiB, four at most (a small file is one part).
inline std::size_t parts_for(std::uint64_t size) {
	constexpr std::uint64_t kLeastPart = 64u << 20;
	const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
	return static_cast<std::size_t>(std::clamp<std::uint64_t>(size / kLeastPart, 1, std::min<std::uint64_t>(cores, 4)));
}

template <typename ReadPart>
void read_parts_at_once(std::size_t parts, const ReadPart& read_part) {
	std::vector<std::thread> threads;
	for (std::size_t k = 1; k < parts; ++k) {
		try {
			threads.emplace_back([&read_part, k] { read_part(k); });
		} catch (const std::system_error&) {
			read_part(k);
		}
	}
	if (parts > 0) read_part(0);
	for (auto& thread : threads) thread.join();
}

} // namespace murvanto::data::csv
