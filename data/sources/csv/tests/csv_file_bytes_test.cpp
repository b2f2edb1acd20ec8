// The one read of a file that answers the reader's questions about its
// bytes, against the byte-by-byte readings it replaces (which bytes the
// file holds, the kinds of its line ends, whether it is UTF-8), over seeded
// generated files that put those bytes at the edges of the read's blocks.
#include <gtest/gtest.h>

#include <random>

#include "data/sources/csv/file_bytes.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::csv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The readings one byte at a time.
unsigned kinds_by_byte(const std::string& bytes) {
	unsigned kinds = 0;
	for (std::size_t i = 0; i < bytes.size(); ++i) {
		if (bytes[i] == '\n') kinds |= i > 0 && bytes[i - 1] == '\r' ? kCrLf : kLf;
		if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) kinds |= kCr;
	}
	return kinds;
}

// Well-formed UTF-8 as the standard defines it: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool utf8_by_code_point(const std::string& bytes) {
	std::size_t i = 0;
	while (i < bytes.size()) {
		const auto c = static_cast<unsigned char>(bytes[i]);
		const int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
		if (length == 0 || i + length > bytes.size()) return false;
		char32_t point = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
		for (int k = 1; k < length; ++k) {
			const auto next = static_cast<unsigned char>(bytes[i + k]);
			if ((next >> 6) != 2) return false;
			point = (point << 6) | (next & 0x3F);
		}
		const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
		if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
		i += length;
	}
	return true;
}

TEST(CsvFileBytes, OneReadAnswersAsEveryByteReadAlone) {
	TempDir dir;
	std::mt19937 random(20261217);
	const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
	// The read's block is 4 MiB: files around it and around twice it, with
	// the telling bytes at the block's edge.
	constexpr std::size_t kBlock = 4u << 20;
	const std::string pieces[] = {"a,b", "\n", "\r\n", "\r", "\"", "'", "\\", "#", "\xC3\xA9", "\xE9", "\xE2\x82\xAC",
	                              "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xF0\x9F\x98\x80", "\xE2\x82"};
	for (int file = 0; file < 60; ++file) {
		SCOPED_TRACE("file " + std::to_string(file));
		const std::size_t size = file < 20 ? pick(300) : (file < 40 ? kBlock : 2 * kBlock) - 8 + pick(16);
		std::string bytes;
		bytes.reserve(size + 8);
		// Mostly plain rows; each telling piece now and then, more often in
		// the small files and at the block's edges.
		while (bytes.size() < size) {
			const bool edge = bytes.size() + 8 >= kBlock && bytes.size() <= kBlock + 8;
			const std::size_t odds = size < 1000 || edge ? 3 : 200000;
			bytes += pick(odds) == 0 ? pieces[1 + pick(std::size(pieces) - 1)] : std::string("x,1,2.5,word\n");
		}
		// A whole block of plain bytes wants some of the pieces: at times
		// only one of them, at the end.
		if (file % 5 == 0) bytes += pieces[1 + pick(std::size(pieces) - 1)];
		const fs::path path = dir / ("f" + std::to_string(file) + ".csv");
		write_file(path, bytes);
		const auto read = file_bytes(path.string());
		ASSERT_TRUE(read);
		for (const char c : kAskedBytes) {
			EXPECT_EQ(read->holds(c), bytes.find(c) != std::string::npos) << "byte " << static_cast<int>(c);
		}
		EXPECT_EQ(read->line_end_kinds, kinds_by_byte(bytes));
		EXPECT_EQ(read->utf8, utf8_by_code_point(bytes));
	}
}


// The read in parts at once, split anywhere: inside a character, between a
// CR and its LF, on a run of continuation bytes. Small files dense with the
// telling bytes, each read in many parts, answer as every byte read alone.
TEST(CsvFileBytes, PartsAnswerAsEveryByteReadAlone) {
	TempDir dir;
	std::mt19937 random(20261220);
	const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
	const std::string pieces[] = {"a,b", "\n", "\r\n", "\r", "\"", "'", "\\", "#", "\xC3\xA9", "\xE9", "\xE2\x82\xAC",
	                              "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF", "\xF0\x9F\x98\x80", "\xE2\x82",
	                              "\x80\x80\x80\x80", "\xBF"};
	for (int file = 0; file < 400; ++file) {
		SCOPED_TRACE("file " + std::to_string(file));
		const std::size_t size = 1 + pick(file < 300 ? 200 : 20000);
		// Files of plain UTF-8 pieces only, now and then, so that the
		// answer "UTF-8" is compared as often as its opposite.
		const std::size_t kinds = file % 2 ? std::size(pieces) : 9;
		std::string bytes;
		while (bytes.size() < size) bytes += pick(3) == 0 ? pieces[pick(kinds)] : std::string("x,1");
		const fs::path path = dir / ("f" + std::to_string(file) + ".csv");
		write_file(path, bytes);
		for (const std::size_t parts : {1, 2, 3, 5, 8, 40}) {
			SCOPED_TRACE(std::to_string(parts) + " parts");
			const auto read = file_bytes_in_parts(path.string(), parts);
			ASSERT_TRUE(read);
			for (const char c : kAskedBytes) {
				EXPECT_EQ(read->holds(c), bytes.find(c) != std::string::npos) << "byte " << static_cast<int>(c);
			}
			EXPECT_EQ(read->line_end_kinds, kinds_by_byte(bytes));
			EXPECT_EQ(read->utf8, utf8_by_code_point(bytes));
		}
	}
}

} // namespace
} // namespace murvanto::data::csv
