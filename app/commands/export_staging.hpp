#pragma once
// The staging folders of exports: one in the application storage per export,
// and one beside the destination when the storage lies on another volume. A
// running export holds its folders (a lock on the folder, and a place in this
// process's list), so that the leftovers of exports that were killed midway
// can be told apart and removed, here at start-up and before every export.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::app::file_export {

// The names are the prefix and six letters or digits.
inline constexpr std::string_view kStoragePrefix = "export-";
inline constexpr std::string_view kVolumePrefix = ".murvanto-export-";

// A fresh owner-only staging folder in `parent`, held until destruction,
// which removes it with everything in it.
class StagingFolder {
public:
	static Result<StagingFolder> create(const std::filesystem::path& parent, std::string_view prefix);
	StagingFolder(StagingFolder&& other) noexcept;
	StagingFolder& operator=(StagingFolder&&) = delete;
	StagingFolder(const StagingFolder&) = delete;
	StagingFolder& operator=(const StagingFolder&) = delete;
	~StagingFolder();

	const std::filesystem::path& path() const { return path_; }

private:
	StagingFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}

	std::filesystem::path path_;
	int lock_fd_ = -1;
};

// Whether `name` is a staging folder name of `prefix`.
bool is_staging_name(std::string_view name, std::string_view prefix);

// Removes the staging folders of `prefix` in `folder` that no export holds
// (of this process, or of another one that locked its folder); answers how
// many went. Entries that are not folders, or not ours by name, stay.
std::size_t remove_leftovers(const std::filesystem::path& folder, std::string_view prefix);

} // namespace murvanto::app::file_export
