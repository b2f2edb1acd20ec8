/*
 * Builds the menu as a tree of plain items, either from the page's JSON or from the built-in
 * default. Parsing goes down recursively and stops at the first error, so a menu is accepted whole
 * or not at all. Accelerators stay in the page's notation inside the items. toolkit_accelerator
 * translates them to the toolkit's notation, and parsing calls it only to refuse those it can't
 * translate. menu_role links an item's id to a built-in action.
 */
#include "shell/menu_model.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "common/text.hpp"

namespace murvanto::shell {

// The match is exact and case-sensitive: "quit" gives Quit, while "Quit" gives None, as does any
// id not in the table.
MenuRole menu_role(std::string_view id) {
	static constexpr std::array<std::pair<std::string_view, MenuRole>, 12> kRoles{{
	    {"about", MenuRole::About},
	    {"undo", MenuRole::Undo},
	    {"redo", MenuRole::Redo},
	    {"cut", MenuRole::Cut},
	    {"copy", MenuRole::Copy},
	    {"paste", MenuRole::Paste},
	    {"select_all", MenuRole::SelectAll},
	    {"close_window", MenuRole::CloseWindow},
	    {"quit", MenuRole::Quit},
	    {"minimize", MenuRole::Minimize},
	    {"maximize", MenuRole::Maximize},
	    {"fullscreen", MenuRole::Fullscreen},
	}};
	for (const auto& [name, role] : kRoles) {
		if (name == id) return role;
	}
	return MenuRole::None;
}

namespace {

// `depth` is 0 for a top-level item and grows by one for each submenu.
Result<MenuItem> parse_item(const Json& value, int depth) {
	if (!value.is_object()) return fail("invalid menu: every item must be an object");
	// Bounds the recursion on nested input: items at depth 8 are still accepted, those at depth 9
	// fail the menu.
	if (depth > 8) return fail("invalid menu: submenus nest too deeply");
	MenuItem item;
	// A separator needs no id, and its other fields are not even checked. With false or a value
	// that is not a boolean, the item is read as an ordinary one.
	if (auto sep = value.find("separator"); sep != value.end() && sep->is_boolean() && sep->get<bool>()) {
		item.separator = true;
		return item;
	}
	// Missing and null are treated alike: an error for a required field, an empty text for an
	// optional one. An empty text passes even where the field is required.
	auto text_of = [&](const char* name, bool required) -> Result<std::string> {
		auto it = value.find(name);
		if (it == value.end() || it->is_null()) {
			if (required) return fail(std::string("invalid menu: an item lacks its ") + name);
			return std::string();
		}
		if (!it->is_string()) return fail(std::string("invalid menu: ") + name + " must be a text");
		return it->get<std::string>();
	};
	MV_ASSIGN_OR_RETURN(item.id, text_of("id", true));
	MV_ASSIGN_OR_RETURN(item.label, text_of("label", false));
	MV_ASSIGN_OR_RETURN(item.accelerator, text_of("accelerator", false));
	// Only the check matters here; the translated text is dropped. An empty accelerator means none
	// and must skip the call, which would refuse it.
	if (!item.accelerator.empty()) MV_RETURN_IF_ERROR(toolkit_accelerator(item.accelerator));
	if (auto children = value.find("children"); children != value.end() && !children->is_null()) {
		if (!children->is_array()) return fail("invalid menu: children must be a list");
		for (const auto& child : *children) {
			MV_ASSIGN_OR_RETURN(auto parsed, parse_item(child, depth + 1));
			item.children.push_back(std::move(parsed));
		}
	}
	return item;
}

MenuItem leaf(std::string id, std::string label, std::string accelerator = {}) {
	return MenuItem{std::move(id), std::move(label), std::move(accelerator), false, {}};
}

MenuItem separator() {
	MenuItem item;
	item.separator = true;
	return item;
}

} // namespace

// An empty list is valid and gives an empty menu. Ids are not compared, so duplicates pass.
Result<std::vector<MenuItem>> parse_menu(const Json& args) {
	auto items = args.find("items");
	if (items == args.end() || !items->is_array()) return fail("invalid menu: items must be a list");
	std::vector<MenuItem> menu;
	for (const auto& value : *items) {
		MV_ASSIGN_OR_RETURN(auto item, parse_item(value, 0));
		menu.push_back(std::move(item));
	}
	return menu;
}

// These items don't go through parse_item, so a new accelerator here has to be one that
// toolkit_accelerator accepts. The leaf ids, apart from the settings one, are those menu_role
// knows.
std::vector<MenuItem> default_menu(std::string_view product_name) {
	std::string name(product_name);
	return {
	    MenuItem{"app", name, {}, false,
	             {leaf("about", "About " + name), leaf(std::string(kSettingsItemId), "Settings…", "CmdOrCtrl+,"),
	              separator(), leaf("quit", "Quit " + name, "CmdOrCtrl+Q")}},
	    MenuItem{"file", "File", {}, false, {leaf("close_window", "Close Window", "CmdOrCtrl+W")}},
	    MenuItem{"edit", "Edit", {}, false,
	             {leaf("undo", "Undo", "CmdOrCtrl+Z"), leaf("redo", "Redo", "CmdOrCtrl+Shift+Z"), separator(),
	              leaf("cut", "Cut", "CmdOrCtrl+X"), leaf("copy", "Copy", "CmdOrCtrl+C"),
	              leaf("paste", "Paste", "CmdOrCtrl+V"), leaf("select_all", "Select All", "CmdOrCtrl+A")}},
	    MenuItem{"view", "View", {}, false, {leaf("fullscreen", "Toggle Full Screen", "F11")}},
	    MenuItem{"window", "Window", {}, false, {leaf("minimize", "Minimize"), leaf("maximize", "Maximize")}},
	    MenuItem{"help", "Help", {}, false, {}},
	};
}

// Splits at each "+": all tokens but the last must be modifiers, and the last must be a key.
// "CmdOrCtrl+Shift+Z" becomes "<Control><Shift>z", while "Ctrl+Shift" fails because "shift" is not
// a key.
Result<std::string> toolkit_accelerator(std::string_view accelerator) {
	std::string modifiers;
	std::string key;
	std::size_t start = 0;
	auto bad = [&] { return fail("invalid menu: the accelerator " + std::string(accelerator) + " is not understood"); };
	// `start` may equal the size, so that "Ctrl+" comes round once more with an empty token and is
	// refused, as an empty accelerator is.
	while (start <= accelerator.size()) {
		auto plus = accelerator.find('+', start);
		// A trailing "+" is the key itself ("Ctrl++").
		if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
		// For "Ctrl++" the first round takes "Ctrl" and moves `start` to 5. The "+" found there is
		// the last character, so it becomes the key and the result is "<Control>plus".
		auto token = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
		bool last = plus == std::string_view::npos;
		if (token.empty()) return bad();
		std::string lower = ascii_lower(token);
		if (!last) {
			if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" || lower == "control" ||
			    lower == "cmd" || lower == "command") {
				modifiers += "<Control>";
			} else if (lower == "shift") {
				modifiers += "<Shift>";
			} else if (lower == "alt" || lower == "option") {
				modifiers += "<Alt>";
			} else if (lower == "super" || lower == "meta") {
				modifiers += "<Super>";
			} else {
				return bad();
			}
			start = plus + 1;
			continue;
		}
		static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kKeys{{
		    {",", "comma"}, {".", "period"}, {"/", "slash"}, {";", "semicolon"}, {"'", "apostrophe"},
		    {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"}, {"-", "minus"}, {"=", "equal"},
		    {"+", "plus"}, {"`", "grave"}, {"space", "space"}, {"enter", "Return"}, {"return", "Return"},
		    {"tab", "Tab"}, {"escape", "Escape"}, {"esc", "Escape"}, {"backspace", "BackSpace"}, {"delete", "Delete"},
		}};
		for (const auto& [name, keysym] : kKeys) {
			// Names are compared in lower case, so "Esc" and "ESC" both give "Escape".
			if (lower == name) key = keysym;
		}
		if (key.empty()) {
			// Accepts f1 to f24 and refuses "f05" and "f25". The order matters: the length and
			// digit tests come first, so std::stoi sees only one or two digits and can't throw.
			bool function_key = lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f' && lower[1] != '0' &&
			                    lower.find_first_not_of("0123456789", 1) == std::string::npos &&
			                    std::stoi(lower.substr(1)) <= 24;
			// A single letter or digit is its own key, in lower case; Shift has to be written as a
			// modifier. A lone "F" is taken here as the letter.
			if (token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0]))) key = lower;
			else if (function_key) key = "F" + lower.substr(1);
			else return bad();
		}
		break;
	}
	return modifiers + key;
}

} // namespace murvanto::shell
