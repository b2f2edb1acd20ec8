/*
 * Shows the application's page in a GTK window with one WebKit view and serves that page from the
 * assets embedded in the program. Window::create builds a shared WindowState and gives its raw
 * pointer to the WebKit, GTK and signal handlers, so the state has to outlive them. Requests under
 * the application's scheme end in a waiting call answer, an asset or an error. Events for the page
 * become scripts, posted to the main loop by PageEvents or run directly by emit_to_page. After
 * create come attach and show; run then blocks until the loop is told to quit.
 */
#include "shell/window.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shell/bridge.hpp"
#include "shell/main_loop.hpp"
#include "shell/navigation.hpp"
#include "shell/window_state.hpp"

namespace murvanto::shell {

// The icon is a pixbuf laid over the bytes of context.icon without a copy. It is released here in
// the body, which runs before the members, and those bytes with them, are destroyed.
WindowState::~WindowState() {
	if (dispatch) dispatch->stop();
	if (icon) g_object_unref(icon);
	if (accel_group) g_object_unref(accel_group);
}

namespace {

// With the variable unset and HOME=/home/u, the fallback .local/share gives /home/u/.local/share.
// Without HOME the result is relative to the current directory.
std::filesystem::path xdg_dir(const char* variable, const char* fallback) {
	// Relative values are ignored, as the base-directory rules say.
	if (const char* value = std::getenv(variable); value && *value && std::filesystem::path(value).is_absolute()) {
		return value;
	}
	const char* home = std::getenv("HOME");
	return std::filesystem::path(home ? home : ".") / fallback;
}

// Hands `bytes` to the view as the request's answer.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const char* mime, SoupMessageHeaders* headers) {
	// The bytes are moved to the heap and lent to GBytes rather than copied; the free function
	// deletes the string when the last reference to them goes, which may be long after this
	// function returned.
	auto* owned = new std::string(std::move(bytes));
	GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
	                                          [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
	GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
	// Read before the unref below, after which the bytes belong to the stream alone.
	gsize body_size = g_bytes_get_size(body);
	g_bytes_unref(body);
	WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body_size));
	webkit_uri_scheme_response_set_content_type(response, mime);
	webkit_uri_scheme_response_set_status(response, 200, "OK");
	webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
	webkit_uri_scheme_request_finish_with_response(request, response);
	g_object_unref(response);
	g_object_unref(stream);
}

// A call's answer, fetched once by the page under the name it gave the call
// (window_ipc.cpp says why answers travel this way).
void serve_answer(WindowState& state, WebKitURISchemeRequest* request, std::string_view name) {
	// The name's form is checked before the lookup, so a malformed name and one with nothing
	// waiting end in the same error. take() hands the text over, which is what makes the answer
	// good for one fetch.
	auto text = is_answer_name(name) ? state.answers.take(name) : std::nullopt;
	if (!text) {
		// The name is a view without a closing zero, so its length goes along with it.
		GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no answer is waiting under %.*s",
		                            static_cast<int>(name.size()), name.data());
		webkit_uri_scheme_request_finish_error(request, error);
		g_error_free(error);
		return;
	}
	SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
	soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
	soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
	soup_message_headers_append(headers, "Cache-Control", "no-cache");
	finish_with_bytes(request, std::move(*text), "application/json", headers);
}

