#pragma once
// Files written whole or not at all: a temporary file beside the destination,
// flushed to disk, then moved onto (or, where overwriting is forbidden,
// published under) the final name. The temporary file never outlives a failure.
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace murvanto {

class TempFile {
public:
	// Creates ".tmp" + six random letters and digits in `dir` (the current
	// directory when empty), owner-only permissions.
	static Result<TempFile> create_in(const std::filesystem::path& dir) { return create_in(dir, 0600); }
	// The same with `mode` less the process's umask: 0666 gives a file the
	// permissions any new file of the user gets (exports).
	static Result<TempFile> create_in(const std::filesystem::path& dir, unsigned mode);

	TempFile(TempFile&& other) noexcept;
	TempFile& operator=(TempFile&& other) noexcept;
	TempFile(const TempFile&) = delete;
	TempFile& operator=(const TempFile&) = delete;
	~TempFile();

	const std::filesystem::path& path() const { return path_; }
	int fd() const { return fd_; }

	Status write_all(std::string_view bytes);
	// Flushes the data to the device (fsync; the full-sync control of other systems).
	Status sync();
	// Closes the descriptor and renames onto `dest`, replacing what is there;
	// the folder is synced after the rename, so the new name survives a crash.
	Status persist_replace(const std::filesystem::path& dest);
	// Closes the descriptor and publishes under `dest` only if no file has that
	// name, then syncs the folder; fails with "File exists (os error 17)" otherwise.
	Status persist_no_replace(const std::filesystem::path& dest);
	// Closes the descriptor without publishing; the file stays until destruction.
	void close();

private:
	TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
	void discard();

	std::filesystem::path path_;
	int fd_ = -1;
	bool persisted_ = false;
};

// Writes `bytes` to `dest` through a synced temporary file, replacing `dest`.
Status write_file_atomic(const std::filesystem::path& dest, std::string_view bytes);
// The same, but never replaces an existing file.
Status write_file_atomic_no_replace(const std::filesystem::path& dest, std::string_view bytes);
// Writes `bytes` to the fixed temporary name `tmp` and renames it onto `dest`,
// without a sync (for small state files that may be lost but never torn).
// Whatever holds the temporary name beforehand (a leftover, a link) is
// unlinked and the file created anew: a link is never followed and no other
// file is ever truncated.
Status write_file_via(const std::filesystem::path& tmp, const std::filesystem::path& dest, std::string_view bytes);

// Flushes the entries of `dir` (a rename or link in it) to the device.
Status sync_directory(const std::filesystem::path& dir);

// Moves `from` to `to` only if `to` does not exist (renameat2 RENAME_NOREPLACE,
// else link-then-unlink on file systems that lack it).
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace murvanto
