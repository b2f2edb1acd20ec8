#pragma once
// The desktop's file manager over the session bus
// (org.freedesktop.FileManager1), the one way to show a file selected in its
// folder that file managers share.
#include <string>

namespace murvanto::app::desktop {

enum class ShowOutcome {
	Shown,         // a file manager showed the item
	Refused,       // a file manager answered with a failure
	NoFileManager, // no session bus, or nobody on it answers for file managers
};

// Asks the file manager to show the item at `uri` (a file: URI) selected.
ShowOutcome show_item(const std::string& uri);

} // namespace murvanto::app::desktop