// Serves the embedded front-end under murvanto://app/ with the page's policy.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
	// The address is classified first, then answers are told apart from assets by their path
	// prefix, and an empty path or a bare slash stands for the window's start page. Each way out
	// finishes the request exactly once, with bytes or with an error.
	auto* state = static_cast<WindowState*>(data);
	std::string uri = webkit_uri_scheme_request_get_uri(request);
	std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
	auto refuse = [&](const std::string& message) {
		// The literal form is needed because the message holds the address, where a percent sign
		// would otherwise be read as a format.
		GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
		webkit_uri_scheme_request_finish_error(request, error);
		g_error_free(error);
	};
	if (classify_navigation(uri) != Navigation::Allow) return refuse("not part of the application: " + uri);
	// The name passed on is a view of a temporary string, which lives until serve_answer has
	// returned.
	if (path.starts_with(kAnswerPath)) return serve_answer(*state, request, path.substr(kAnswerPath.size()));
	if (path.empty() || path == "/") path = "/" + state->context.window.url;
	const EmbeddedAsset* asset = state->context.assets.find(path);
	if (!asset) return refuse("no such application file: " + path);
	auto bytes = decompress_asset(*asset);
	if (!bytes) return refuse(bytes.error().message);

	// The response's content type takes the bare type: text/html; charset=utf-8 becomes text/html.
	// Without a semicolon, find gives npos and the whole text is kept. The header below carries
	// the full value.
	std::string mime(asset->mime_type.substr(0, asset->mime_type.find(';')));
	SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
	soup_message_headers_append(headers, "Content-Type", std::string(asset->mime_type).c_str());
	soup_message_headers_append(headers, "Content-Security-Policy", state->context.content_security_policy.c_str());
	soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
	soup_message_headers_append(headers, "Cache-Control", "no-cache");
	finish_with_bytes(request, std::move(*bytes), mime.c_str(), headers);
}

// A page whose load is committed has replaced the one before (until then the
// page before still runs, and a load that fails leaves it in place): the
// answers that page was still to fetch are dropped, and those of its calls
// still running are not kept when they come.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
	// WebKit also reports the start, redirects and the finish of a load; those leave the answers
	// alone.
	if (event != WEBKIT_LOAD_COMMITTED) return;
	auto* state = static_cast<WindowState*>(data);
	state->page += 1;
	state->answers.clear();
}

// Returning TRUE tells WebKit that the decision was made here, so each such path must first call
// use or ignore. The cases that break out of the switch share the ignore at the end.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
		return FALSE; // responses: WebKit's own handling
	}
	auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
	const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
	std::string target = uri ? uri : "";
	switch (classify_navigation(target)) {
	case Navigation::Allow:
		// An address of the application itself is allowed in this window, but not as a request for
		// a new one.
		if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) break; // one window only
		webkit_policy_decision_use(decision);
		return TRUE;
	case Navigation::OpenExternally:
		// Only a link the user followed opens the browser; a script cannot
		// start programs by moving the page.
		if (webkit_navigation_action_is_user_gesture(action)) open_externally(*state, target);
		break;
	case Navigation::Refuse:
		break;
	}
	webkit_policy_decision_ignore(decision);
	return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
	// Reload once; a page that keeps failing right after a reload is left as it is
	// rather than restarted in a loop.
	gint64 now = g_get_monotonic_time();
	// Times are in microseconds, and 0 means there was no reload yet. The span counts from the
	// last reload, not from the last failure: after a reload at 100 s, a failure at 105 s is left
	// alone and one at 111 s reloads again.
	if (state->last_reload_us != 0 && now - state->last_reload_us < 10 * G_USEC_PER_SEC) {
		std::fprintf(stderr, "murvanto: the page's process %s again; not reloading\n", why);
		return;
	}
	state->last_reload_us = now;
	std::fprintf(stderr, "murvanto: the page's process %s; reloading\n", why);
	webkit_web_view_reload(view);
}

// The view's own context menu keeps only editing: going back, reloading,
// opening or downloading what is under the pointer belongs to a browser.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
	// Collected first and removed afterwards, because removing an item changes the list being
	// walked.
	std::vector<WebKitContextMenuItem*> drop;
	for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
		auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
		switch (webkit_context_menu_item_get_stock_action(item)) {
		case WEBKIT_CONTEXT_MENU_ACTION_COPY:
		case WEBKIT_CONTEXT_MENU_ACTION_CUT:
		case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
		case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
		case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
		case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
		case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
		case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
		case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
		case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
		case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
		case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
		case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
		case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
			break;
		case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: // separators
			break;
		// The cases above are a list of what stays, so an action not named there is dropped,
		// including one that a later WebKit adds.
		default:
			drop.push_back(item);
		}
	}
	for (auto* item : drop) webkit_context_menu_remove(menu, item);
	// Separators left at the edges, or alone, make no menu.
	bool any_action = false;
	for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
		if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(it->data))) any_action = true;
	}
	// TRUE keeps WebKit from showing the menu, FALSE lets it appear with what is left.
	return any_action ? FALSE : TRUE;
}

