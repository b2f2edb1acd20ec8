#pragma once
// Open and save dialogs behind one interface: the window uses the native
// file chooser, end-to-end tests a scripted one that answers from a file.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::shell {

struct DialogFilter {
	std::string name;
	std::vector<std::string> extensions;
};

struct DialogRequest {
	enum class Kind { Open, Save };
	Kind kind = Kind::Open;
	std::string title;
	bool multiple = false;
	bool directory = false;
	std::string default_path;
	std::vector<DialogFilter> filters;

	Json to_json() const;
};

// Reads the arguments of shell:dialog_open / shell:dialog_save.
Result<DialogRequest> parse_dialog_request(DialogRequest::Kind kind, const Json& args);

// The answer the page receives: a path, a list of paths (open with
// `multiple`) or null when cancelled.
Json dialog_answer(const DialogRequest& request, const std::vector<std::string>& chosen);

class Dialogs {
public:
	virtual ~Dialogs() = default;
	// Shows the dialog; `done` runs once, on the main thread, with the answer.
	virtual void show(const DialogRequest& request, std::function<void(Json)> done) = 0;
};

// Answers from a file holding a JSON list, used as a queue: each dialog takes
// the first element (a path, a list of paths or null) and writes the rest
// back; with the list empty or the file absent every dialog is cancelled. A
// test pushes the answers before the step that opens the dialog. Each request
// is appended as one JSON line to "<file>.requests" so a test can check what
// was asked.
class ScriptedDialogs final : public Dialogs {
public:
	explicit ScriptedDialogs(std::filesystem::path answers) : answers_(std::move(answers)) {}
	void show(const DialogRequest& request, std::function<void(Json)> done) override;
	// The answer for the next dialog, without the main-loop hop of show().
	Json next_answer(const DialogRequest& request);

private:
	std::filesystem::path answers_;
};

} // namespace murvanto::shell
