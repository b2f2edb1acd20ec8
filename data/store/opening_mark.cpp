#include "data/store/opening_mark.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/crash_points.hpp"

namespace murvanto::data {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMarkSuffix = ".opening";
constexpr std::string_view kDatabaseSuffix = ".duckdb";
// Each round of `take` follows a mark that went away meanwhile (its opening
// finished, or a start-up removed it): only openings and start-ups racing
// each other without end reach the bound.
constexpr int kRounds = 1000;

fs::path mark_of(const fs::path& database) { return fs::path(database.native() + std::string(kMarkSuffix)); }

// "ds_x.duckdb" spills into "ds_x.spill".
fs::path spill_folder_of(const fs::path& database) {
	return database.parent_path() / (database.stem().native() + ".spill");
}

int open_mark(const fs::path& path, int flags) {
	return ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int lock(int fd, int how) {
	int locked = 0;
	do {
		locked = ::flock(fd, how);
	} while (locked != 0 && errno == EINTR);
	return locked;
}

// Whether `path` still names the file open as `fd`: a mark removed while
// its lock was waited for is no one's mark any more.
bool still_named(int fd, const fs::path& path) {
	struct stat open_file {};
	struct stat named {};
	if (::fstat(fd, &open_file) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
	return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

// The database of a killed opening, its log and its spill folder.
Status remove_half_made(const fs::path& database) {
	MV_RETURN_IF_ERROR(remove_cache_database(database));
	std::error_code error;
	fs::remove_all(spill_folder_of(database), error);
	if (error) return fail(Error::from_errno(error.value()));
	return {};
}

// "ds_<digits>.duckdb.opening": the marks openings make.
bool is_mark_name(std::string_view name) {
	if (!name.starts_with("ds_") || !name.ends_with(kMarkSuffix)) return false;
	name.remove_suffix(kMarkSuffix.size());
	return name.size() > kDatabaseSuffix.size() + 3 && name.ends_with(kDatabaseSuffix);
}

} // namespace

Status remove_cache_database(const fs::path& database) {
	Status removed;
	for (const char* suffix : {"", ".wal"}) {
		const std::string file = database.native() + suffix;
		if (::unlink(file.c_str()) != 0 && errno != ENOENT && removed) removed = fail(Error::from_errno(errno));
	}
	return removed;
}

Result<OpeningMark> OpeningMark::take(const fs::path& database) {
	const fs::path path = mark_of(database);
	for (int round = 0; round < kRounds; ++round) {
		int fd = open_mark(path, 0);
		if (fd >= 0) {
			// Another opening's mark: once it lets go, the mark is gone (the
			// database complete) or still there (that opening was killed).
			if (lock(fd, LOCK_EX) != 0) {
				const int error = errno;
				::close(fd);
				return fail(Error::from_errno(error));
			}
			if (!still_named(fd, path)) {
				::close(fd);
				continue;
			}
			if (auto removed = remove_half_made(database); !removed) {
				::close(fd);
				return fail(std::move(removed).error());
			}
			return OpeningMark(path, fd);
		}
		if (errno != ENOENT) return fail(Error::from_errno(errno));
		struct stat st {};
		if (::lstat(database.c_str(), &st) == 0) return OpeningMark();
		if (errno != ENOENT) return fail(Error::from_errno(errno));
		fd = open_mark(path, O_CREAT | O_EXCL);
		if (fd < 0) {
			if (errno == EEXIST) continue;
			return fail(Error::from_errno(errno));
		}
		// A start-up's sweep may hold the new mark a moment, and remove it.
		if (lock(fd, LOCK_EX) != 0 || !still_named(fd, path)) {
			::close(fd);
			continue;
		}
		crash_point("opening mark made");
		return OpeningMark(path, fd);
	}
	return fail(Error::from_errno(EBUSY));
}

OpeningMark::OpeningMark(OpeningMark&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OpeningMark& OpeningMark::operator=(OpeningMark&& other) noexcept {
	if (this != &other) {
		let_go();
		path_ = std::move(other.path_);
		fd_ = std::exchange(other.fd_, -1);
	}
	return *this;
}

OpeningMark::~OpeningMark() { let_go(); }

void OpeningMark::let_go() {
	if (fd_ >= 0) ::close(fd_);
	fd_ = -1;
}

Status OpeningMark::remove() {
	if (fd_ < 0) return {};
	// Removed while still held, so no one else takes it for a killed one's.
	if (::unlink(path_.c_str()) != 0 && errno != ENOENT) return fail(Error::from_errno(errno));
	let_go();
	return {};
}

std::size_t remove_unfinished_datasets(const fs::path& storage) {
	std::error_code error;
	fs::directory_iterator entries(storage, error);
	if (error) return 0;
	std::vector<fs::path> marks;
	for (const auto& entry : entries) {
		if (is_mark_name(entry.path().filename().native())) marks.push_back(entry.path());
	}
	std::size_t removed = 0;
	for (const fs::path& path : marks) {
		const int fd = open_mark(path, 0);
		if (fd < 0) continue;
		// A mark an opening holds, in this process or another, stays.
		if (lock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(fd, path)) {
			const std::string name = path.native();
			const fs::path database(name.substr(0, name.size() - kMarkSuffix.size()));
			// The mark goes last: a database that would not go is tried again
			// at the next start.
			if (remove_half_made(database) && ::unlink(path.c_str()) == 0) ++removed;
		}
		::close(fd);
	}
	return removed;
}

} // namespace murvanto::data
