#pragma once
// Unlinked files for the copies of a CSV the reads take instead of the file
// (as UTF-8, with even line ends, with comment lines blanked). They are
// written where the dataset's own files go, so that a copy takes its room
// from the disk the dataset's database is on, a full disk is said as that
// folder's, and nothing is left behind if the program stops.
#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace murvanto::data::csv {

// An unlinked file open for reading and writing in `folder` (made when
// missing).
Result<int> scratch_file(const std::filesystem::path& folder);

// A copy held by an open descriptor of an unlinked file: it goes when this
// object does, however the import ends.
class ScratchCopy {
public:
	explicit ScratchCopy(int fd) : fd_(fd) {}
	ScratchCopy(const ScratchCopy&) = delete;
	ScratchCopy& operator=(const ScratchCopy&) = delete;
	~ScratchCopy();
	// The name the engine reads it by: "/proc/self/fd/N".
	std::string engine_path() const;

private:
	int fd_;
};

// The folder of this thread's import (a ScratchFolder), else the system's
// temporary folder.
std::filesystem::path scratch_folder();

// While it lives, names the folder of this thread's copies.
class ScratchFolder {
public:
	explicit ScratchFolder(std::filesystem::path folder);
	ScratchFolder(const ScratchFolder&) = delete;
	ScratchFolder& operator=(const ScratchFolder&) = delete;
	~ScratchFolder();

private:
	std::filesystem::path folder_;
	const ScratchFolder* outer_;
};

} // namespace murvanto::data::csv
