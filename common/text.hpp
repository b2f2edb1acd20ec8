#pragma once
// Text helpers shared by every subsystem.
#include <cstdint>
#include <string>
#include <string_view>

namespace murvanto {

// Cuts characters with the Unicode White_Space property from both ends
// (not only ASCII blanks: a no-break space counts too).
std::string_view trim_white_space(std::string_view text);
// True when nothing but White_Space characters remain.
bool is_blank(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

std::string ascii_lower(std::string_view text);
// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
// Lower-case form by Unicode simple case mapping (invalid bytes kept as they are).
std::string unicode_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

std::string u128_to_string(unsigned __int128 value);
std::string i128_to_string(__int128 value);

} // namespace murvanto
