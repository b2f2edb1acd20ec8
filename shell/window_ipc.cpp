// The page's command channel: the "ipc" script message handler with replies.
// Backend commands are handed to the front door from the dispatch worker;
// every answer is returned to the page on the main thread.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "common/text.hpp"
#include "shell/bridge.hpp"
#include "shell/drop.hpp"
#include "shell/main_loop.hpp"
#include "shell/window_state.hpp"

namespace murvanto::shell {
namespace {

struct ReplyTarget {
	WebKitScriptMessageReply* reply = nullptr;
	// Where the page fetches the answer, and which page asked.
	std::string answer;
	unsigned page = 0;
	std::weak_ptr<WindowState> state;
	// Its number among the calls in flight (0: not recorded).
	std::uint64_t call = 0;
};

// Main thread only: answers the page and releases the reply.
//
// No script value of ours reaches the engine. It reads a reply's value in the
// script context it shares among all replies and messages of this process
// (not the value's own), and it drops that context after ten idle seconds and
// makes a new one for the next message: a value made in the message's context
// and kept across a slow answer (or one made in any other context) is then
// read by another script machine than its own, and the release of the kept
// context ended that machine inside this job (a fault in the engine's string
// table, or its allocator's "Alloc bit not set"). So the answer's text is kept
// under the name the page gave and the reply is released without a value,
// which the engine answers itself (undefined); the page then fetches the text
// from the shell's scheme, as bytes of any size. A failure needs no value: its
// sentence is handed over as text.
void finish(ReplyTarget& target, const app::Reply& answer) {
	auto state = target.state.lock();
	if (state && target.call != 0) state->calls.remove(target.call);
	// An answer for a page that has since been replaced is not kept: nobody would fetch it.
	if (state && !state->closed && state->page == target.page) {
		auto valid = [](const std::string& text) {
			return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != FALSE;
		};
		if (answer) {
			// Handed over as its JSON text, which the page parses, so records
			// keep the member order they were written in. Text that is not
			// UTF-8 would reach the page altered: refused instead.
			std::string text = to_compact_json(*answer);
			if (!valid(text)) {
				webkit_script_message_reply_return_error_message(target.reply, "the answer is not valid text");
			} else if (!state->answers.put(std::move(target.answer), std::move(text))) {
				webkit_script_message_reply_return_error_message(target.reply, "another call is waiting under the same answer name");
			}
		} else if (valid(answer.error())) {
			webkit_script_message_reply_return_error_message(target.reply, answer.error().c_str());
		} else {
			auto text = utf8_lossy(answer.error());
			webkit_script_message_reply_return_error_message(target.reply, text.c_str());
		}
	}
	// Released unanswered, the reply is answered by the engine itself, on
	// this thread, as it must be: the page's promise then resolves and it
	// fetches the answer kept above (or, the window being gone, nothing).
	webkit_script_message_reply_unref(target.reply);
	target.reply = nullptr;
}

// One call's answer, shared by every copy of its responder. Answers once;
// a call dropped without an answer is rejected rather than left pending.
// The last copy may go on any thread; the reply is only touched on the main
// thread.
class ReplyHandle {
public:
	ReplyHandle(ReplyTarget target, std::string command) : target_(std::move(target)), command_(std::move(command)) {}
	~ReplyHandle() {
		if (!answered_.exchange(true)) post(std::unexpected(command_unanswered(command_)));
	}
	ReplyHandle(const ReplyHandle&) = delete;
	ReplyHandle& operator=(const ReplyHandle&) = delete;

	void answer(app::Reply reply) {
		if (answered_.exchange(true)) return;
		post(std::move(reply));
	}

private:
	void post(app::Reply reply) {
		post_to_main_loop([target = target_, reply = std::move(reply)]() mutable { finish(target, reply); });
	}

