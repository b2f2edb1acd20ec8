/*
 * Creates uniquely named staging folders, keeps them held while in use, and sweeps away those
 * nobody holds. A hold has two parts: the path in a process-wide set, and an flock on an open
 * descriptor that other processes can see. StagingFolder takes both on creation and gives both up
 * on destruction. Creation, destruction and sweeping run under one mutex, so within the process
 * they never overlap.
 */
#include "app/commands/export_staging.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/text.hpp"

namespace murvanto::app::file_export {

namespace fs = std::filesystem;

namespace {

// The folders this process's exports hold. Creating a folder and entering it
// happen under the same lock as a sweep, so a sweep never meets a folder that
// is made but not yet held.
struct Held {
	// Guards `folders`, and is also kept locked across the file system work that must agree with
	// the set.
	std::mutex mutex;
	std::set<fs::path> folders;
};

Held& held() {
	static Held instance;
	return instance;
}

int open_folder(const fs::path& path) {
	return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

bool is_staging_name(std::string_view name, std::string_view prefix) {
	// The 6 matches the six X's that mkdtemp fills in. With "export-" (7 characters) a name must
	// have 13: "export-a1B2c3" passes, "export-old" does not.
	if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
	for (char c : name.substr(prefix.size())) {
		const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
		if (!alnum) return false;
	}
	return true;
}

Result<StagingFolder> StagingFolder::create(const fs::path& parent, std::string_view prefix) {
	std::lock_guard<std::mutex> lock(held().mutex);
	std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).native();
	if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
	fs::path path(pattern);
	// Other processes' sweeps see the folder locked while the export runs.
	const int fd = open_folder(path);
	if (fd < 0 || ::chmod(path.c_str(), 0700) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
		// Saved first, since close and remove_all may overwrite errno.
		const int error_number = errno;
		if (fd >= 0) ::close(fd);
		std::error_code ignored;
		fs::remove_all(path, ignored);
		return fail(os_error_text(error_number));
	}
	held().folders.insert(path);
	return StagingFolder(std::move(path), fd);
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(std::exchange(other.lock_fd_, -1)) {
	// A moved-from path has unspecified content; an empty one tells the destructor that there is
	// nothing to remove.
	other.path_.clear();
}

StagingFolder::~StagingFolder() {
	if (path_.empty()) return;
	std::lock_guard<std::mutex> lock(held().mutex);
	std::error_code ignored;
	fs::remove_all(path_, ignored);
	held().folders.erase(path_);
	// Closing drops the flock, so it comes last: other processes' sweeps skip the folder while it
	// is being emptied.
	if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::size_t remove_leftovers(const fs::path& folder, std::string_view prefix) {
	std::lock_guard<std::mutex> lock(held().mutex);
	std::size_t removed = 0;
	std::error_code error;
	fs::directory_iterator entries(folder, error);
	if (error) return 0;
	// Collected first, so that nothing is deleted from the directory while it is being iterated.
	std::vector<fs::path> candidates;
	for (const auto& entry : entries) {
		const fs::path path = entry.path();
		if (!is_staging_name(path.filename().native(), prefix)) continue;
		if (held().folders.contains(path)) continue;
		std::error_code status_error;
		// is_directory follows symbolic links, so a link to a folder has to be ruled out
		// separately.
		if (!entry.is_directory(status_error) || entry.is_symlink(status_error)) continue;
		candidates.push_back(path);
	}
	for (const auto& path : candidates) {
		const int fd = open_folder(path);
		if (fd < 0) continue;
		// A folder another process's export still holds stays.
		if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
			std::error_code ignored;
			// remove_all answers the largest uintmax_t on an error, so a folder removed only in
			// part is not counted.
			if (fs::remove_all(path, ignored) != static_cast<std::uintmax_t>(-1)) ++removed;
		}
		::close(fd);
	}
	return removed;
}

} // namespace murvanto::app::file_export
