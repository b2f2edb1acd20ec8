#include "common/crash_points.hpp"

#include <atomic>
#include <mutex>

namespace murvanto {
namespace {

std::mutex hook_mutex;
std::function<void(std::string_view)> hook_function;
std::atomic<bool> hook_set{false};

} // namespace

void set_crash_point_hook(std::function<void(std::string_view point)> hook) {
	std::lock_guard lock(hook_mutex);
	hook_set = static_cast<bool>(hook);
	hook_function = std::move(hook);
}

void crash_point(std::string_view point) {
	if (!hook_set.load(std::memory_order_acquire)) return;
	std::function<void(std::string_view)> hook;
	{
		std::lock_guard lock(hook_mutex);
		hook = hook_function;
	}
	if (hook) hook(point);
}

} // namespace murvanto
