#pragma once
// Which memory allocator the web engine runs on in this process and the
// page's process (they inherit the environment).

namespace murvanto::shell {

// Puts the web engine on the system allocator: sets "Malloc" in the
// environment, which the engine reads the first time it allocates, so this
// must run before anything touches the engine. A value already set is kept.
void use_system_allocator_for_web_engine();

} // namespace murvanto::shell
