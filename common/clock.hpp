#pragma once
#include <cstdint>

namespace murvanto {

// Nanoseconds since the Unix epoch from the wall clock.
std::uint64_t unix_time_ns();

} // namespace murvanto
