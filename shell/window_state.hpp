#pragma once
// What the parts of the window share. Every member is used on the main
// thread only, except `door`, which the dispatch worker reads under its lock.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/frame/front_door.hpp"
#include "shell/answer_store.hpp"
#include "shell/calls_in_flight.hpp"
#include "shell/context.hpp"
#include "shell/dialogs.hpp"
#include "shell/dispatch_queue.hpp"
#include "shell/menu_model.hpp"
#include "shell/options.hpp"

namespace murvanto::shell {

struct DragState {
	bool active = false;   // an outside file drag is over the view
	bool dropping = false; // the drop happened; its data is on its way
	bool have_paths = false;
	std::vector<std::string> paths;
	unsigned leave_source = 0;
};

struct ThemeDefaults {
	gboolean prefer_dark = FALSE;
	std::string theme_name;
};

// The backend's front door, shared with the dispatch worker.
struct DoorSlot {
	std::mutex mutex;
	std::shared_ptr<app::FrontDoor> door;
};

struct WindowState {
	Context context;
	Options options;
	GtkWidget* window = nullptr;
	GtkWidget* box = nullptr;
	GtkWidget* menu_bar = nullptr;
	GtkAccelGroup* accel_group = nullptr;
	WebKitWebView* view = nullptr;
	WebKitWebContext* web_context = nullptr;
	WebKitUserContentManager* content_manager = nullptr;
	GdkPixbuf* icon = nullptr;
	bool closed = false;
	// The answers waiting for the page to fetch them, and which page asked:
	// counted up each time a page's load is committed in the view, when the
	// answers still waiting for the page before are dropped.
	AnswerStore answers;
	unsigned page = 0;
	// The calls taken and not answered yet (kept with --automation only).
	CallsInFlight calls;
	bool fullscreen = false;
	gint64 last_reload_us = 0; // when the page was last reloaded after its process ended
	ThemeDefaults theme_defaults;
	DragState drag;
	std::vector<MenuItem> menu;
	std::unique_ptr<Dialogs> dialogs;
	// The SIGTERM and SIGHUP sources that close the window.
	std::vector<guint> end_of_session;

	std::weak_ptr<WindowState> self;
	// What the backend emits through; hops to the main thread.
	std::shared_ptr<app::EventSink> events;
	std::shared_ptr<DoorSlot> door = std::make_shared<DoorSlot>();
	std::unique_ptr<DispatchQueue> dispatch;

	~WindowState();
};

// window.cpp
void emit_to_page(WindowState& state, std::string_view event, const Json& payload);
void open_externally(WindowState& state, const std::string& url);

// window_ipc.cpp
void install_ipc(const std::shared_ptr<WindowState>& state);

// window_menu.cpp
void install_menu(WindowState& state, std::vector<MenuItem> menu);
// What the menu bar shows, read back from its widgets (automation tests).
Json describe_menu(WindowState& state);
// Chooses the item with `id` as a click would; false when there is none.
bool activate_menu_item(WindowState& state, const std::string& id);

// window_theme.cpp
void remember_theme_defaults(WindowState& state);
Status apply_theme(WindowState& state, const Json& theme);

// window_drop.cpp
void install_file_drops(WindowState& state);
void deliver_drop(WindowState& state, const std::vector<std::string>& paths, double x, double y);

// dialogs_native.cpp
std::unique_ptr<Dialogs> make_native_dialogs(GtkWindow* parent);

} // namespace murvanto::shell
