// Files dragged from outside onto the window reach the page as "drag-drop"
// events with their paths; the view never sees them, so a dropped file
// cannot navigate it. Drags that start inside the page stay the page's own.
#include "shell/drop.hpp"
#include "shell/window_state.hpp"

namespace murvanto::shell {
namespace {

// Turns GTK's drag signals on the view into "enter", "over", "drop" and "leave" payloads for the
// page, with state.drag carrying what is known from one signal to the next. The first motion of a
// file drag requests the URI list, and its arrival is reported as "enter"; later motions send
// "over" with the kept paths. A leave waits in an idle callback because a drop may directly follow
// it. A drop uses paths already fetched, or requests them and finishes when the data arrives.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// An outside drag that carries files.
bool is_file_drag(GtkWidget* widget, GdkDragContext* context) {
	// GTK knows the source widget only for drags begun in this application; FALSE lets those go on
	// to the view's own handling.
	if (gtk_drag_get_source_widget(context) != nullptr) return false;
	for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
		if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
	}
	(void)widget;
	return false;
}

// Removes a pending leave report before the assignment wipes its source id, so the idle callback
// cannot fire for a finished drag.
void reset(DragState& drag) {
	if (drag.leave_source) g_source_remove(drag.leave_source);
	drag = DragState{};
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
	auto& state = *static_cast<WindowState*>(data);
	auto& drag = state.drag;
	if (!drag.active && !is_file_drag(widget, context)) return FALSE;
	if (drag.leave_source) { // the pointer came back before the leave was reported
		g_source_remove(drag.leave_source);
		drag.leave_source = 0;
	}
	gdk_drag_status(context, GDK_ACTION_COPY, time);
	if (!drag.active) {
		// Set before the request: later motions then do not ask again, and on_drag_data_received
		// ignores data while this is false.
		drag.active = true;
		gtk_drag_get_data(widget, context, uri_list_atom(), time); // "enter" is sent with the paths
	} else if (drag.have_paths) {
		emit_to_page(state, kDragDropEvent, drag_drop_payload("over", drag.paths, x, y));
	}
	return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
	auto& state = *static_cast<WindowState*>(data);
	if (!state.drag.active) return;
	g_signal_stop_emission_by_name(widget, "drag-leave");
	// The toolkit sends a leave right before every drop: report it only when
	// no drop follows.
	if (state.drag.leave_source) return;
	state.drag.leave_source = g_idle_add(
	    [](gpointer p) -> gboolean {
		    auto& state = *static_cast<WindowState*>(p);
		    // Cleared first, or reset() below would try to remove the source that is running now.
		    state.drag.leave_source = 0;
		    // A drop still waiting for its data ends this callback silently; a drop that had its
		    // paths already removed the source through reset().
		    if (!state.drag.dropping) {
			    emit_to_page(state, kDragDropEvent, drag_drop_payload("leave", {}, 0, 0));
			    reset(state.drag);
		    }
		    return G_SOURCE_REMOVE;
	    },
	    &state);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
	auto& state = *static_cast<WindowState*>(data);
	auto& drag = state.drag;
	if (!drag.active && !is_file_drag(widget, context)) return FALSE;
	drag.active = true;
	drag.dropping = true;
	if (drag.have_paths) {
		// Copied because reset() empties drag.paths before deliver_drop reads them.
		auto paths = drag.paths;
		gtk_drag_finish(context, TRUE, FALSE, time);
		reset(drag);
		deliver_drop(state, paths, x, y);
	} else {
		// The drop point is kept on the drag context, where on_drag_data_received picks it up in
		// place of its own x and y.
		g_object_set_data(G_OBJECT(context), "murvanto-drop-x", GINT_TO_POINTER(x));
		g_object_set_data(G_OBJECT(context), "murvanto-drop-y", GINT_TO_POINTER(y));
		gtk_drag_get_data(widget, context, uri_list_atom(), time);
	}
	return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer user) {
	auto& state = *static_cast<WindowState*>(user);
	auto& drag = state.drag;
	if (!drag.active) return;
	g_signal_stop_emission_by_name(widget, "drag-data-received");
	std::vector<std::string> paths;
	// A negative length means the transfer failed. The paths then stay empty, and a drop is
	// finished as unsuccessful with "leave" sent in place of "drop".
	if (data && gtk_selection_data_get_length(data) >= 0) {
		const guchar* bytes = gtk_selection_data_get_data(data);
		int length = gtk_selection_data_get_length(data);
		paths = paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
	}
	if (drag.dropping) {
		x = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), "murvanto-drop-x"));
		y = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(context), "murvanto-drop-y"));
		gtk_drag_finish(context, !paths.empty(), FALSE, time);
		reset(drag);
		if (!paths.empty()) {
			emit_to_page(state, kDragDropEvent, drag_drop_payload("drop", paths, x, y));
		} else {
			emit_to_page(state, kDragDropEvent, drag_drop_payload("leave", {}, 0, 0));
		}
		return;
	}
	drag.have_paths = true;
	drag.paths = std::move(paths);
	emit_to_page(state, kDragDropEvent, drag_drop_payload("enter", drag.paths, x, y));
}

} // namespace

void deliver_drop(WindowState& state, const std::vector<std::string>& paths, double x, double y) {
	if (paths.empty()) return;
	emit_to_page(state, kDragDropEvent, drag_drop_payload("drop", paths, x, y));
}

void install_file_drops(WindowState& state) {
	GtkWidget* view = GTK_WIDGET(state.view);
	g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &state);
	g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &state);
	g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &state);
	g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &state);
}

} // namespace murvanto::shell
