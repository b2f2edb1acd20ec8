/*
 * Opens a local path as a regular file and keeps its descriptor in a move-only owner that closes
 * it. The checks run on the open descriptor, not on the path, so the file checked is the file read
 * later.
 */
#include "data/sources/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace murvanto::data {

Status check_path_text(std::string_view path) {
	if (path.find('\0') != std::string_view::npos) {
		return fail(Error::io("file name contained an unexpected NUL byte"));
	}
	return {};
}

Result<SourceFile> SourceFile::open(const std::filesystem::path& path) {
	MV_RETURN_IF_ERROR(check_path_text(path.native()));
	// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) return fail(Error::from_errno(errno));
	// `file` owns the descriptor from here on, so each early return below closes it.
	SourceFile file(fd);
	struct stat st {};
	if (::fstat(fd, &st) != 0) return fail(Error::from_errno(errno));
	if (S_ISDIR(st.st_mode)) return fail(Error::from_errno(EISDIR));
	if (!S_ISREG(st.st_mode)) return fail(Error::io(kNotARegularFile));
	// Only the opening needed O_NONBLOCK; the other flags are kept.
	const int flags = ::fcntl(fd, F_GETFL);
	if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(Error::from_errno(errno));
	return file;
}

SourceFile& SourceFile::operator=(SourceFile&& other) noexcept {
	if (this != &other) {
		if (fd_ >= 0) ::close(fd_);
		fd_ = other.fd_;
		other.fd_ = -1;
	}
	return *this;
}

SourceFile::~SourceFile() {
	// A moved-from object holds -1 and closes nothing.
	if (fd_ >= 0) ::close(fd_);
}

// The name works only while this object keeps the descriptor open.
std::string SourceFile::engine_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

} // namespace murvanto::data
