/*
 * Runs start-up as a chain in which each step uses what earlier ones left: context, toolkit,
 * options, window, backend, main loop. The first step that fails prints its reason and ends the
 * chain with its exit status.
 */
#include "shell/run.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "shell/options.hpp"
#include "shell/window.hpp"

namespace murvanto::shell {

int run(int argc, char** argv, const BackendSetup& setup) {
	auto context = build_context_on_thread();
	if (!context) {
		std::fprintf(stderr, "%s\n", context.error().message.c_str());
		return 101;
	}
	if (!gtk_init_check(&argc, &argv)) {
		std::fprintf(stderr, "No se pudo iniciar Murvanto: cannot open the display\n");
		return 101;
	}
	// gtk_init_check has already removed the toolkit's own options, which parse_options would
	// refuse as unknown.
	std::vector<std::string> args(argv + 1, argv + argc);
	auto options = parse_options(args);
	if (!options) {
		std::fprintf(stderr, "murvanto: %s\n%s\n", options.error().message.c_str(), kUsage);
		return 2;
	}
	auto window = Window::create(*context, *options);
	if (!window) {
		std::fprintf(stderr, "No se pudo iniciar Murvanto: %s\n", window.error().message.c_str());
		return 101;
	}
	// The window comes first because setup needs its event sink.
	auto door = setup((*window)->events(), *options);
	if (!door) {
		std::fprintf(stderr, "Failed to setup app: %s\n", door.error().message.c_str());
		return 101;
	}
	(*window)->attach(std::move(*door));
	(*window)->show();
	(*window)->run();
	return 0;
}

} // namespace murvanto::shell
