/*
 * Turns the page's dialog arguments into a checked request, and the chosen paths into the JSON the
 * page gets back. The scripted dialogs log the request, take one answer from the front of a file
 * and reduce it to a list of paths. That list goes through dialog_answer, so a scripted reply is
 * shaped by the same rules as one from the native chooser. What they remember between calls is on
 * disk, not in the object.
 */
#include "shell/dialogs.hpp"

#include "common/atomic_file.hpp"

#include <fstream>
#include <iterator>

namespace murvanto::shell {

Json DialogRequest::to_json() const {
	Json filters_json = Json::array();
	for (const auto& filter : filters) filters_json.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
	return Json{{"kind", kind == Kind::Open ? "open" : "save"},
	            {"title", title},
	            {"multiple", multiple},
	            {"directory", directory},
	            {"defaultPath", default_path},
	            {"filters", std::move(filters_json)}};
}

// Missing and null options keep the request's defaults. A value of the wrong type fails the whole
// request, and unknown options are ignored.
Result<DialogRequest> parse_dialog_request(DialogRequest::Kind kind, const Json& args) {
	DialogRequest request;
	request.kind = kind;
	auto text = [&](const char* name, std::string& out) -> Status {
		auto it = args.find(name);
		if (it == args.end() || it->is_null()) return {};
		if (!it->is_string()) return fail(std::string("invalid dialog options: ") + name + " must be a text");
		out = it->get<std::string>();
		return {};
	};
	auto flag = [&](const char* name, bool& out) -> Status {
		auto it = args.find(name);
		if (it == args.end() || it->is_null()) return {};
		if (!it->is_boolean()) return fail(std::string("invalid dialog options: ") + name + " must be true or false");
		out = it->get<bool>();
		return {};
	};
	MV_RETURN_IF_ERROR(text("title", request.title));
	MV_RETURN_IF_ERROR(text("defaultPath", request.default_path));
	// For a save request both flags stay false whatever the page sends, and their types are not
	// checked.
	if (kind == DialogRequest::Kind::Open) {
		MV_RETURN_IF_ERROR(flag("multiple", request.multiple));
		MV_RETURN_IF_ERROR(flag("directory", request.directory));
	}
	if (auto filters = args.find("filters"); filters != args.end() && !filters->is_null()) {
		if (!filters->is_array()) return fail("invalid dialog options: filters must be a list");
		for (const auto& value : *filters) {
			// For a value that is not an object both iterators equal end(), and the test below
			// stops there before reading through them.
			auto name = value.is_object() ? value.find("name") : value.end();
			auto extensions = value.is_object() ? value.find("extensions") : value.end();
			if (name == value.end() || !name->is_string() || extensions == value.end() || !extensions->is_array()) {
				return fail("invalid dialog options: every filter needs a name and a list of extensions");
			}
			DialogFilter filter{name->get<std::string>(), {}};
			for (const auto& ext : *extensions) {
				if (!ext.is_string()) return fail("invalid dialog options: extensions must be texts");
				filter.extensions.push_back(ext.get<std::string>());
			}
			request.filters.push_back(std::move(filter));
		}
	}
	return request;
}

Json dialog_answer(const DialogRequest& request, const std::vector<std::string>& chosen) {
	if (chosen.empty()) return nullptr;
	// The list form depends on the request, not on how many paths there are: one path "/a" becomes
	// ["/a"] with `multiple` and plain "/a" without.
	if (request.kind == DialogRequest::Kind::Open && request.multiple) return Json(chosen);
	return chosen.front();
}

Json ScriptedDialogs::next_answer(const DialogRequest& request) {
	{
		// The suffix joins the file name itself, so answers.json logs to answers.json.requests.
		// Leaving the block closes the stream, which writes the line out before the answer is
		// looked up.
		auto log = answers_;
		log += ".requests";
		std::ofstream out(log, std::ios::app);
		out << to_compact_json(request.to_json()) << "\n";
	}
	std::ifstream in(answers_, std::ios::binary);
	if (!in) return nullptr;
	auto parsed = parse_json_strict(std::string(std::istreambuf_iterator<char>(in), {}));
	in.close();
	if (!parsed || !parsed->is_array() || parsed->empty()) return nullptr;
	Json answer = std::move(parsed->front());
	// Moving the front out left an empty slot, which goes before the rest is written back: ["/a",
	// null] leaves [null] for the next dialog.
	parsed->erase(parsed->begin());
	(void)write_file_atomic(answers_, to_compact_json(*parsed));
	std::vector<std::string> chosen;
	// Null or another type leaves `chosen` empty, which counts as cancelled. In a list, entries
	// that are not texts are skipped.
	if (answer.is_string()) {
		chosen.push_back(answer.get<std::string>());
	} else if (answer.is_array()) {
		for (const auto& path : answer) {
			if (path.is_string()) chosen.push_back(path.get<std::string>());
		}
	}
	return dialog_answer(request, chosen);
}

// Here `done` runs on the caller's thread, before show() returns.
void ScriptedDialogs::show(const DialogRequest& request, std::function<void(Json)> done) { done(next_answer(request)); }

} // namespace murvanto::shell
