#include "app/commands/query_folders.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/commands/workspace_commands.hpp"

namespace fs = std::filesystem;

namespace murvanto::app::query_folders {
namespace {

int open_folder(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// The copies of the user's data first: should the folder itself refuse to
// go (a folder made read-only meanwhile), they are gone all the same.
void remove_folder(const fs::path& path) {
	std::error_code ignored;
	fs::remove_all(path / workspace_commands::kScratchFolder, ignored);
	fs::remove_all(path, ignored);
}

// "<digits>-<digits>", the names create_result gives.
bool is_result_name(const std::string& name) {
	const auto dash = name.find('-');
	if (dash == std::string::npos || dash == 0 || dash + 1 == name.size()) return false;
	for (std::size_t i = 0; i < name.size(); ++i) {
		if (i != dash && (name[i] < '0' || name[i] > '9')) return false;
	}
	return true;
}

} // namespace

Result<HeldFolder> HeldFolder::create(const fs::path& path) {
	if (::mkdir(path.c_str(), 0777) != 0) return fail(Error::from_errno(errno));
	const int fd = open_folder(path);
	if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
		const int err = errno;
		if (fd >= 0) ::close(fd);
		remove_folder(path);
		return fail(Error::from_errno(err));
	}
	return HeldFolder(path, fd);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_), keep_(other.keep_) {
	other.lock_fd_ = -1;
	other.path_.clear();
}

HeldFolder::~HeldFolder() {
	if (path_.empty()) return;
	if (keep_) {
		std::error_code ignored;
		fs::remove_all(path_ / workspace_commands::kScratchFolder, ignored);
	} else {
		remove_folder(path_);
	}
	// Let go only once the folder is as it will stay.
	if (lock_fd_ >= 0) ::close(lock_fd_);
}

void HeldFolder::keep() { keep_ = true; }

std::size_t remove_leftovers(const fs::path& results) {
	std::error_code error;
	fs::directory_iterator entries(results, error);
	if (error) return 0;
	std::vector<fs::path> unfinished;
	for (const auto& entry : entries) {
		const fs::path path = entry.path();
		if (!is_result_name(path.filename().native())) continue;
		struct stat st {};
		if (::lstat((path / workspace_commands::kScratchFolder).c_str(), &st) != 0) continue;
		unfinished.push_back(path);
	}
	std::size_t removed = 0;
	for (const auto& path : unfinished) {
		const int fd = open_folder(path);
		if (fd < 0) continue;
		// A folder that a running query holds, in this process or another, stays.
		if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
			remove_folder(path);
			if (::access(path.c_str(), F_OK) != 0) ++removed;
		}
		::close(fd);
	}
	return removed;
}

} // namespace murvanto::app::query_folders
