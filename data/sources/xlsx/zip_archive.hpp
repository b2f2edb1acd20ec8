#pragma once
// Read-only access to the members of a zip archive, with a cap on how many
// bytes any one member may inflate to: a small archive that would expand
// without bound (a zip bomb) is refused instead of filling memory or disk.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::data::xlsx {

class ZipArchive {
public:
	// `member_cap` bounds the inflated size of each member.
	static Result<std::unique_ptr<ZipArchive>> open(const std::string& path, std::uint64_t member_cap);
	~ZipArchive();
	ZipArchive(const ZipArchive&) = delete;
	ZipArchive& operator=(const ZipArchive&) = delete;

	bool contains(std::string_view name);
	// Hands the member's inflated bytes to `sink` piece by piece; a false
	// answer from the sink stops the read (the sink keeps its own reason).
	Status read(std::string_view name, const std::function<bool(std::string_view)>& sink);
	// The whole member in memory, for the small parts of a package.
	Result<std::string> read_all(std::string_view name);

private:
	ZipArchive() = default;
	void* handle_ = nullptr;
	std::uint64_t member_cap_ = 0;
};

} // namespace murvanto::data::xlsx
