#include "app/desktop/file_manager.hpp"

#include <gio/gio.h>

#include <memory>

namespace murvanto::app::desktop {
namespace {

constexpr const char* kName = "org.freedesktop.FileManager1";
constexpr const char* kObject = "/org/freedesktop/FileManager1";
// A file manager started on demand by the bus may take a while to answer.
constexpr int kTimeoutMs = 25'000;

struct ErrorFree {
	void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Unref {
	void operator()(gpointer object) const { g_object_unref(object); }
};

// Errors that say nobody took the call, as opposed to a file manager that
// took it and failed.
bool nobody_answered(const GError* error) {
	// Local failures: the connection closed or no reply came in time.
	if (!g_dbus_error_is_remote_error(error)) return true;
	if (error->domain != G_DBUS_ERROR) return false; // a file manager's own error
	switch (error->code) {
	case G_DBUS_ERROR_SERVICE_UNKNOWN:
	case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
	case G_DBUS_ERROR_NO_REPLY:
	case G_DBUS_ERROR_TIMEOUT:
	case G_DBUS_ERROR_TIMED_OUT:
	case G_DBUS_ERROR_DISCONNECTED:
	case G_DBUS_ERROR_NO_SERVER:
	case G_DBUS_ERROR_UNKNOWN_METHOD:
	case G_DBUS_ERROR_UNKNOWN_OBJECT:
	case G_DBUS_ERROR_UNKNOWN_INTERFACE:
	case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
	case G_DBUS_ERROR_SPAWN_FORK_FAILED:
	case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
	case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
	case G_DBUS_ERROR_SPAWN_FAILED:
	case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
	case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
	case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
	case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
	case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
	case G_DBUS_ERROR_SPAWN_FILE_INVALID:
	case G_DBUS_ERROR_SPAWN_NO_MEMORY:
		return true;
	default:
		return false;
	}
}

} // namespace

ShowOutcome show_item(const std::string& uri) {
	// A connection of its own for each request: the bus address is read anew,
	// and nothing of the process-wide session bus is shared or kept.
	GError* raw = nullptr;
	std::unique_ptr<gchar, decltype(&g_free)> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw),
	                                                  &g_free);
	ErrorPtr error(raw);
	if (!address) return ShowOutcome::NoFileManager;
	auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
	                                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
	std::unique_ptr<GDBusConnection, Unref> bus(
	    g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, &raw));
	error.reset(raw);
	if (!bus) return ShowOutcome::NoFileManager;

	const gchar* uris[] = {uri.c_str(), nullptr};
	GVariant* reply = g_dbus_connection_call_sync(bus.get(), kName, kObject, kName, "ShowItems",
	                                              g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
	                                              kTimeoutMs, nullptr, &raw);
	error.reset(raw);
	g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
	if (reply) {
		g_variant_unref(reply);
		return ShowOutcome::Shown;
	}
	return nobody_answered(error.get()) ? ShowOutcome::NoFileManager : ShowOutcome::Refused;
}

} // namespace murvanto::app::desktop
