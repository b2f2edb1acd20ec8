#include "shell/engine_allocator.hpp"

#include <cstdlib>

namespace murvanto::shell {

// The engine's own allocator failed in the window's process under the heavy
// reply traffic of a large file (sorted pages at the middle of 1,000,000
// rows, the distributions of every column): "pas panic: deallocation did fail
// ... Alloc bit not set" / "free bit set", in about half of the runs of
// bench/window_stress.sh, whichever way the shell made and sent its answers
// (the stack is always the engine's, on the main thread: answering a call,
// reading an IPC message, finishing a script's result). On the system
// allocator the same runs ended clean. The engine reads this variable when it
// first allocates.
void use_system_allocator_for_web_engine() { ::setenv("Malloc", "1", /*overwrite=*/0); }

} // namespace murvanto::shell
