#pragma once
// The program's whole start-up: the configuration value on its own thread,
// the window, the backend's setup step, then the main loop.
#include <functional>
#include <memory>

#include "app/frame/front_door.hpp"
#include "common/error.hpp"
#include "shell/options.hpp"

namespace murvanto::shell {

// The setup step: prepares the backend and gives its front door, which sends
// its events to `events`; `options` is the program's command line.
using BackendSetup = std::function<Result<std::shared_ptr<app::FrontDoor>>(std::shared_ptr<app::EventSink> events,
                                                                           const Options& options)>;

// Returns the process's exit status: 0 after the window closed, 101 when
// start-up failed (the reason on standard error), 2 for a bad command line.
int run(int argc, char** argv, const BackendSetup& setup);

} // namespace murvanto::shell
