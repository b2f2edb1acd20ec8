#pragma once
// One worker thread that hands command calls to the backend, so the main
// thread never waits on the backend, even for the start of a call.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace murvanto::shell {

class DispatchQueue {
public:
	DispatchQueue() : worker_([this] { loop(); }) {}
	~DispatchQueue() { stop(); }
	DispatchQueue(const DispatchQueue&) = delete;
	DispatchQueue& operator=(const DispatchQueue&) = delete;

	// Runs `job` on the worker; after stop() the job is dropped.
	void post(std::function<void()> job) {
		{
			std::lock_guard lock(mutex_);
			if (stopped_) return;
			jobs_.push_back(std::move(job));
		}
		wake_.notify_one();
	}

	// Runs what is queued, then ends the worker.
	void stop() {
		{
			std::lock_guard lock(mutex_);
			if (stopped_) return;
			stopped_ = true;
		}
		wake_.notify_one();
		if (worker_.joinable()) worker_.join();
	}

private:
	void loop() {
		std::unique_lock lock(mutex_);
		for (;;) {
			wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
			if (jobs_.empty()) return;
			auto job = std::move(jobs_.front());
			jobs_.pop_front();
			lock.unlock();
			job();
			lock.lock();
		}
	}

	std::mutex mutex_;
	std::condition_variable wake_;
	std::deque<std::function<void()>> jobs_;
	bool stopped_ = false;
	std::thread worker_;
};

} // namespace murvanto::shell
