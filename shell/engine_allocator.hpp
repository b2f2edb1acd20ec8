#pragma once
// Which memory allocator the web engine runs on in this process and the
// page's process (it inherits the environment).

namespace murvanto::shell {

// Chooses the system allocator for the web engine in the environment
// ("Malloc"); a value already set is kept. False when it was already chosen.
bool choose_system_allocator_for_web_engine();

// Makes sure this process's web engine runs on the system allocator. The
// engine reads the choice when the program is loaded, before main runs, so a
// process started without it starts again in place (same process, arguments
// and environment, plus the choice). Returns when the choice was already
// made, or when starting again failed (said on standard error).
void start_web_engine_on_system_allocator(char** argv);

} // namespace murvanto::shell
