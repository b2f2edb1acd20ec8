/*
 * Checks that jobs handed to post_to_main_loop from a worker thread run on the thread of the main
 * loop, once and in the order they were posted. The first test posts before, during and after a
 * run of the loop and then runs the loop to collect the job. The second fills the queue from one
 * worker and drains it by hand. Both use GLib's default main context, so a job left over from one
 * case would run in the next.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/main_loop.hpp"

namespace murvanto::shell {
namespace {

// Where a job posted from another thread runs, for each moment the main
// loop can be in when the job is posted.
TEST(PostToMainLoop, RunsOnTheLoopThreadWhateverTheLoopIsDoing) {
	enum class Moment { BeforeTheLoopRuns, WhileTheLoopRuns, AfterTheLoopEnded };
	struct Case {
		const char* name;
		Moment moment;
	};
	const std::vector<Case> cases = {
	    {"before the loop runs (start-up)", Moment::BeforeTheLoopRuns},
	    {"while the loop runs", Moment::WhileTheLoopRuns},
	    {"after the loop ended (window closed)", Moment::AfterTheLoopEnded},
	};
	const auto loop_thread = std::this_thread::get_id();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		std::atomic<int> ran{0};
		std::thread::id ran_on;
		auto post_from_worker = [&] {
			// The join means the job has been posted when this returns. It also means that posting
			// must not wait for the job: in two of the cases no loop is running yet to carry it
			// out.
			std::thread([&] {
				post_to_main_loop([&] {
					ran_on = std::this_thread::get_id();
					ran.fetch_add(1);
				});
			}).join();
		};
		auto run_loop_briefly = [] {
			GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
			// A one-shot timer that ends the loop after 50 ms.
			g_timeout_add(
			    50,
			    [](gpointer p) -> gboolean {
				    g_main_loop_quit(static_cast<GMainLoop*>(p));
				    return G_SOURCE_REMOVE;
			    },
			    loop);
			g_main_loop_run(loop);
			g_main_loop_unref(loop);
		};
		if (c.moment == Moment::AfterTheLoopEnded) run_loop_briefly();
		if (c.moment == Moment::WhileTheLoopRuns) {
			// The idle callback fires inside the run_loop_briefly call below, so the worker posts
			// while the loop is running. The pointer to the lambda holds, as that call ends within
			// the same pass.
			g_idle_add(
			    [](gpointer p) -> gboolean {
				    (*static_cast<decltype(post_from_worker)*>(p))();
				    return G_SOURCE_REMOVE;
			    },
			    &post_from_worker);
		} else {
			post_from_worker();
			EXPECT_EQ(ran.load(), 0) << "ran on the worker, outside the loop";
		}
		// The loop runs (again), as the main thread's loop does once it starts.
		run_loop_briefly();
		EXPECT_EQ(ran.load(), 1);
		EXPECT_EQ(ran_on, loop_thread);
	}
}

TEST(PostToMainLoop, KeepsTheOrderOfOneThreadsJobs) {
	std::vector<int> order;
	std::thread([&] {
		for (int i = 0; i < 50; ++i) post_to_main_loop([&order, i] { order.push_back(i); });
	}).join();
	// Dispatches what is ready without blocking and stops at the first pass that finds nothing.
	// The worker is joined by then, so all 50 jobs are already queued.
	while (g_main_context_iteration(nullptr, FALSE)) {
	}
	ASSERT_EQ(order.size(), 50u);
	for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

} // namespace
} // namespace murvanto::shell
