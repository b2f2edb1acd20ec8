#include "shell/main_loop.hpp"

#include <glib.h>

namespace murvanto::shell {

void post_to_main_loop(std::function<void()> job) {
	using Job = std::function<void()>;
	// Always a source of the default context, never a direct call: a thread
	// that can take the context (the loop is not running at that moment)
	// would otherwise run the job itself, and the web engine's objects it
	// touches belong to the main thread.
	g_idle_add_full(
	    G_PRIORITY_DEFAULT,
	    [](gpointer p) -> gboolean {
		    (*static_cast<Job*>(p))();
		    return G_SOURCE_REMOVE;
	    },
	    new Job(std::move(job)), [](gpointer p) { delete static_cast<Job*>(p); });
}

} // namespace murvanto::shell
