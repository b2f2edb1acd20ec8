#pragma once
// Work handed to the thread that runs the GTK main loop, from any thread.
#include <functional>

namespace murvanto::shell {

// Queues `job` on the default main context. It runs on the thread that runs
// that context's loop, never on the caller's: not even when the caller could
// take the context because the loop is not running yet (start-up) or any
// more (after the window closed). A job queued after the loop has ended for
// good is never run.
void post_to_main_loop(std::function<void()> job);

} // namespace murvanto::shell