	ReplyTarget target_;
	std::string command_;
	std::atomic<bool> answered_{false};
};

using Handle = std::shared_ptr<ReplyHandle>;

std::string documents_dir() {
	if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir && *dir) return dir;
	std::filesystem::path home = g_get_home_dir();
	std::error_code ec;
	if (std::filesystem::is_directory(home / "Documents", ec)) return (home / "Documents").string();
	return home.string();
}

void start_dragging(WindowState& state) {
	GdkWindow* gdk_window = gtk_widget_get_window(state.window);
	if (!gdk_window) return;
	GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
	GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
	if (!pointer) return;
	int x = 0, y = 0;
	gdk_device_get_position(pointer, nullptr, &x, &y);
	gtk_window_begin_move_drag(GTK_WINDOW(state.window), 1, x, y, GDK_CURRENT_TIME);
}

// The shell's own operations; all run on the main thread and none blocks it
// (dialogs answer from their response signal).
void run_shell_operation(WindowState& state, const IpcCall& call, const Handle& handle) {
	const auto& op = call.command;
	const auto& args = call.args;
	auto reject = [&](const Error& error) { handle->answer(std::unexpected(error.message)); };
	if (op == "shell:dialog_open" || op == "shell:dialog_save") {
		auto kind = op == "shell:dialog_open" ? DialogRequest::Kind::Open : DialogRequest::Kind::Save;
		auto request = parse_dialog_request(kind, args);
		if (!request) return reject(request.error());
		state.dialogs->show(*request, [handle](Json answer) { handle->answer(std::move(answer)); });
	} else if (op == "shell:set_theme") {
		auto theme = args.find("theme");
		auto applied = apply_theme(state, theme == args.end() ? Json(nullptr) : *theme);
		if (!applied) return reject(applied.error());
		handle->answer(Json(nullptr));
	} else if (op == "shell:start_dragging") {
		start_dragging(state);
		handle->answer(Json(nullptr));
	} else if (op == "shell:set_menu") {
		auto menu = parse_menu(args);
		if (!menu) return reject(menu.error());
		install_menu(state, std::move(*menu));
		handle->answer(Json(nullptr));
	} else if (op == "shell:document_dir") {
		handle->answer(Json(documents_dir()));
	} else if (op == "shell:app_info") {
		const auto& id = state.context.identity;
		handle->answer(OrderedJson{{"name", id.product_name}, {"version", id.version}, {"identifier", id.identifier}});
	} else if (op == "shell:test_menu" && state.options.automation) {
		handle->answer(describe_menu(state));
	} else if (op == "shell:test_activate_menu" && state.options.automation) {
		auto id = args.find("id");
		if (id == args.end() || !id->is_string() || !activate_menu_item(state, id->get<std::string>())) {
			return reject(Error::msg("no menu item with that id"));
		}
		handle->answer(Json(nullptr));
	} else if (op == "shell:test_emit" && state.options.automation) {
		// Automation only: an event sent the way the backend sends one, from another thread.
		auto event = args.find("event");
		if (event == args.end() || !event->is_string()) return reject(Error::msg("an event needs a name"));
		std::thread([events = state.events, name = event->get<std::string>(), payload = args.value("payload", Json())] {
			events->emit(name, payload);
		}).join();
		handle->answer(Json(nullptr));
	} else if (op == "shell:test_calls" && state.options.automation) {
		// Automation only: the calls still out besides this one, oldest first.
		Json calls = Json::array();
		for (auto& entry : state.calls.describe(g_get_monotonic_time())) {
			if (entry["command"] != op) calls.push_back(std::move(entry));
		}
		handle->answer(std::move(calls));
	} else if (op == "shell:test_answer_later" && state.options.automation) {
		// Automation only: an answer that comes as late as a slow backend call's
		// (after `afterMs`), while the page may send nothing else meanwhile.
		const auto after = args.value("afterMs", 0u);
		auto* held = new std::pair<Handle, Json>(handle, args.value("value", Json()));
		g_timeout_add_full(
		    G_PRIORITY_DEFAULT, after,
		    [](gpointer p) -> gboolean {
			    auto* pair = static_cast<std::pair<Handle, Json>*>(p);
			    pair->first->answer(std::move(pair->second));
			    return G_SOURCE_REMOVE;
		    },
		    held, [](gpointer p) { delete static_cast<std::pair<Handle, Json>*>(p); });
	} else if (op == "shell:test_drop" && state.options.automation) {
		// Automation only: the drop path of a real drag, which a driver cannot perform.
		std::vector<std::string> paths;
		if (auto it = args.find("paths"); it != args.end() && it->is_array()) {
			for (const auto& path : *it) {
				if (path.is_string()) paths.push_back(path.get<std::string>());
			}
		}
		double x = args.value("x", 0.0), y = args.value("y", 0.0);
		deliver_drop(state, paths, x, y);
		handle->answer(Json(nullptr));
	} else {
		handle->answer(std::unexpected(command_not_found(op)));
	}
}

gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
	auto* state = static_cast<WindowState*>(data);
	// The message is read into our own text at once; nothing of the engine's
	// (the value, its context) is kept past this handler.
	char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
	std::string text = raw ? raw : "";
	g_free(raw);

	auto call = parse_ipc_message(text);
	ReplyTarget target{webkit_script_message_reply_ref(reply), call ? call->answer : std::string(), state->page,
	                   state->self};
	if (call && state->options.automation) target.call = state->calls.add(call->command, call->args, g_get_monotonic_time());
	auto handle = std::make_shared<ReplyHandle>(std::move(target), call ? call->command : std::string("?"));
	if (!call) {
		handle->answer(std::unexpected(call.error().message));
		return TRUE;
	}
	if (is_shell_command(call->command)) {
		run_shell_operation(*state, *call, handle);
		return TRUE;
	}
	state->dispatch->post([slot = state->door, call = std::move(*call), handle]() mutable {
		std::shared_ptr<app::FrontDoor> door;
		{
			std::lock_guard lock(slot->mutex);
			door = slot->door;
		}
		bool taken = false;
		if (door) {
			try {
				taken = door->dispatch(call.command, std::move(call.args),
				                       [handle](app::Reply answer) { handle->answer(std::move(answer)); });
			} catch (const std::exception& e) {
				// The backend reports failures as values; this is a fault in it, kept off the page's promise.
				std::fprintf(stderr, "murvanto: dispatching %s failed: %s\n", call.command.c_str(), e.what());
				handle->answer(std::unexpected(command_unanswered(call.command)));
				return;
			}
		}
		if (!taken) handle->answer(std::unexpected(command_not_found(call.command)));
	});
	return TRUE;
}

} // namespace

void install_ipc(const std::shared_ptr<WindowState>& state) {
	webkit_user_content_manager_register_script_message_handler_with_reply(state->content_manager, "ipc", nullptr);
	g_signal_connect(state->content_manager, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc_message),
	                 state.get());
}

} // namespace murvanto::shell
