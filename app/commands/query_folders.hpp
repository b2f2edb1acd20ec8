#pragma once
// The result folders of query datasets ("query-results/<time>-<sequence>").
// A running query holds its folder (a lock on it) from before its "scratch"
// folder of source copies exists until the folder is finished or removed;
// a folder that still holds "scratch" and that no query holds was left by a
// program killed midway, and is removed, copies and all, at start-up and
// before every query.
#include <cstddef>
#include <filesystem>

#include "common/error.hpp"

namespace murvanto::app::query_folders {

class HeldFolder {
public:
	// Creates `path` (which must not exist yet) and holds it.
	static Result<HeldFolder> create(const std::filesystem::path& path);
	HeldFolder(HeldFolder&& other) noexcept;
	HeldFolder& operator=(HeldFolder&&) = delete;
	HeldFolder(const HeldFolder&) = delete;
	HeldFolder& operator=(const HeldFolder&) = delete;
	// Removes the folder with everything in it, unless kept.
	~HeldFolder();

	const std::filesystem::path& path() const { return path_; }
	// The finished folder stays; its scratch folder goes.
	void keep();

private:
	HeldFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

	std::filesystem::path path_;
	int lock_fd_ = -1;
	bool keep_ = false;
};

// Removes the folders in `results` that a killed query left (see above);
// answers how many went.
std::size_t remove_leftovers(const std::filesystem::path& results);

} // namespace murvanto::app::query_folders
