#include "app/frame/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>

namespace murvanto::app {
namespace {

TEST(Runtime, BlockingPoolGrowsSoBlockedBodiesNeverStarveOthers) {
	auto runtime = Runtime::create();
	constexpr int kHolders = 12;
	std::latch all_running(kHolders);
	std::mutex mutex;
	std::condition_variable cv;
	bool release = false;
	std::atomic<int> done{0};
	for (int i = 0; i < kHolders; ++i) {
		runtime->spawn_blocking({[&] {
			                         all_running.count_down();
			                         std::unique_lock<std::mutex> lock(mutex);
			                         cv.wait(lock, [&] { return release; });
			                         ++done;
		                         },
		                         nullptr});
	}
	// Every body holds its thread at once: the pool grew to one thread each.
	all_running.wait();
	EXPECT_GE(runtime->blocking_threads(), static_cast<std::size_t>(kHolders));
	std::atomic<bool> other_ran{false};
	std::latch other(1);
	runtime->spawn_blocking({[&] {
		                         other_ran = true;
		                         other.count_down();
	                         },
	                         nullptr});
	other.wait();
	EXPECT_TRUE(other_ran);
	{
		std::lock_guard<std::mutex> lock(mutex);
		release = true;
	}
	cv.notify_all();
	runtime->shutdown();
	EXPECT_EQ(done.load(), kHolders);
}

TEST(Runtime, ShutdownCancelsWhatNeverRanAndRefusesNewWork) {
	Runtime::Options options;
	options.task_workers = 1;
	options.max_blocking_threads = 1;
	auto runtime = Runtime::create(options);
	std::latch started(1);
	std::mutex mutex;
	std::condition_variable cv;
	bool release = false;
	std::atomic<int> ran{0}, cancelled{0};
	runtime->spawn_blocking({[&] {
		                         started.count_down();
		                         std::unique_lock<std::mutex> lock(mutex);
		                         cv.wait(lock, [&] { return release; });
		                         ++ran;
	                         },
	                         [&] { ++cancelled; }});
	started.wait();
	// The only pool thread is busy: this one waits in the queue.
	runtime->spawn_blocking({[&] { ++ran; }, [&] { ++cancelled; }});
	std::thread releaser([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		std::lock_guard<std::mutex> lock(mutex);
		release = true;
		cv.notify_all();
	});
	runtime->shutdown();
	releaser.join();
	runtime->spawn({[&] { ++ran; }, [&] { ++cancelled; }});
	runtime->spawn_blocking({[&] { ++ran; }, [&] { ++cancelled; }});
	// The running body finished; the queued one and the late ones were
	// cancelled (the queued one may also have been picked up first).
	EXPECT_EQ(ran.load() + cancelled.load(), 4);
	EXPECT_GE(cancelled.load(), 2);
	EXPECT_GE(ran.load(), 1);
}

TEST(Runtime, TasksRunAndAThrowingJobKeepsTheWorkerAlive) {
	auto runtime = Runtime::create();
	std::latch done(2);
	runtime->spawn({[] { throw std::runtime_error("boom"); }, nullptr});
	runtime->spawn({[&] { done.count_down(); }, nullptr});
	runtime->spawn_blocking({[] { throw 42; }, nullptr});
	runtime->spawn_blocking({[&] { done.count_down(); }, nullptr});
	done.wait();
	EXPECT_NE(runtime->next_task_id(), runtime->next_task_id());
}

} // namespace
} // namespace murvanto::app