// Files are written by the backend after a save dialog, never downloaded by the page.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
	WebKitURIRequest* request = webkit_download_get_request(download);
	std::fprintf(stderr, "murvanto: download refused: %s\n", request ? webkit_uri_request_get_uri(request) : "?");
	webkit_download_cancel(download);
}

// The driver asks for the browsing context it controls: our one view.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	// After the window is destroyed the view pointer is null, so a late request gets no view.
	if (state->closed || !state->view) return nullptr;
	return state->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	WebKitApplicationInfo* info = webkit_application_info_new();
	webkit_application_info_set_name(info, state->context.identity.product_name.c_str());
	webkit_automation_session_set_application_info(session, info);
	webkit_application_info_unref(info);
	// The driver can't reach the view until this is connected: the session asks for it through
	// this signal.
	g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), state);
}

// The end of the desktop session (or a service manager stopping the program)
// arrives as SIGTERM or SIGHUP: closed like the window, the service keeps
// what it was doing for the next start instead of dying mid-write.
gboolean on_end_of_session(gpointer data) {
	// GLib calls this from the main loop and not inside the signal handler itself, so GTK may be
	// used here. Destroying the window leads to on_window_destroy, which quits the loop; the other
	// branch covers a loop that still runs with the window already gone.
	auto* state = static_cast<WindowState*>(data);
	if (state->window && !state->closed) {
		gtk_widget_destroy(state->window);
	} else if (gtk_main_level() > 0) {
		gtk_main_quit();
	}
	// The source stays installed, so the id kept in end_of_session is still valid when ~Window
	// removes it.
	return G_SOURCE_CONTINUE;
}

// Emitted when the page closes itself from script; it takes the same way out as the user closing
// the window.
void on_view_close(WebKitWebView*, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	if (state->window && !state->closed) gtk_widget_destroy(state->window);
}

// The one place that marks the window as gone. The pointers are cleared because GTK frees the
// widgets after this, and the other handlers test them before use. The level check is there
// because the window can also be destroyed while no loop runs, as in ~Window after run() has
// returned.
void on_window_destroy(GtkWidget*, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	state->closed = true;
	state->window = nullptr;
	state->view = nullptr;
	if (gtk_main_level() > 0) gtk_main_quit();
}

// Keeps the fullscreen flag in step with what the window manager reports, whoever asked for the
// change. FALSE lets GTK's own handling go on.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
	static_cast<WindowState*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
	return FALSE;
}

// The sink through which the service's events reach the page. The script is built on the calling
// thread, and the view is touched only in the job posted to the main loop, as WebKit requires. By
// the time that job runs the window may be closed or the state gone, so both are tested there and
// the event is dropped silently.
class PageEvents final : public app::EventSink {
public:
	explicit PageEvents(std::weak_ptr<WindowState> state) : state_(std::move(state)) {}
	void emit(const std::string& event, const Json& payload) override {
		auto script = event_script(event, payload);
		if (script.empty()) {
			std::fprintf(stderr, "murvanto: the event %s could not be sent to the page\n", event.c_str());
			return;
		}
		post_to_main_loop([state = state_, script = std::move(script)] {
			if (auto shown = state.lock(); shown && !shown->closed && shown->view) {
				webkit_web_view_evaluate_javascript(shown->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
				                                    nullptr);
			}
		});
	}

private:
	// Weak because the state itself holds this sink; a shared pointer back would keep both alive
	// for good.
	std::weak_ptr<WindowState> state_;
};

} // namespace

