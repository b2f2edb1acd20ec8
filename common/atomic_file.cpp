#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace murvanto {
namespace {

std::string random_suffix() {
	static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
	thread_local std::mt19937_64 rng(std::random_device{}());
	std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
	std::string out;
	for (int i = 0; i < 6; ++i) out.push_back(kAlphabet[pick(rng)]);
	return out;
}

} // namespace

Result<TempFile> TempFile::create_in(const std::filesystem::path& dir, unsigned mode) {
	std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : dir;
	// A clash with an existing name is retried with another suffix.
	for (int attempt = 0; attempt < 64; ++attempt) {
		auto candidate = base / (".tmp" + random_suffix());
		int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
		                static_cast<mode_t>(mode));
		if (fd >= 0) return TempFile(candidate, fd);
		if (errno != EEXIST) return fail(Error::from_errno(errno));
	}
	return fail(Error::from_errno(EEXIST));
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), persisted_(other.persisted_) {
	other.fd_ = -1;
	other.persisted_ = true;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
	if (this != &other) {
		discard();
		path_ = std::move(other.path_);
		fd_ = other.fd_;
		persisted_ = other.persisted_;
		other.fd_ = -1;
		other.persisted_ = true;
	}
	return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::close() {
	if (fd_ >= 0) {
		::close(fd_);
		fd_ = -1;
	}
}

void TempFile::discard() {
	close();
	if (!persisted_ && !path_.empty()) ::unlink(path_.c_str());
	persisted_ = true;
}

Status TempFile::write_all(std::string_view bytes) {
	const char* data = bytes.data();
	size_t left = bytes.size();
	while (left > 0) {
		ssize_t written = ::write(fd_, data, left);
		if (written < 0) {
			if (errno == EINTR) continue;
			return fail(Error::from_errno(errno));
		}
		data += written;
		left -= static_cast<size_t>(written);
	}
	return {};
}

Status TempFile::sync() {
	if (::fsync(fd_) != 0) return fail(Error::from_errno(errno));
	return {};
}

Status TempFile::persist_replace(const std::filesystem::path& dest) {
	close();
	if (::rename(path_.c_str(), dest.c_str()) != 0) {
		int err = errno;
		discard();
		return fail(Error::from_errno(err));
	}
	persisted_ = true;
	// The file is published whatever the folder's sync answers: a failure
	// there is not reported as a failed write.
	(void)sync_directory(dest.parent_path());
	return {};
}

Status TempFile::persist_no_replace(const std::filesystem::path& dest) {
	close();
	auto moved = rename_no_replace(path_, dest);
	if (!moved) {
		discard();
		return moved;
	}
	persisted_ = true;
	// The file is published whatever the folder's sync answers: a failure
	// there is not reported as a failed write.
	(void)sync_directory(dest.parent_path());
	return {};
}

Status sync_directory(const std::filesystem::path& dir) {
	const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) return fail(Error::from_errno(errno));
	const bool synced = ::fsync(fd) == 0;
	const int err = errno;
	::close(fd);
	// Some file systems cannot sync a folder; the rename itself stands.
	if (!synced && err != EINVAL && err != EROFS) return fail(Error::from_errno(err));
	return {};
}

Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
	if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
	int err = errno;
	if (err != EINVAL && err != ENOSYS) return fail(Error::from_errno(err));
	// The file system cannot rename without replacing: a hard link fails when
	// the name is taken, which gives the same guarantee.
	if (::link(from.c_str(), to.c_str()) != 0) return fail(Error::from_errno(errno));
	::unlink(from.c_str());
	return {};
}

namespace {

Status write_synced(const std::filesystem::path& dest, std::string_view bytes, bool replace) {
	MV_ASSIGN_OR_RETURN(TempFile temp, TempFile::create_in(dest.parent_path()));
	MV_RETURN_IF_ERROR(temp.write_all(bytes));
	MV_RETURN_IF_ERROR(temp.sync());
	return replace ? temp.persist_replace(dest) : temp.persist_no_replace(dest);
}

} // namespace

Status write_file_atomic(const std::filesystem::path& dest, std::string_view bytes) {
	return write_synced(dest, bytes, true);
}

Status write_file_atomic_no_replace(const std::filesystem::path& dest, std::string_view bytes) {
	return write_synced(dest, bytes, false);
}

Status write_file_via(const std::filesystem::path& tmp, const std::filesystem::path& dest, std::string_view bytes) {
	// Created, never opened: O_EXCL refuses a link (dangling or not) and any
	// other entry under the name, which is unlinked (the entry, not what a
	// link points at) before the one retry.
	constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
	int fd = ::open(tmp.c_str(), kFlags, 0644);
	if (fd < 0 && errno == EEXIST) {
		if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
		fd = ::open(tmp.c_str(), kFlags, 0644);
	}
	if (fd < 0) return fail(Error::from_errno(errno));
	const char* data = bytes.data();
	size_t left = bytes.size();
	while (left > 0) {
		ssize_t written = ::write(fd, data, left);
		if (written < 0) {
			if (errno == EINTR) continue;
			int err = errno;
			::close(fd);
			::unlink(tmp.c_str());
			return fail(Error::from_errno(err));
		}
		data += written;
		left -= static_cast<size_t>(written);
	}
	::close(fd);
	if (::rename(tmp.c_str(), dest.c_str()) != 0) {
		int err = errno;
		::unlink(tmp.c_str());
		return fail(Error::from_errno(err));
	}
	return {};
}

} // namespace murvanto
