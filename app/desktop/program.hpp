#pragma once
// Starting a desktop helper program (the opener) and waiting for it: the
// arguments go to the program as they are, never through a shell.
#include <string>
#include <vector>

#include "common/error.hpp"

namespace murvanto::app::desktop {

enum class Streams {
	Inherit, // the program writes where the application does
	Discard, // no input; what it writes is dropped
};

// Runs `argv[0]` (looked up on PATH when it names no folder) with the rest of
// `argv` and waits for it to end. True when it exited with status 0; the
// system's error text when it could not be started.
Result<bool> run_program(const std::vector<std::string>& argv, Streams streams);

// The program that opens web links and folders with the desktop's default
// application: "xdg-open" unless set otherwise (the command line's opener).
std::string opener();
void set_opener(std::string program);

} // namespace murvanto::app::desktop
