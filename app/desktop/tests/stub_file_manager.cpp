// A file manager on the session bus for the tests: owns
// org.freedesktop.FileManager1, writes each ShowItems call to a log (one line
// per URI, then the startup id) and answers it, or fails it in "fail" mode.
// Prints "ready" once the name is owned; runs until it is killed.
//   stub_file_manager LOG show|fail
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;
bool failing = false;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
	GVariantIter* uris = nullptr;
	const gchar* startup = nullptr;
	g_variant_get(parameters, "(as&s)", &uris, &startup);
	{
		std::ofstream log(log_path, std::ios::app);
		log << method << "\n";
		const gchar* uri = nullptr;
		while (g_variant_iter_next(uris, "&s", &uri)) log << "uri " << uri << "\n";
		log << "startup [" << startup << "]\n";
	}
	g_variant_iter_free(uris);
	if (failing) {
		g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot show");
	} else {
		g_dbus_method_invocation_return_value(invocation, nullptr);
	}
}

const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

void on_acquired(GDBusConnection*, const gchar*, gpointer) {
	std::printf("ready\n");
	std::fflush(stdout);
}

void on_lost(GDBusConnection*, const gchar*, gpointer) {
	std::fprintf(stderr, "stub_file_manager: could not own the name\n");
	std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
	if (argc != 3) {
		std::fprintf(stderr, "usage: stub_file_manager LOG show|fail\n");
		return 2;
	}
	log_path = argv[1];
	failing = std::strcmp(argv[2], "fail") == 0;
	GError* error = nullptr;
	GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
	if (!bus) {
		std::fprintf(stderr, "stub_file_manager: %s\n", error->message);
		return 1;
	}
	GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
	g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &kVTable, nullptr,
	                                  nullptr, nullptr);
	g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
	                             on_acquired, on_lost, nullptr, nullptr);
	g_main_loop_run(g_main_loop_new(nullptr, FALSE));
	return 0;
}
