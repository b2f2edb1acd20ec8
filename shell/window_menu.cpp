// The application menu: a menu bar over the page, rebuilt whenever the page
// sends its own (relabelled) menu.
#include "shell/drop.hpp"
#include "shell/window_state.hpp"

namespace murvanto::shell {
namespace {

// Builds GTK menu widgets from the page's menu tree and routes their activation. Each item that is
// not a separator carries its id as object data, which the describing and searching functions read
// back, so they work from the live widgets and not from state.menu. Activating an item without
// children reaches on_activate, which runs a built-in role when the id has one and otherwise sends
// the page a "menu" event. The accelerator group in the window state must exist before items are
// built, so install_menu replaces it first.
struct ItemAction {
	WindowState* state;
	std::string id;
};

// Editing roles are run as commands in the web view, while the others act on the GTK window.
void run_role(WindowState& state, MenuRole role) {
	GtkWindow* window = GTK_WINDOW(state.window);
	auto edit = [&](const char* command) { webkit_web_view_execute_editing_command(state.view, command); };
	switch (role) {
	case MenuRole::Undo: return edit(WEBKIT_EDITING_COMMAND_UNDO);
	case MenuRole::Redo: return edit(WEBKIT_EDITING_COMMAND_REDO);
	case MenuRole::Cut: return edit(WEBKIT_EDITING_COMMAND_CUT);
	case MenuRole::Copy: return edit(WEBKIT_EDITING_COMMAND_COPY);
	case MenuRole::Paste: return edit(WEBKIT_EDITING_COMMAND_PASTE);
	case MenuRole::SelectAll: return edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
	case MenuRole::CloseWindow:
	// Asks for a close as the title bar button would, so handlers of the window's delete event
	// still run.
	case MenuRole::Quit: return gtk_window_close(window);
	case MenuRole::Minimize: return gtk_window_iconify(window);
	case MenuRole::Maximize:
		if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
		else gtk_window_maximize(window);
		return;
	case MenuRole::Fullscreen:
		// GTK 3 has no query for fullscreen, unlike maximized, so the flag in the state decides.
		// It is only read here, not updated.
		if (state.fullscreen) gtk_window_unfullscreen(window);
		else gtk_window_fullscreen(window);
		return;
	case MenuRole::About: {
		const auto& id = state.context.identity;
		gtk_show_about_dialog(window, "program-name", id.product_name.c_str(), "version", id.version.c_str(), "logo",
		                      state.icon, nullptr);
		return;
	}
	case MenuRole::None: return;
	}
}

void on_activate(GtkMenuItem*, gpointer data) {
	auto* action = static_cast<ItemAction*>(data);
	if (action->state->closed) return;
	// Roles win: an id that menu_role recognises is handled here and is not sent to the page.
	if (auto role = menu_role(action->id); role != MenuRole::None) return run_role(*action->state, role);
	emit_to_page(*action->state, "menu", Json{{"id", action->id}});
}

// Recurses through the children. An item with children returns early, so it gets no action and no
// shortcut of its own.
GtkWidget* build_item(WindowState& state, const MenuItem& item) {
	if (item.separator) return gtk_separator_menu_item_new();
	GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
	g_object_set_data_full(G_OBJECT(widget), "murvanto-id", g_strdup(item.id.c_str()), g_free);
	g_object_set_data_full(G_OBJECT(widget), "murvanto-accelerator", g_strdup(item.accelerator.c_str()), g_free);
	if (!item.children.empty()) {
		GtkWidget* submenu = gtk_menu_new();
		gtk_menu_set_accel_group(GTK_MENU(submenu), state.accel_group);
		for (const auto& child : item.children) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), build_item(state, child));
		gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
		return widget;
	}
	// The closure owns the action and deletes it when the handler is disconnected, which includes
	// the widget's destruction. The id is a copy, so it does not depend on the MenuItem.
	auto* action = new ItemAction{&state, item.id};
	g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate), action,
	                      [](gpointer p, GClosure*) { delete static_cast<ItemAction*>(p); }, GConnectFlags(0));
	if (!item.accelerator.empty()) {
		if (auto accel = toolkit_accelerator(item.accelerator)) {
			guint key = 0;
			GdkModifierType mods{};
			gtk_accelerator_parse(accel->c_str(), &key, &mods);
			// A key of 0 means GTK could not parse the text; the item then works by click, without
			// a shortcut.
			if (key != 0) gtk_widget_add_accelerator(widget, "activate", state.accel_group, key, mods, GTK_ACCEL_VISIBLE);
		}
	}
	return widget;
}

