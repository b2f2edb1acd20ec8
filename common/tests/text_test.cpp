#include <gtest/gtest.h>

#include "common/clock.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"

namespace murvanto {
namespace {

TEST(Text, TrimCutsUnicodeWhiteSpace) {
	const std::pair<std::string, std::string> cases[] = {
	    {"  a b  ", "a b"},
	    {"\t\n\r\v\fx", "x"},
	    {"\u00a0x\u00a0", "x"},       // no-break space
	    {"\u3000\u2028x\u205f", "x"}, // ideographic space, line separator
	    {"\u200bx", "\u200bx"},       // zero-width space is not White_Space
	    {"\u00a0", ""},
	    {"", ""},
	    {"é", "é"},
	};
	for (const auto& [in, want] : cases) EXPECT_EQ(trim_white_space(in), want) << in;
	EXPECT_TRUE(is_blank("\u00a0 \u2003"));
	EXPECT_FALSE(is_blank("\u00a0.\u2003"));
}

TEST(Text, Utf8LossyReplacesInvalidBytes) {
	EXPECT_EQ(utf8_lossy("ok ñ"), "ok ñ");
	EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
	EXPECT_EQ(utf8_lossy("\xe2\x82"), "\uFFFD");
	EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD"); // surrogate
	EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
	EXPECT_TRUE(is_valid_utf8("𝄞"));
}

TEST(Text, Wide128BitIntegers) {
	EXPECT_EQ(u128_to_string(0), "0");
	unsigned __int128 big = static_cast<unsigned __int128>(1) << 100;
	EXPECT_EQ(u128_to_string(big), "1267650600228229401496703205376");
	EXPECT_EQ(i128_to_string(-static_cast<__int128>(big)), "-1267650600228229401496703205376");
}

TEST(Text, AsciiCaseHelpers) {
	EXPECT_TRUE(ascii_iequals("Score_A", "score_a"));
	EXPECT_FALSE(ascii_iequals("Ä", "ä")); // only ASCII letters fold
}

TEST(Sha256, KnownDigests) {
	EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
	EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	Sha256 parts;
	parts.update("a");
	parts.update("bc");
	EXPECT_EQ(parts.hex_digest(), sha256_hex("abc"));
}

TEST(Clock, NanosecondsSinceEpoch) {
	auto now = unix_time_ns();
	EXPECT_GT(now, 1'700'000'000'000'000'000ULL);
}

} // namespace
} // namespace murvanto
