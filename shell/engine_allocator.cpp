#include "shell/engine_allocator.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace murvanto::shell {

// The engine's own allocator failed in the window's process under the heavy
// reply traffic of a large file (sorted pages at the middle of 1,000,000
// rows, the distributions of every column): "pas panic: deallocation did fail
// ... Alloc bit not set" or "... free bit set", in most runs of
// bench/window_stress.sh, whichever way the shell made and sent its answers
// and with the page's events or without; the stack is always the engine's, on
// the main thread (answering a call, reading a message from the page's
// process, finishing a script's result). Started with the engine on the
// system allocator, the same runs ended clean. Choosing it after the program
// was loaded is too late: the engine had already read the variable.
bool choose_system_allocator_for_web_engine() {
	if (std::getenv("Malloc")) return false;
	::setenv("Malloc", "1", 1);
	return true;
}

void start_web_engine_on_system_allocator(char** argv) {
	if (!choose_system_allocator_for_web_engine()) return;
	::execv("/proc/self/exe", argv);
	std::fprintf(stderr, "murvanto: could not start again with the web engine on the system allocator: %s\n",
	             std::strerror(errno));
}

} // namespace murvanto::shell
