#pragma once
// The one application window: a WebKitGTK view of the embedded page inside a
// GTK window, wired to the backend's front door.
#include <memory>

#include "app/frame/front_door.hpp"
#include "common/error.hpp"
#include "shell/context.hpp"
#include "shell/options.hpp"

namespace murvanto::shell {

struct WindowState;

class Window {
public:
	// Creates the window (not yet shown) and starts loading the page. Must run
	// on the main thread after the toolkit is initialised.
	static Result<std::unique_ptr<Window>> create(const Context& context, const Options& options);
	~Window();
	Window(const Window&) = delete;
	Window& operator=(const Window&) = delete;

	// Where the backend sends its events; safe to use from any thread and
	// after the window is gone (events are then dropped).
	std::shared_ptr<app::EventSink> events() const;

	// Hands the backend's command calls to `door`. Until then, every backend
	// command is refused as not found.
	void attach(std::shared_ptr<app::FrontDoor> door);

	void show();
	// Runs the main loop until the window is closed.
	void run();

private:
	explicit Window(std::shared_ptr<WindowState> state) : state_(std::move(state)) {}
	std::shared_ptr<WindowState> state_;
};

} // namespace murvanto::shell
