/*
 * Checks that posted jobs run in order on another thread, that stop drains them, and that posting
 * from several threads loses none.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/dispatch_queue.hpp"

namespace murvanto::shell {
namespace {

TEST(DispatchQueue, RunsJobsInOrderOffTheCallingThreadAndDrainsOnStop) {
	std::vector<int> order;
	std::thread::id worker;
	auto caller = std::this_thread::get_id();
	{
		DispatchQueue queue;
		for (int i = 0; i < 100; ++i) {
			// i is copied because the job may run after the loop has moved on; the rest outlives
			// the queue.
			queue.post([&, i] {
				worker = std::this_thread::get_id();
				order.push_back(i);
			});
		}
		queue.stop(); // runs what was queued before returning
		// The plain vector may be read here because stop has waited for the jobs that write it.
		EXPECT_EQ(order.size(), 100u);
		queue.post([&] { order.push_back(-1); }); // dropped: stopped
		queue.stop();                            // twice is harmless
	}
	for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
	EXPECT_EQ(order.size(), 100u);
	EXPECT_NE(worker, caller);
}

TEST(DispatchQueue, PostsFromManyThreads) {
	std::atomic<int> ran{0};
	DispatchQueue queue;
	std::vector<std::thread> posters;
	for (int t = 0; t < 4; ++t) {
		posters.emplace_back([&] {
			for (int i = 0; i < 250; ++i) queue.post([&] { ran.fetch_add(1); });
		});
	}
	// Joined before stop, since a job posted after it would be dropped; 4 * 250 gives 1000.
	for (auto& poster : posters) poster.join();
	queue.stop();
	EXPECT_EQ(ran.load(), 1000);
}

} // namespace
} // namespace murvanto::shell
