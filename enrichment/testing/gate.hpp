#pragma once
// A point a test holds another thread at: the first thread that passes waits
// there until the test lets it go, so the test can ask what others see
// meanwhile. Later passes go straight through.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace murvanto::enrichment::testing {

class Gate {
public:
	// The waits are bounded only so that a test that never opens the gate
	// fails instead of hanging.
	void pass() {
		std::unique_lock lock(mutex_);
		if (held_) return;
		held_ = true;
		changed_.notify_all();
		changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
	}
	bool wait_until_held() {
		std::unique_lock lock(mutex_);
		return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_; });
	}
	void release() {
		std::lock_guard lock(mutex_);
		released_ = true;
		changed_.notify_all();
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	bool held_ = false;
	bool released_ = false;
};

} // namespace murvanto::enrichment::testing
