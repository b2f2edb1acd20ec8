#include "common/clock.hpp"

#include <chrono>

namespace murvanto {

std::uint64_t unix_time_ns() {
	auto since = std::chrono::system_clock::now().time_since_epoch();
	return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

} // namespace murvanto
