// The window's appearance: null follows the desktop, "light" and "dark" force
// one. The toolkit's dark preference also drives the page's
// prefers-color-scheme.
#include "shell/window_state.hpp"

namespace murvanto::shell {
namespace {

bool is_dark_theme_name(const std::string& name) { return name.ends_with("-dark") || name.ends_with(":dark"); }

std::string light_variant(const std::string& name) {
	if (name.ends_with("-dark")) return name.substr(0, name.size() - 5);
	if (name.ends_with(":dark")) return name.substr(0, name.size() - 5);
	return name;
}

} // namespace

void remember_theme_defaults(WindowState& state) {
	GtkSettings* settings = gtk_settings_get_default();
	if (!settings) return;
	gchar* name = nullptr;
	g_object_get(settings, "gtk-application-prefer-dark-theme", &state.theme_defaults.prefer_dark, "gtk-theme-name",
	             &name, nullptr);
	state.theme_defaults.theme_name = name ? name : "";
	g_free(name);
}

Status apply_theme(WindowState& state, const Json& theme) {
	GtkSettings* settings = gtk_settings_get_default();
	if (!settings) return fail("the window's appearance cannot be changed");
	const auto& defaults = state.theme_defaults;
	if (theme.is_null()) {
		g_object_set(settings, "gtk-application-prefer-dark-theme", defaults.prefer_dark, nullptr);
		if (!defaults.theme_name.empty()) g_object_set(settings, "gtk-theme-name", defaults.theme_name.c_str(), nullptr);
		return {};
	}
	if (!theme.is_string() || (theme != "light" && theme != "dark")) {
		return fail("invalid theme: expected null, \"light\" or \"dark\"");
	}
	bool dark = theme == "dark";
	g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
	// A desktop theme that is dark by name stays dark whatever the preference says.
	if (!dark && is_dark_theme_name(defaults.theme_name)) {
		g_object_set(settings, "gtk-theme-name", light_variant(defaults.theme_name).c_str(), nullptr);
	} else if (dark && !defaults.theme_name.empty()) {
		g_object_set(settings, "gtk-theme-name", defaults.theme_name.c_str(), nullptr);
	}
	return {};
}

} // namespace murvanto::shell
