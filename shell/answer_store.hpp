#pragma once
// The answers of the page's calls, kept until the page fetches them.
//
// The page names each call's answer when it sends the call ("<page>.<n>");
// the shell keeps the answer's JSON text under that name and releases the
// call's reply without a value, which the web engine answers itself; the page
// then fetches the text from the shell's own scheme. No script value of ours
// crosses into the engine, whatever the answer's size (a page of long texts
// is tens of megabytes).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace murvanto::shell {

// The address the page fetches an answer from, under the page's origin.
inline constexpr std::string_view kAnswerPath = "/ipc/answer/";

// A name the page may give an answer: 1 to 100 letters, digits, '-', '_' or '.'.
bool is_answer_name(std::string_view name);

// Main thread only.
class AnswerStore {
public:
	// Keeps `text` until it is taken; a second answer under a name already
	// kept replaces nothing and is refused (false).
	bool put(std::string name, std::string text);
	// The answer kept under `name`, removed from the store: each is read once.
	std::optional<std::string> take(std::string_view name);
	// Drops every answer (the page that asked for them is gone).
	void clear();
	std::size_t size() const { return answers_.size(); }
	std::size_t bytes() const { return bytes_; }

private:
	std::unordered_map<std::string, std::string> answers_;
	std::size_t bytes_ = 0;
};

} // namespace murvanto::shell
