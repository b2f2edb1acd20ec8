/*
 * Runs jobs on two sets of threads: a fixed group sharing one queue of short tasks, and a pool
 * that adds a thread when queued bodies outnumber idle threads. Each side has its own mutex,
 * condition variable and stop flag. A queued job is either run by a worker or cancelled, and
 * cancel actions are called with no lock held. Shutdown stops the task side first and the pool
 * second, because a task still running may hand over a body.
 */
#include "app/frame/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace murvanto::app {

std::unique_ptr<Runtime> Runtime::create(Options options) {
	if (options.task_workers == 0) {
		// hardware_concurrency() may return 0 when the count is unknown; the maximum still gives 2
		// workers.
		options.task_workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
	}
	if (options.max_blocking_threads == 0) options.max_blocking_threads = 1;
	auto runtime = std::unique_ptr<Runtime>(new Runtime(options));
	for (std::size_t i = 0; i < options.task_workers; ++i) {
		try {
			runtime->task_threads_.emplace_back([r = runtime.get()] { r->task_worker(); });
		} catch (const std::system_error&) {
			// Fewer task workers only slows calls down; one is enough to serve.
			if (runtime->task_threads_.empty()) throw;
			break;
		}
	}
	return runtime;
}

Runtime::Runtime(Options options) : options_(options) {}

Runtime::~Runtime() { shutdown(); }

std::uint64_t Runtime::next_task_id() {
	std::lock_guard<std::mutex> lock(id_mutex_);
	return ++last_task_id_;
}

void Runtime::spawn(Job job) {
	{
		std::lock_guard<std::mutex> lock(task_mutex_);
		if (!tasks_stopping_) {
			tasks_.push_back(std::move(job));
			task_cv_.notify_one();
			return;
		}
	}
	// The job is moved from only when it is accepted, so its cancel action is still intact here.
	if (job.cancel) job.cancel();
}

void Runtime::task_worker() {
	for (;;) {
		Job job;
		{
			std::unique_lock<std::mutex> lock(task_mutex_);
			task_cv_.wait(lock, [&] { return tasks_stopping_ || !tasks_.empty(); });
			// The wait ends with an empty queue only when stopping.
			if (tasks_.empty()) return;
			job = std::move(tasks_.front());
			tasks_.pop_front();
		}
		// Jobs handle their own failures; this only keeps the worker alive.
		try {
			job.run();
		} catch (...) {
		}
	}
}

void Runtime::join_finished() {
	std::list<std::thread> done;
	{
		std::lock_guard<std::mutex> lock(pool_mutex_);
		done.splice(done.end(), finished_);
	}
	for (auto& thread : done) thread.join();
}

void Runtime::spawn_blocking(Job job) {
	join_finished();
	{
		std::unique_lock<std::mutex> lock(pool_mutex_);
		if (!pool_stopping_) {
			bodies_.push_back(std::move(job));
			// A notified thread stays in pool_idle_ until it wakes, so the count is compared with
			// the queue length. With 1 idle thread and 2 queued bodies, 1 >= 2 fails and a thread
			// is added.
			if (pool_idle_ >= bodies_.size()) {
				pool_cv_.notify_one();
				return;
			}
			if (pool_threads_.size() < options_.max_blocking_threads) {
				try {
					pool_threads_.emplace_back();
					// List iterators stay valid as other threads come and go. The new thread first
					// takes pool_mutex_, held here, so it cannot use its handle before it is
					// assigned.
					auto self = std::prev(pool_threads_.end());
					*self = std::thread([this, self] { blocking_worker(self); });
					return;
				} catch (const std::system_error&) {
					pool_threads_.pop_back();
				}
			}
			// No thread for it now: it waits for the next free one, unless
			// the pool has no thread at all.
			if (!pool_threads_.empty()) return;
			// The lock has been held since the push, so the last body is still this job.
			job = std::move(bodies_.back());
			bodies_.pop_back();
		}
	}
	if (job.cancel) job.cancel();
}

void Runtime::blocking_worker(std::list<std::thread>::iterator self) {
	for (;;) {
		Job job;
		{
			std::unique_lock<std::mutex> lock(pool_mutex_);
			++pool_idle_;
			bool woke = pool_cv_.wait_for(lock, options_.blocking_keep_alive,
			                              [&] { return pool_stopping_ || !bodies_.empty(); });
			--pool_idle_;
			// Tested before the splice below, because shutdown may already have moved this handle
			// out of pool_threads_.
			if (pool_stopping_) return; // shutdown joins this thread and cancels the queue
			if (!woke || bodies_.empty()) {
				finished_.splice(finished_.end(), pool_threads_, self);
				return;
			}
			job = std::move(bodies_.front());
			bodies_.pop_front();
		}
		try {
			job.run();
		} catch (...) {
		}
	}
}

std::size_t Runtime::blocking_threads() const {
	std::lock_guard<std::mutex> lock(pool_mutex_);
	return pool_threads_.size();
}

void Runtime::shutdown() {
	std::deque<Job> unrun_tasks;
	std::vector<std::thread> task_threads;
	{
		std::lock_guard<std::mutex> lock(task_mutex_);
		tasks_stopping_ = true;
		unrun_tasks.swap(tasks_);
		task_threads.swap(task_threads_);
	}
	task_cv_.notify_all();
	for (auto& job : unrun_tasks) {
		if (job.cancel) job.cancel();
	}
	for (auto& thread : task_threads) thread.join();

	std::deque<Job> unrun_bodies;
	std::list<std::thread> pool_threads;
	{
		std::lock_guard<std::mutex> lock(pool_mutex_);
		pool_stopping_ = true;
	}
	pool_cv_.notify_all();
	// A running body may still queue work until it ends; loop until the pool
	// has no thread left, cancelling whatever was queued.
	for (;;) {
		{
			std::lock_guard<std::mutex> lock(pool_mutex_);
			unrun_bodies.swap(bodies_);
			pool_threads.splice(pool_threads.end(), pool_threads_);
			pool_threads.splice(pool_threads.end(), finished_);
		}
		for (auto& job : unrun_bodies) {
			if (job.cancel) job.cancel();
		}
		unrun_bodies.clear();
		if (pool_threads.empty()) break;
		for (auto& thread : pool_threads) thread.join();
		pool_threads.clear();
	}
}

} // namespace murvanto::app