Json describe_shell(GtkMenuShell* shell);

Json describe_item(GtkWidget* widget) {
	if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) return Json{{"separator", true}};
	auto text = [&](const char* key) {
		const char* value = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), key));
		return std::string(value ? value : "");
	};
	const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
	Json item{{"id", text("murvanto-id")}, {"label", label ? label : ""}};
	// Reports the text the page sent, not GTK's converted form, and omits the member when there is
	// none.
	if (auto accelerator = text("murvanto-accelerator"); !accelerator.empty()) item["accelerator"] = accelerator;
	if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
		item["children"] = describe_shell(GTK_MENU_SHELL(submenu));
	}
	return item;
}

Json describe_shell(GtkMenuShell* shell) {
	Json items = Json::array();
	GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
	for (GList* it = children; it; it = it->next) items.push_back(describe_item(GTK_WIDGET(it->data)));
	// Frees only the list; the widgets still belong to the menu.
	g_list_free(children);
	return items;
}

// Searches depth first and stops at the first match, so the earlier of two equal ids wins. An item
// with a submenu is searched but not matched itself: with "save" inside "file", looking for "file"
// finds nothing and "save" finds the child.
GtkWidget* find_item(GtkMenuShell* shell, const std::string& id) {
	GtkWidget* found = nullptr;
	GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
	for (GList* it = children; it && !found; it = it->next) {
		GtkWidget* widget = GTK_WIDGET(it->data);
		const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "murvanto-id"));
		GtkWidget* submenu = GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : nullptr;
		if (submenu) found = find_item(GTK_MENU_SHELL(submenu), id);
		else if (item_id && id == item_id) found = widget;
	}
	g_list_free(children);
	return found;
}

} // namespace

Json describe_menu(WindowState& state) {
	if (!state.menu_bar) return Json::array();
	return describe_shell(GTK_MENU_SHELL(state.menu_bar));
}

bool activate_menu_item(WindowState& state, const std::string& id) {
	if (!state.menu_bar) return false;
	GtkWidget* item = find_item(GTK_MENU_SHELL(state.menu_bar), id);
	if (!item) return false;
	// Emits the same "activate" signal as a click, so on_activate runs. The true returned below
	// says the item was found, not that anything acted on it.
	gtk_menu_item_activate(GTK_MENU_ITEM(item));
	return true;
}

void install_menu(WindowState& state, std::vector<MenuItem> menu) {
	if (state.menu_bar) gtk_widget_destroy(state.menu_bar);
	if (state.accel_group) {
		gtk_window_remove_accel_group(GTK_WINDOW(state.window), state.accel_group);
		// Drops the reference kept from gtk_accel_group_new; the window held its own until the
		// removal above. Without this step the old menu's shortcuts group would outlive it.
		g_object_unref(state.accel_group);
	}
	state.accel_group = gtk_accel_group_new();
	gtk_window_add_accel_group(GTK_WINDOW(state.window), state.accel_group);
	state.menu = std::move(menu);
	state.menu_bar = gtk_menu_bar_new();
	for (const auto& item : state.menu) gtk_menu_shell_append(GTK_MENU_SHELL(state.menu_bar), build_item(state, item));
	gtk_box_pack_start(GTK_BOX(state.box), state.menu_bar, FALSE, FALSE, 0);
	// GTK 3 widgets start hidden, so a rebuilt bar must be shown even when the window already is.
	gtk_widget_show_all(state.menu_bar);
}

} // namespace murvanto::shell
