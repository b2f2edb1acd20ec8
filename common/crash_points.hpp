#pragma once
// Named points in multi-step writes whose order matters after a crash (a
// copy and its settling, a run's start). Crash tests make a child process
// kill itself at one of them; nothing sets the hook outside tests, and an
// unset hook costs one atomic load.
#include <functional>
#include <string_view>

namespace murvanto {

// Called with the point's name each time a point is passed.
void set_crash_point_hook(std::function<void(std::string_view point)> hook);
void crash_point(std::string_view point);

} // namespace murvanto
