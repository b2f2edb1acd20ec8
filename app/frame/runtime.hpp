#pragma once
// The async runtime behind the front door: a few task workers for the short
// part of every call (decoding, session lookup, answer) and a blocking pool
// that grows by one thread whenever no idle thread can take a body, so a run
// worker that holds its thread for a whole run never starves other calls.
// Idle pool threads end after a while; shutdown() drains nothing new and
// answers every job that never ran through its cancel action.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <deque>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace murvanto::app {

// A unit of work with the action that answers for it if it never runs.
struct Job {
	std::function<void()> run;
	std::function<void()> cancel;
};

class Runtime {
public:
	struct Options {
		std::size_t task_workers = 0; // 0: the number of cores, at least 2
		std::size_t max_blocking_threads = 512;
		std::chrono::milliseconds blocking_keep_alive{10'000};
	};

	static std::unique_ptr<Runtime> create(Options options);
	static std::unique_ptr<Runtime> create() { return create(Options{}); }
	~Runtime();
	Runtime(const Runtime&) = delete;
	Runtime& operator=(const Runtime&) = delete;

	// Queues a short task. After shutdown the job is cancelled at once.
	void spawn(Job job);
	// Hands a body to the blocking pool. After shutdown, or when no thread can
	// be started for it, the job is cancelled at once (on the caller's thread).
	void spawn_blocking(Job job);
	// A number that names one body in failure messages.
	std::uint64_t next_task_id();

	// Stops taking work, cancels what is still queued and joins every thread.
	// Running jobs finish first. Idempotent. Never called from one of the
	// runtime's own threads (a job cannot wait for itself to end).
	void shutdown();

	// Pool threads alive now (for tests of the growth).
	std::size_t blocking_threads() const;

private:
	explicit Runtime(Options options);
	void task_worker();
	void blocking_worker(std::list<std::thread>::iterator self);
	void join_finished();

	Options options_;

	std::mutex task_mutex_;
	std::condition_variable task_cv_;
	std::deque<Job> tasks_;
	std::vector<std::thread> task_threads_;

	mutable std::mutex pool_mutex_;
	std::condition_variable pool_cv_;
	std::deque<Job> bodies_;
	std::size_t pool_idle_ = 0;
	// Live pool threads; a thread that ends on its own moves its handle to
	// finished_, which the next spawn or shutdown joins.
	std::list<std::thread> pool_threads_;
	std::list<std::thread> finished_;

	std::mutex id_mutex_;
	std::uint64_t last_task_id_ = 0;
	bool tasks_stopping_ = false; // guarded by task_mutex_
	bool pool_stopping_ = false;  // guarded by pool_mutex_
};

} // namespace murvanto::app
