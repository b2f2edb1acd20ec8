/*
 * Opens files that have no name in any folder, and keeps for each thread the folder such files
 * should go to. ScratchFolder objects nest: each remembers the one before it and puts it back when
 * destroyed, so they must end in reverse order, on the thread that made them.
 */
#include "data/sources/csv/scratch_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "data/sources/csv/file_bytes.hpp"

namespace murvanto::data::csv {
namespace {

thread_local const ScratchFolder* current_folder = nullptr;
thread_local const std::filesystem::path* current_path = nullptr;

} // namespace

Result<int> scratch_file(const std::filesystem::path& folder) {
	std::error_code ignored;
	// A failure here shows up as the error of the opens below.
	std::filesystem::create_directories(folder, ignored);
	int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
	if (fd >= 0) return fd;
	// File systems without O_TMPFILE: a named file, unlinked at once.
	std::string name = (folder / "csv-copy-XXXXXX").native();
	// Fills in the X's within `name` itself, which the unlink then uses.
	fd = ::mkostemp(name.data(), O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	::unlink(name.c_str());
	return fd;
}

ScratchCopy::~ScratchCopy() {
	if (fd_ < 0) return;
	// A later file may be given its inode.
	forget_file_bytes(fd_);
	::close(fd_);
}

std::string ScratchCopy::engine_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::filesystem::path scratch_folder() {
	// Points into the innermost living ScratchFolder, hence the copy.
	if (current_path) return *current_path;
	std::error_code ignored;
	const std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
	return temporary.empty() ? std::filesystem::path("/tmp") : temporary;
}

ScratchFolder::ScratchFolder(std::filesystem::path folder) : folder_(std::move(folder)), outer_(current_folder) {
	current_folder = this;
	current_path = &folder_;
}

ScratchFolder::~ScratchFolder() {
	current_folder = outer_;
	current_path = outer_ ? &outer_->folder_ : nullptr;
}

} // namespace murvanto::data::csv
