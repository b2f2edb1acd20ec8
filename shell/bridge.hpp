#pragma once
// The page's side of the command channel, without any window: reading one
// script message and the wording of the shell's own refusals.
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::shell {

// One call from the page: {"cmd": name, "args": {...}, "answer": name}.
// `answer` names where the page will fetch the call's answer (answer_store.hpp).
struct IpcCall {
	std::string command;
	Json args = Json::object();
	std::string answer;
};

// Reads the text the page posted. `args` may be absent or null (an empty
// object); any other non-object is refused, and so is a call without a valid
// answer name.
Result<IpcCall> parse_ipc_message(std::string_view text);

// Shell operations are named "shell:<op>"; everything else goes to the backend.
inline constexpr std::string_view kShellPrefix = "shell:";
bool is_shell_command(std::string_view command);

// The rejection for a name neither the shell nor the backend knows.
std::string command_not_found(std::string_view command);

// The rejection for a call the backend took but dropped without answering.
std::string command_unanswered(std::string_view command);

// The script that hands one event to the page's listener registry; a page
// that has not installed the registry yet misses the event. Empty when the
// event cannot be written as JSON (text that is not UTF-8).
std::string event_script(std::string_view event, const Json& payload);

} // namespace murvanto::shell
