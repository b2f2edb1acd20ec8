// Test helper: starts a program through its desktop entry, as a desktop's
// launcher does, and waits for its top-level window to be shown. Prints the
// window's size, then ends the program it started.
//
//   launch_entry ENTRY TITLE SECONDS   exits 0 when the window appeared
#include <gio/gdesktopappinfo.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

// Windows come and go while the tree is read: a vanished one is no error.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Runs during the launch call, so main's pid is filled in by the time that call returns; it stays
// 0 when nothing was spawned.
void on_spawned(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

// The process that the window names as its owner, or nothing when the property is absent or has
// another shape. Nothing means unknown here, not a mismatch: find_window then goes by the title
// alone.
std::optional<long> window_pid(Display* display, Window window) {
	Atom property = XInternAtom(display, "_NET_WM_PID", True);
	if (property == None) return std::nullopt;
	Atom type = None;
	int format = 0;
	unsigned long count = 0, after = 0;
	unsigned char* value = nullptr;
	std::optional<long> pid;
	// Asks for one 32-bit item. Xlib hands out format 32 data as an array of long, even where long
	// has 64 bits, which is why the value is read through a long pointer below.
	if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
	                       &value) == Success &&
	    value && count == 1 && format == 32) {
		pid = *reinterpret_cast<long*>(value);
	}
	if (value) XFree(value);
	return pid;
}

// A shown window with the title, of the process (when it says which), below `parent`.
std::optional<Window> find_window(Display* display, Window parent, const std::string& title, GPid pid) {
	// Searches depth first, each child before its own descendants, since a window manager may put
	// the program's window inside a frame of its own. A parent that vanished meanwhile makes the
	// query fail and counts as having no match.
	Window root = 0, up = 0, *children = nullptr;
	unsigned int count = 0;
	if (!XQueryTree(display, parent, &root, &up, &children, &count)) return std::nullopt;
	std::optional<Window> found;
	for (unsigned int i = 0; i < count && !found; ++i) {
		char* name = nullptr;
		XWindowAttributes attributes{};
		// IsViewable also requires that the ancestors are mapped, so a window inside a hidden one
		// doesn't count as shown.
		bool shown = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
		if (shown && XFetchName(display, children[i], &name) && name) {
			auto owner = window_pid(display, children[i]);
			if (title == name && (!owner || *owner == pid)) found = children[i];
		}
		if (name) XFree(name);
		if (!found) found = find_window(display, children[i], title, pid);
	}
	if (children) XFree(children);
	return found;
}

// Ends and reaps the program, then passes `status` through so that main can return the call
// directly.
int end_program(GPid pid, int status) {
	kill(pid, SIGTERM);
	int ignored = 0;
	waitpid(pid, &ignored, 0);
	return status;
}

} // namespace

int main(int argc, char** argv) {
	if (argc != 4) {
		std::fprintf(stderr, "usage: launch_entry ENTRY TITLE SECONDS\n");
		return 2;
	}
	GDesktopAppInfo* entry = g_desktop_app_info_new_from_filename(argv[1]);
	if (!entry) {
		std::fprintf(stderr, "launch_entry: %s is not a usable desktop entry\n", argv[1]);
		return 2;
	}
	Display* display = XOpenDisplay(nullptr);
	if (!display) {
		std::fprintf(stderr, "launch_entry: no display\n");
		return 2;
	}
	// Xlib's default handler would exit this helper on the first window that vanished between two
	// requests.
	XSetErrorHandler(ignore_x_errors);
	GPid pid = 0;
	GError* error = nullptr;
	// Without G_SPAWN_DO_NOT_REAP_CHILD the program would not stay a child of this process, and
	// the waitpid calls below could not watch it.
	if (!g_desktop_app_info_launch_uris_as_manager(entry, nullptr, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
	                                              on_spawned, &pid, &error) ||
	    pid <= 0) {
		std::fprintf(stderr, "launch_entry: could not start: %s\n", error ? error->message : "no process");
		return 1;
	}
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
	while (std::chrono::steady_clock::now() < deadline) {
		int status = 0;
		// With WNOHANG the result is 0 while the program still runs, and its pid once it has
		// ended.
		if (waitpid(pid, &status, WNOHANG) == pid) {
			std::fprintf(stderr, "launch_entry: the program ended (status %d) without a window\n",
			             WIFEXITED(status) ? WEXITSTATUS(status) : -1);
			return 1;
		}
		if (auto window = find_window(display, DefaultRootWindow(display), argv[2], pid)) {
			XWindowAttributes attributes{};
			XGetWindowAttributes(display, *window, &attributes);
			std::printf("window %dx%d\n", attributes.width, attributes.height);
			// The size goes out before the wait for the program's end, so a reader on a pipe has
			// it at once.
			std::fflush(stdout);
			return end_program(pid, 0);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	std::fprintf(stderr, "launch_entry: no window titled %s\n", argv[2]);
	return end_program(pid, 1);
}
