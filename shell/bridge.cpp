/*
 * Turns the page's posted text into a checked IpcCall, and events into script text for the page.
 * Malformed input comes back as an error whose message names the first problem found. Nothing here
 * keeps state, so the functions can be called in any order.
 */
#include "shell/bridge.hpp"

#include <glib.h>

#include "shell/answer_store.hpp"

namespace murvanto::shell {

Result<IpcCall> parse_ipc_message(std::string_view text) {
	auto parsed = parse_json_strict(text);
	if (!parsed) return fail("invalid command message: " + parsed.error().message);
	if (!parsed->is_object()) return fail("invalid command message: expected an object");
	auto cmd = parsed->find("cmd");
	if (cmd == parsed->end() || !cmd->is_string()) return fail("invalid command message: missing command name");
	IpcCall call;
	call.command = cmd->get<std::string>();
	// Absent or null arguments leave the empty object that IpcCall starts with, so a command
	// always receives an object.
	if (auto args = parsed->find("args"); args != parsed->end() && !args->is_null()) {
		if (!args->is_object()) return fail("invalid command message: the arguments of " + call.command + " must be an object");
		call.args = std::move(*args);
	}
	auto answer = parsed->find("answer");
	if (answer == parsed->end() || !answer->is_string()) return fail("invalid command message: missing answer name");
	call.answer = answer->get<std::string>();
	// The answer will be stored and fetched under this name, so it is checked before the call is
	// accepted.
	if (!is_answer_name(call.answer)) {
		return fail("invalid command message: an answer name is 1 to 100 letters, digits, '-', '_' or '.'");
	}
	return call;
}

// The colon is part of the prefix: "shell:x" matches, "shell" does not.
bool is_shell_command(std::string_view command) { return command.starts_with(kShellPrefix); }

std::string command_not_found(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string command_unanswered(std::string_view command) {
	return "command " + std::string(command) + " ended without an answer";
}

std::string event_script(std::string_view event, const Json& payload) {
	// The function wrapper keeps `f` out of the page's globals, and the typeof test makes the
	// script do nothing when no registry is installed. Event "tick" with {"n":1} ends in
	// f("tick",{"n":1}).
	std::string script = "(function(){var f=window.__murvanto_emit;if(typeof f==='function')f(";
	append_json_string(script, event);
	script += ",";
	script += to_compact_json(payload);
	script += ");})();";
	// Text that is not UTF-8 cannot reach the page unaltered.
	if (!g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) return {};
	return script;
}

} // namespace murvanto::shell
