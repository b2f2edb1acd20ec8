/*
 * Turns a failed write in the data folder into one of two plain sentences, recognising the failure
 * by the text of its message alone. Lack of space is settled first; a refused write is reworded
 * only once one of the folders proves unwritable on disk.
 */
#include "app/commands/data_folder_errors.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace murvanto::app::data_folder {
namespace {

// The closing parenthesis keeps "(os error 1)" from matching inside "(os error 13)". The second
// search finds the system's wording when the number is absent.
bool mentions(const std::string& text, int err) {
	return text.find("(os error " + std::to_string(err) + ")") != std::string::npos ||
	       text.find(os_error_text(err).substr(0, os_error_text(err).find(" (os error"))) != std::string::npos;
}

// A folder not made yet is as writable as the nearest one above it that
// exists, where it would be made.
bool writable(std::filesystem::path folder) {
	std::error_code ec;
	while (!std::filesystem::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
	return ::access(folder.c_str(), W_OK) == 0;
}

} // namespace

Error in_plain_words(Error error, std::string_view no_room, const std::vector<std::filesystem::path>& folders) {
	const std::string& text = error.message;
	if (mentions(text, ENOSPC) || mentions(text, EDQUOT) || text.find("space left on device") != std::string::npos) {
		return Error::msg(std::string(no_room));
	}
	const bool refused = mentions(text, EACCES) || mentions(text, EPERM) || mentions(text, EROFS) ||
	                     text.find("Permission denied") != std::string::npos ||
	                     text.find("Read-only file system") != std::string::npos ||
	                     text.find("Operation not permitted") != std::string::npos;
	if (!refused) return error;
	for (const auto& folder : folders) {
		if (!writable(folder)) return Error::msg(std::string(kNotWritable));
	}
	// All the folders can be written, so the refusal is not put down to them and keeps its own
	// text.
	return error;
}

} // namespace murvanto::app::data_folder
