/*
 * Reads zip members through minizip, inflating in 64 KiB pieces that go to a caller's sink. open
 * keeps the handle and the cap in the object, read finds a member, inflates it and counts its
 * bytes, and read_all is read with a sink that appends to a string. The handle has one current
 * member, which contains and read both move, so a sink must not call back into the same archive.
 */
#include "data/sources/xlsx/zip_archive.hpp"

#include "data/sources/xlsx/errors.hpp"

#include <minizip/unzip.h>

#include <array>

namespace murvanto::data::xlsx {
namespace {

constexpr const char* kDamaged = "the workbook's archive is damaged";


} // namespace

Result<std::unique_ptr<ZipArchive>> ZipArchive::open(const std::string& path, std::uint64_t member_cap) {
	unzFile handle = unzOpen64(path.c_str());
	if (handle == nullptr) return spreadsheet("the file is not an XLSX workbook or its archive is damaged");
	// The constructor is private, so make_unique cannot reach it. Once the handle is stored, the
	// destructor closes it.
	std::unique_ptr<ZipArchive> archive(new ZipArchive());
	archive->handle_ = handle;
	archive->member_cap_ = member_cap;
	return archive;
}

ZipArchive::~ZipArchive() {
	if (handle_ != nullptr) unzClose(static_cast<unzFile>(handle_));
}

bool ZipArchive::contains(std::string_view name) {
	// Part names in a package compare without regard to ASCII case.
	return unzLocateFile(static_cast<unzFile>(handle_), std::string(name).c_str(), 2) == UNZ_OK;
}

Status ZipArchive::read(std::string_view name, const std::function<bool(std::string_view)>& sink) {
	auto* zip = static_cast<unzFile>(handle_);
	const std::string member(name);
	if (unzLocateFile(zip, member.c_str(), 2) != UNZ_OK) return spreadsheet("the workbook has no part " + member);
	unz_file_info64 info{};
	if (unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return spreadsheet(kDamaged);
	if ((info.flag & 1U) != 0) return spreadsheet("the workbook is encrypted");
	// The declared size may lie; the count below is what holds the cap.
	if (info.uncompressed_size > member_cap_) {
		return spreadsheet("the part " + member + " inflates past the size this reader accepts");
	}
	if (unzOpenCurrentFile(zip) != UNZ_OK) return spreadsheet(kDamaged);
	std::array<char, 1 << 16> buffer{};
	std::uint64_t total = 0;
	Status outcome;
	while (true) {
		const int got = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
		if (got < 0) {
			outcome = spreadsheet(kDamaged);
			break;
		}
		if (got == 0) break;
		total += static_cast<std::uint64_t>(got);
		// A member of exactly member_cap_ bytes passes. The check comes before the sink, which
		// therefore gets no byte past the cap.
		if (total > member_cap_) {
			outcome = spreadsheet("the part " + member + " inflates past the size this reader accepts");
			break;
		}
		if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
			outcome = spreadsheet("stopped");
			break;
		}
	}
	// minizip compares the CRC at close, and only when the member was read to its end, so a
	// mismatch shows up after the sink has had the bytes. An earlier failure keeps its own
	// message.
	const int closed = unzCloseCurrentFile(zip);
	if (outcome && closed == UNZ_CRCERROR) return spreadsheet(kDamaged);
	return outcome;
}

Result<std::string> ZipArchive::read_all(std::string_view name) {
	std::string out;
	MV_RETURN_IF_ERROR(read(name, [&](std::string_view piece) {
		out.append(piece);
		return true;
	}));
	return out;
}

} // namespace murvanto::data::xlsx
