// The code-page judgement as a read calls it, chunk by chunk: where the
// chunks end changes none of its counts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "data/sources/csv/code_pages.hpp"

namespace murvanto::data {
namespace {

bool same(const EightBitCounts& a, const EightBitCounts& b) {
	return a.high_bytes == b.high_bytes && a.in_long_runs == b.in_long_runs && a.utf8_sequences == b.utf8_sequences &&
	       a.undefined == b.undefined && a.windows_only == b.windows_only && a.mac_only == b.mac_only;
}

TEST(CodePages, ChunksEndingAnywhereCountAsTheWholeFile) {
	// Pieces of Windows and Mac text, quotes left open to a line's end
	// among them, put together at random.
	const std::string pieces[] = {"Hawai\x91i", "Chlo\x91 ", "\x93Yes\x94said", "\x84Wort\x93", "\xab\xa0oui\xa0\xbb",
	                              "informaci\x97n", "\xf1\xe1\xf1" "ara", "Skarsg\x8crd", "it\xd5s", "caf\xe9",
	                              "plain text ", "12\x80", "\r\n", "\n", ";", " ", "\x93open", "na h\xc9ireann"};
	std::mt19937 rng(7);
	for (int round = 0; round < 50; ++round) {
		std::string text;
		const int count = 5 + static_cast<int>(rng() % 60);
		for (int i = 0; i < count; ++i) text += pieces[rng() % std::size(pieces)];
		SCOPED_TRACE(text);
		const EightBitCounts whole = count_eight_bit(text);
		EightBitCounter by_byte;
		for (const char c : text) by_byte.add(static_cast<unsigned char>(c));
		EXPECT_TRUE(same(by_byte.finish(), whole));
		EightBitCounter by_chunk;
		for (std::size_t at = 0; at < text.size();) {
			const std::size_t size = 1 + rng() % 20;
			by_chunk.add(std::string_view(text).substr(at, size));
			at += size;
		}
		EXPECT_TRUE(same(by_chunk.finish(), whole));
	}
}

} // namespace
} // namespace murvanto::data