// Runs the script at once instead of posting it, so it has to be called on the main loop's thread.
// Events sent after the window was closed are dropped.
void emit_to_page(WindowState& state, std::string_view event, const Json& payload) {
	if (state.closed || !state.view) return;
	auto script = event_script(event, payload);
	if (script.empty()) return;
	webkit_web_view_evaluate_javascript(state.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void open_externally(WindowState& state, const std::string& url) {
	// The argument pointers below point into these strings, so the vector has to stay unchanged
	// until the spawn call returns.
	auto command = opener_command(state.options.url_opener, url);
	std::vector<char*> argv;
	for (auto& arg : command) argv.push_back(arg.data());
	argv.push_back(nullptr);
	GError* error = nullptr;
	// The opener is started directly, without a shell, and found through PATH. The call doesn't
	// wait for it: an error here means that it could not be started, not that the address failed
	// to open.
	if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error)) {
		std::fprintf(stderr, "murvanto: could not open %s: %s\n", url.c_str(), error->message);
		g_error_free(error);
	}
}

// Builds everything in an order that matters: the state first, as the handlers get its pointer,
// then the web context, the view, the window around it, and the load last. The window isn't shown
// yet; that is left to show().
Result<std::unique_ptr<Window>> Window::create(const Context& context, const Options& options) {
	auto state = std::make_shared<WindowState>();
	state->self = state;
	state->events = std::make_shared<PageEvents>(state);
	// The handlers read this copy, so they don't depend on the caller's context staying alive.
	state->context = context;
	state->options = options;
	state->dispatch = std::make_unique<DispatchQueue>();

	// Local storage (preferences, open tabs) needs a data directory of its own.
	const auto& id = context.identity.identifier;
	// For example /home/u/.local/share, then the identifier, then webview. A changed identifier
	// therefore starts with empty local storage.
	auto data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / id / "webview";
	auto cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / id / "webview";
	WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
	    "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
	state->web_context = webkit_web_context_new_with_website_data_manager(data_manager);
	g_object_unref(data_manager);
	webkit_web_context_set_cache_model(state->web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
	webkit_web_context_register_uri_scheme(state->web_context, std::string(kAppScheme).c_str(), on_scheme_request,
	                                       state.get(), nullptr);
	WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->web_context);
	// Pages of a scheme registered as secure are treated like https ones, and the next line lets
	// requests to the scheme take part in CORS.
	webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
	webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
	g_signal_connect(state->web_context, "download-started", G_CALLBACK(on_download_started), nullptr);
	if (options.automation) {
		webkit_web_context_set_automation_allowed(state->web_context, TRUE);
		g_signal_connect(state->web_context, "automation-started", G_CALLBACK(on_automation_started), state.get());
	}

	state->content_manager = webkit_user_content_manager_new();
	// Properties are given as name and value pairs, and the closing nullptr ends the list.
	WebKitSettings* settings = webkit_settings_new_with_settings(
	    "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
	    "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
	    "enable-back-forward-navigation-gestures", FALSE, "javascript-can-access-clipboard", TRUE, nullptr);
	// The context, the content manager and the automation flag can be set only while the view is
	// being constructed, hence g_object_new with properties. Automation was allowed on the context
	// above for the same option.
	state->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->web_context,
	                                           "user-content-manager", state->content_manager, "settings", settings,
	                                           "is-controlled-by-automation", options.automation ? TRUE : FALSE,
	                                           nullptr));
	// Under test the page's console goes to the program's output, beside the driver's log.
	if (options.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
	g_object_unref(settings);
	g_object_unref(state->content_manager); // the view keeps it
	// From here on the view holds the context too, so the state's pointers to both are borrowed
	// and last no longer than the view.
	g_object_unref(state->web_context);
	g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), state.get());
	g_signal_connect(state->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state.get());
	g_signal_connect(state->view, "load-changed", G_CALLBACK(on_load_changed), state.get());
	g_signal_connect(state->view, "close", G_CALLBACK(on_view_close), state.get());
	g_signal_connect(state->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

	const auto& win = context.window;
	state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
	gtk_window_set_title(GTK_WINDOW(state->window), win.title.c_str());
	gtk_window_set_default_size(GTK_WINDOW(state->window), win.width, win.height);
	GdkGeometry hints{};
	hints.min_width = win.min_width;
	hints.min_height = win.min_height;
	gtk_window_set_geometry_hints(GTK_WINDOW(state->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
	gtk_window_set_role(GTK_WINDOW(state->window), win.label.c_str());
	// Uses the state's copy of the icon, not the argument's: the pixbuf keeps pointing at these
	// bytes for as long as it lives. Each row takes kIconSize * 4 bytes, one for each RGBA
	// channel.
	state->icon = gdk_pixbuf_new_from_data(state->context.icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
	                                       kIconSize * 4, nullptr, nullptr);
	gtk_window_set_icon(GTK_WINDOW(state->window), state->icon);
	g_signal_connect(state->window, "destroy", G_CALLBACK(on_window_destroy), state.get());
	g_signal_connect(state->window, "window-state-event", G_CALLBACK(on_window_state), state.get());

	state->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
	gtk_container_add(GTK_CONTAINER(state->window), state->box);
	// Packed from the end and set to expand, so the view takes the free height and anything packed
	// from the start sits above it.
	gtk_box_pack_end(GTK_BOX(state->box), GTK_WIDGET(state->view), TRUE, TRUE, 0);

	// Native dialogs need the window as their parent, so this can't come before the window is
	// made. Scripted answers replace them altogether, so a test run doesn't wait for a user.
	if (options.test_dialog_answers.empty()) {
		state->dialogs = make_native_dialogs(GTK_WINDOW(state->window));
	} else {
		state->dialogs = std::make_unique<ScriptedDialogs>(options.test_dialog_answers);
	}
	remember_theme_defaults(*state);
	install_menu(*state, default_menu(context.identity.product_name));
	install_ipc(state);
	if (win.file_drops) install_file_drops(*state);

	// Installed before the service starts, so a signal that comes at any
	// moment from then on closes as the window does once the loop runs.
	for (const int signal_number : {SIGTERM, SIGHUP}) {
		// The ids are kept so that ~Window can remove the sources before the state goes away.
		state->end_of_session.push_back(g_unix_signal_add(signal_number, on_end_of_session, state.get()));
	}

	// Loaded last, when the scheme, the policy handler and the page's calls are already set up for
	// its first request.
	std::string start = std::string(kAppOrigin) + "/" + win.url;
	webkit_web_view_load_uri(state->view, start.c_str());
	return std::unique_ptr<Window>(new Window(std::move(state)));
}

// The signal sources go first, as their callback holds a raw pointer to the state. Destroying the
// window then runs on_window_destroy, which needs the state alive. The queue is stopped before the
// door is released, and the door goes under its mutex. ~WindowState calls stop() once more later,
// so stop() has to bear a second call.
Window::~Window() {
	for (const guint source : state_->end_of_session) g_source_remove(source);
	if (state_->window && !state_->closed) gtk_widget_destroy(state_->window);
	state_->dispatch->stop();
	std::lock_guard lock(state_->door->mutex);
	state_->door->door.reset();
}

std::shared_ptr<app::EventSink> Window::events() const { return state_->events; }

// The door comes separately from create, so the window and its event sink can exist before the
// service does. The lock is the one ~Window takes to release the door.
void Window::attach(std::shared_ptr<app::FrontDoor> door) {
	std::lock_guard lock(state_->door->mutex);
	state_->door->door = std::move(door);
}

// Needs a window that hasn't been destroyed. The focus goes to the view so that keys reach the
// page without a click first.
void Window::show() {
	gtk_widget_show_all(state_->window);
	gtk_widget_grab_focus(GTK_WIDGET(state_->view));
}

// Blocks until on_window_destroy or on_end_of_session quits the loop.
void Window::run() { gtk_main(); }

} // namespace murvanto::shell
