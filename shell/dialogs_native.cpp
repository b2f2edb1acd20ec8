// The desktop's own file chooser (a portal where one runs), shown without a
// nested main loop: the answer comes from its response signal.
#include <cctype>
#include <filesystem>

#include "shell/window_state.hpp"

namespace murvanto::shell {
namespace {

// "csv" → "*.[cC][sS][vV]", so a filter matches whatever case the name uses.
std::string any_case_pattern(const std::string& extension) {
	// Letters become a two-case set and other characters stay as they are: "tar.gz" gives
	// "*.[tT][aA][rR].[gG][zZ]".
	std::string pattern = "*.";
	for (char c : extension) {
		if (std::isalpha(static_cast<unsigned char>(c))) {
			pattern += '[';
			pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
			pattern += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
			pattern += ']';
		} else if (c == '*' || c == '?' || c == '[' || c == ']') {
			// These have a meaning of their own in a pattern. "?" matches one character of any
			// kind, so the intended name still matches, though others may too.
			pattern += '?';
		} else {
			pattern += c;
		}
	}
	return pattern;
}

// Each show() creates its own chooser and its own Pending, so requests share nothing but the
// parent window.
class NativeDialogs final : public Dialogs {
public:
	explicit NativeDialogs(GtkWindow* parent) : parent_(parent) {}

	void show(const DialogRequest& request, std::function<void(Json)> done) override {
		bool open = request.kind == DialogRequest::Kind::Open;
		// `directory` counts only when opening; a save request always gets the save chooser.
		GtkFileChooserAction action = !open ? GTK_FILE_CHOOSER_ACTION_SAVE
		                              : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
		                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
		GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
		    request.title.empty() ? nullptr : request.title.c_str(), parent_, action, nullptr, nullptr);
		GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
		gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
		// The answer is made of file paths, so only files that have a local one may be chosen.
		gtk_file_chooser_set_local_only(chooser, TRUE);
		if (open) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
		else gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);

		// An existing directory becomes the starting folder. For saving, "/data/out.csv" opens
		// "/data" with "out.csv" filled in, whether or not the file exists. For opening, an
		// existing file is preselected, and a missing one leaves only its parent as the folder.
		// The error_code overloads make an unreadable path count as absent instead of throwing.
		if (!request.default_path.empty()) {
			std::filesystem::path path(request.default_path);
			std::error_code ec;
			if (std::filesystem::is_directory(path, ec)) {
				gtk_file_chooser_set_current_folder(chooser, path.c_str());
			} else if (!open) {
				if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
				gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
			} else if (std::filesystem::exists(path, ec)) {
				gtk_file_chooser_set_filename(chooser, path.c_str());
			} else if (path.has_parent_path()) {
				gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
			}
		}
		for (const auto& filter : request.filters) {
			GtkFileFilter* file_filter = gtk_file_filter_new();
			gtk_file_filter_set_name(file_filter, filter.name.c_str());
			for (const auto& extension : filter.extensions) {
				// "*" has to skip the conversion, which would turn it into "*.?" and match only
				// names ending in a dot and one character. The temporary string lives until the
				// call returns, and GTK keeps its own copy.
				gtk_file_filter_add_pattern(file_filter, extension == "*" ? "*" : any_case_pattern(extension).c_str());
			}
			gtk_file_chooser_add_filter(chooser, file_filter); // takes the filter
		}

		// The request is copied because show() returns before the user answers. The signal
		// connection owns this object and deletes it through the destroy callback when the handler
		// goes away.
		auto* pending = new Pending{request, std::move(done)};
		g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), pending,
		                      [](gpointer p, GClosure*) { delete static_cast<Pending*>(p); }, GConnectFlags(0));
		gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
	}

private:
	struct Pending {
		DialogRequest request;
		std::function<void(Json)> done;
	};

	// Any response but accept leaves `chosen` empty, so the page gets null. The same happens when
	// every chosen name was dropped for not being UTF-8.
	static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
		auto* pending = static_cast<Pending*>(data);
		std::vector<std::string> chosen;
		if (response == GTK_RESPONSE_ACCEPT) {
			// Both the list and the names in it belong to the caller, so each name is freed in the
			// loop, kept or not, and the list after it.
			GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
			for (GSList* it = files; it; it = it->next) {
				auto* name = static_cast<gchar*>(it->data);
				// Paths travel as text; a name that is not UTF-8 would arrive altered.
				if (g_utf8_validate(name, -1, nullptr)) chosen.emplace_back(name);
				g_free(name);
			}
			g_slist_free(files);
		}
		// The callback and the answer are taken out of `pending` before the unref, after which it
		// must not be touched. `done` runs last, so it may open another dialog.
		auto done = std::move(pending->done);
		auto answer = dialog_answer(pending->request, chosen);
		g_object_unref(dialog); // frees `pending` with the handler
		if (done) done(std::move(answer));
	}

	// Not owned: no reference is taken here, so the window must outlive any call to show().
	GtkWindow* parent_;
};

} // namespace

std::unique_ptr<Dialogs> make_native_dialogs(GtkWindow* parent) { return std::make_unique<NativeDialogs>(parent); }

} // namespace murvanto::shell
