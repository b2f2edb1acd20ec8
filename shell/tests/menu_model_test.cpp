/*
 * Checks the menu model without a display: the translation of accelerator texts into the toolkit's
 * form, the built-in menu, and the parsing of a menu sent by the page as JSON. The parts lean on
 * each other: the default menu's accelerators have to pass the same translation, and the parser
 * refuses a menu with an accelerator that the translation doesn't know. Failures are compared by
 * their exact message.
 */
#include <gtest/gtest.h>

#include "shell/menu_model.hpp"

namespace murvanto::shell {
namespace {

// Modifier names have several spellings, and the key itself is given the toolkit's name: a comma
// becomes comma, Enter becomes Return, Z becomes a small z. In Control++ the first plus separates
// and the second is the key.
TEST(MenuModel, Accelerators) {
	struct Case {
		const char* text;
		const char* toolkit;
	};
	for (auto [text, toolkit] : {
	         Case{"CmdOrCtrl+,", "<Control>comma"}, Case{"CmdOrCtrl+Shift+Z", "<Control><Shift>z"},
	         Case{"Ctrl+Alt+Delete", "<Control><Alt>Delete"}, Case{"F11", "F11"}, Case{"f24", "F24"}, Case{"Control++", "<Control>plus"},
	         Case{"CommandOrControl+Q", "<Control>q"}, Case{"Shift+Enter", "<Shift>Return"}, Case{"Alt+1", "<Alt>1"},
	     }) {
		auto accel = toolkit_accelerator(text);
		ASSERT_TRUE(accel) << text;
		EXPECT_EQ(*accel, toolkit) << text;
	}
	// Refused are a missing key, a text of modifiers alone, an unknown name in a modifier's place,
	// and function keys outside F1 to F24: F0 and F25 lie just past the ends.
	for (const char* text : {"", "Ctrl+", "Hyper+K", "Ctrl+Shift", "Ctrl+Tilde+K", "F100", "F25", "F0", "Ctrl++K"}) {
		EXPECT_FALSE(toolkit_accelerator(text)) << text;
	}
}

// The settings item is looked up by position, so putting another item before it in the first
// submenu breaks this test.
TEST(MenuModel, DefaultMenuHasTheSettingsItem) {
	auto menu = default_menu("Murvanto");
	ASSERT_FALSE(menu.empty());
	ASSERT_TRUE(!menu[0].children.empty());
	// The first submenu's second item, as the page expects when it relabels.
	const auto& settings = menu[0].children.at(1);
	EXPECT_EQ(settings.id, "settings");
	EXPECT_EQ(settings.label, "Settings…");
	EXPECT_EQ(settings.accelerator, "CmdOrCtrl+,");
	EXPECT_EQ(menu[0].children.at(0).label, "About Murvanto");
	EXPECT_EQ(menu[0].children.back().label, "Quit Murvanto");
	std::vector<std::string> tops;
	for (const auto& item : menu) tops.push_back(item.label);
	EXPECT_EQ(tops, (std::vector<std::string>{"Murvanto", "File", "Edit", "View", "Window", "Help"}));
	for (const auto& item : menu) {
		for (const auto& child : item.children) {
			if (!child.accelerator.empty()) {
				EXPECT_TRUE(toolkit_accelerator(child.accelerator)) << child.accelerator;
			}
		}
	}
}

// A separator needs neither id nor label, a null accelerator reads as none, and an empty list of
// children is accepted.
TEST(MenuModel, ParsesThePagesMenu) {
	auto menu = parse_menu(Json::parse(R"({"items":[
	  {"id":"app","label":"Murvanto","children":[
	    {"id":"about","label":"Acerca de Murvanto"},
	    {"id":"murvanto-settings","label":"Ajustes…","accelerator":"CmdOrCtrl+,"},
	    {"separator":true},
	    {"id":"quit","label":"Salir de Murvanto","accelerator":null}]},
	  {"id":"edit","label":"Edición","children":[]}]})"));
	ASSERT_TRUE(menu) << menu.error().message;
	ASSERT_EQ(menu->size(), 2u);
	const auto& app = (*menu)[0];
	ASSERT_EQ(app.children.size(), 4u);
	EXPECT_EQ(app.children[1].id, "murvanto-settings");
	EXPECT_EQ(app.children[1].accelerator, "CmdOrCtrl+,");
	EXPECT_TRUE(app.children[2].separator);
	EXPECT_EQ(app.children[3].accelerator, "");
	EXPECT_EQ(menu_role(app.children[3].id), MenuRole::Quit);
	// The role comes from the id, not from the label or the position; an id of the page's own has
	// no role and gives None.
	EXPECT_EQ(menu_role(app.children[1].id), MenuRole::None);
}

// A null id counts as a missing one, while a label or children of the wrong type have messages of
// their own. One bad item refuses the whole menu.
TEST(MenuModel, RefusesBadMenus) {
	struct Case {
		const char* json;
		const char* message;
	};
	for (auto [json, message] : {
	         Case{R"({})", "invalid menu: items must be a list"},
	         Case{R"({"items":[3]})", "invalid menu: every item must be an object"},
	         Case{R"({"items":[{"label":"x"}]})", "invalid menu: an item lacks its id"},
	         Case{R"({"items":[{"id":null,"label":"x"}]})", "invalid menu: an item lacks its id"},
	         Case{R"({"items":[{"id":"x","label":5}]})", "invalid menu: label must be a text"},
	         Case{R"({"items":[{"id":"x","label":"X","accelerator":"Ctrl+Nope"}]})",
	              "invalid menu: the accelerator Ctrl+Nope is not understood"},
	         Case{R"({"items":[{"id":"x","label":"X","children":{}}]})", "invalid menu: children must be a list"},
	     }) {
		auto menu = parse_menu(Json::parse(json));
		ASSERT_FALSE(menu) << json;
		EXPECT_EQ(menu.error().message, message) << json;
	}
}

} // namespace
} // namespace murvanto::shell
