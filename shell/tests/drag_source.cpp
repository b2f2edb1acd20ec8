// Test helper: drags files onto whatever window lies at a point of the
// screen, the way a user would with a file manager: a small window offers
// the files as text/uri-list and the pointer is driven through XTest.
//
//   drag_source X Y PATH...      exits 0 when the drop was accepted
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
	std::vector<std::string> uris;
	int target_x = 0, target_y = 0;
	int source_x = 0, source_y = 0;
	int step = 0;
	int status = 2; // no answer yet
	Display* display = nullptr;
};

void motion(Drag& drag, int x, int y) {
	XTestFakeMotionEvent(drag.display, -1, x, y, 0);
	XFlush(drag.display);
}

// One step of the gesture every 40 ms: press on the source, travel to the
// target in small moves (each one a motion over the target), rest, release.
gboolean next_step(gpointer data) {
	auto& drag = *static_cast<Drag*>(data);
	constexpr int kTravel = 20;
	int step = drag.step++;
	if (step == 0) {
		motion(drag, drag.source_x, drag.source_y);
	} else if (step == 1) {
		XTestFakeButtonEvent(drag.display, 1, True, 0);
		XFlush(drag.display);
	} else if (step < 2 + kTravel) {
		double t = (step - 1) / double(kTravel);
		motion(drag, drag.source_x + int((drag.target_x - drag.source_x) * t),
		       drag.source_y + int((drag.target_y - drag.source_y) * t));
	} else if (step < 2 + kTravel + 5) {
		motion(drag, drag.target_x + (step % 2), drag.target_y); // lingers: "over" events
	} else if (step == 2 + kTravel + 5) {
		XTestFakeButtonEvent(drag.display, 1, False, 0);
		XFlush(drag.display);
	} else if (step > 2 + kTravel + 5 + 75) { // 3 s without an answer
		std::fprintf(stderr, "drag_source: the drag did not end\n");
		gtk_main_quit();
		return G_SOURCE_REMOVE;
	}
	return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
	auto& drag = *static_cast<Drag*>(user);
	std::vector<gchar*> uris;
	for (auto& uri : drag.uris) uris.push_back(uri.data());
	uris.push_back(nullptr);
	gtk_selection_data_set_uris(data, uris.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer user) {
	std::fprintf(stderr, "drag_source: the drop was refused (%d)\n", static_cast<int>(result));
	static_cast<Drag*>(user)->status = 1;
	gtk_main_quit();
	return TRUE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer user) {
	auto& drag = *static_cast<Drag*>(user);
	if (drag.status == 2) drag.status = 0;
	g_timeout_add(100, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
}

} // namespace

int main(int argc, char** argv) {
	gtk_init(&argc, &argv);
	if (argc < 4) {
		std::fprintf(stderr, "usage: drag_source X Y PATH...\n");
		return 2;
	}
	Drag drag;
	drag.target_x = std::atoi(argv[1]);
	drag.target_y = std::atoi(argv[2]);
	for (int i = 3; i < argc; ++i) {
		gchar* uri = g_filename_to_uri(argv[i], nullptr, nullptr);
		if (!uri) return 2;
		drag.uris.emplace_back(uri);
		g_free(uri);
	}
	GdkDisplay* display = gdk_display_get_default();
	if (!GDK_IS_X11_DISPLAY(display)) return 2;
	drag.display = gdk_x11_display_get_xdisplay(display);

	// Away from the target, in the screen's lower right corner.
	GdkRectangle screen{};
	gdk_monitor_get_geometry(gdk_display_get_primary_monitor(display) ? gdk_display_get_primary_monitor(display)
	                                                                  : gdk_display_get_monitor(display, 0),
	                         &screen);
	constexpr int kSize = 80;
	int left = screen.width - kSize - 20, top = screen.height - kSize - 20;
	drag.source_x = left + kSize / 2;
	drag.source_y = top + kSize / 2;

	GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
	gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
	gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
	gtk_window_move(GTK_WINDOW(window), left, top);
	GtkWidget* box = gtk_event_box_new();
	gtk_container_add(GTK_CONTAINER(window), box);
	GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
	gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
	g_signal_connect(box, "drag-data-get", G_CALLBACK(on_data_get), &drag);
	g_signal_connect(box, "drag-failed", G_CALLBACK(on_failed), &drag);
	g_signal_connect(box, "drag-end", G_CALLBACK(on_end), &drag);
	g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer user) -> gboolean {
		                 g_timeout_add(200, [](gpointer p) -> gboolean {
			                 g_timeout_add(40, next_step, p);
			                 return G_SOURCE_REMOVE;
		                 }, user);
		                 return FALSE;
	                 }),
	                 &drag);
	gtk_widget_show_all(window);
	gtk_main();
	return drag.status;
}
