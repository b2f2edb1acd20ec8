#pragma once
// The application menu as data: what the page sends with shell:set_menu, the
// menu the window starts with, and accelerator texts ("CmdOrCtrl+,") in the
// toolkit's own notation.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::shell {

struct MenuItem {
	std::string id;
	std::string label;
	std::string accelerator; // as the page writes it; empty for none
	bool separator = false;
	std::vector<MenuItem> children;
	bool operator==(const MenuItem&) const = default;
};

// Items whose id names one of these perform the window's own action; any
// other id is reported to the page as a "menu" event.
enum class MenuRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll, CloseWindow, Quit, Minimize, Maximize, Fullscreen, About };
MenuRole menu_role(std::string_view id);

// The id of the settings item of the default menu.
inline constexpr std::string_view kSettingsItemId = "settings";

// Reads {items: [...]} as sent by the page.
Result<std::vector<MenuItem>> parse_menu(const Json& args);

// The menu shown until the page sets its own, with English texts that the
// page relabels: File, Edit, View, Window and Help, plus "Settings…" (Control+comma).
std::vector<MenuItem> default_menu(std::string_view product_name);

// "CmdOrCtrl+Shift+S" → "<Control><Shift>s"; fails on a text the toolkit cannot bind.
Result<std::string> toolkit_accelerator(std::string_view accelerator);

} // namespace murvanto::shell
