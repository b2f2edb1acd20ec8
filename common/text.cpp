#include "common/text.hpp"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>

namespace murvanto {
namespace {

bool is_white_space(char32_t c) {
	return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
	       (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
	       c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when invalid.
size_t decode_one(std::string_view s, size_t pos, char32_t& out) {
	auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
	unsigned char b0 = byte(pos);
	if (b0 < 0x80) {
		out = b0;
		return 1;
	}
	size_t len = 0;
	char32_t cp = 0;
	char32_t min = 0;
	if ((b0 & 0xE0) == 0xC0) {
		len = 2, cp = b0 & 0x1F, min = 0x80;
	} else if ((b0 & 0xF0) == 0xE0) {
		len = 3, cp = b0 & 0x0F, min = 0x800;
	} else if ((b0 & 0xF8) == 0xF0) {
		len = 4, cp = b0 & 0x07, min = 0x10000;
	} else {
		return 0;
	}
	if (pos + len > s.size()) return 0;
	for (size_t i = 1; i < len; ++i) {
		unsigned char b = byte(pos + i);
		if ((b & 0xC0) != 0x80) return 0;
		cp = (cp << 6) | (b & 0x3F);
	}
	if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
	out = cp;
	return len;
}

// Length of the longest prefix of an invalid sequence that is still a valid
// start (so U+FFFD replaces one maximal invalid part, as common decoders do).
size_t invalid_length(std::string_view s, size_t pos) {
	unsigned char b0 = static_cast<unsigned char>(s[pos]);
	size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
	size_t i = 1;
	while (i < len && pos + i < s.size() && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80) {
		// Overlong or surrogate second bytes end the sequence at once.
		unsigned char b1 = static_cast<unsigned char>(s[pos + 1]);
		if (i == 1 && ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F) || (b0 == 0xF0 && b1 < 0x90) ||
		               (b0 == 0xF4 && b1 > 0x8F) || b0 == 0xC0 || b0 == 0xC1 || b0 > 0xF4)) {
			break;
		}
		++i;
	}
	return i;
}

} // namespace

std::string_view trim_white_space(std::string_view text) {
	size_t start = 0;
	while (start < text.size()) {
		char32_t c;
		size_t len = decode_one(text, start, c);
		if (len == 0 || !is_white_space(c)) break;
		start += len;
	}
	size_t end = text.size();
	while (end > start) {
		// Step back to the start of the last character.
		size_t back = end - 1;
		while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
		char32_t c;
		size_t len = decode_one(text, back, c);
		if (len == 0 || back + len != end || !is_white_space(c)) break;
		end = back;
	}
	return text.substr(start, end - start);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view text) {
	size_t pos = 0;
	while (pos < text.size()) {
		char32_t c;
		size_t len = decode_one(text, pos, c);
		if (len == 0) return false;
		pos += len;
	}
	return true;
}

std::string utf8_lossy(std::string_view bytes) {
	std::string out;
	out.reserve(bytes.size());
	size_t pos = 0;
	while (pos < bytes.size()) {
		char32_t c;
		size_t len = decode_one(bytes, pos, c);
		if (len == 0) {
			out += "\xEF\xBF\xBD";
			pos += invalid_length(bytes, pos);
		} else {
			out.append(bytes.substr(pos, len));
			pos += len;
		}
	}
	return out;
}

std::string ascii_lower(std::string_view text) {
	std::string out(text);
	for (char& c : out) {
		if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
	}
	return out;
}

void append_utf8(std::string& out, char32_t c) {
	if (c < 0x80) {
		out += static_cast<char>(c);
	} else if (c < 0x800) {
		out += static_cast<char>(0xC0 | (c >> 6));
		out += static_cast<char>(0x80 | (c & 0x3F));
	} else if (c < 0x10000) {
		out += static_cast<char>(0xE0 | (c >> 12));
		out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (c & 0x3F));
	} else {
		out += static_cast<char>(0xF0 | (c >> 18));
		out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
		out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
		out += static_cast<char>(0x80 | (c & 0x3F));
	}
}

std::string unicode_lower(std::string_view text) {
	// The C.UTF-8 locale carries the full simple case mapping; without it
	// only ASCII letters fold.
	static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
	std::string out;
	out.reserve(text.size());
	size_t pos = 0;
	while (pos < text.size()) {
		char32_t c;
		size_t len = decode_one(text, pos, c);
		if (len == 0) {
			out += text[pos++];
			continue;
		}
		pos += len;
		char32_t lower = c;
		if (c < 0x80) {
			if (c >= 'A' && c <= 'Z') lower = c - 'A' + 'a';
		} else if (utf8 != static_cast<locale_t>(nullptr)) {
			lower = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
		}
		append_utf8(out, lower);
	}
	return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
	return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string u128_to_string(unsigned __int128 value) {
	if (value == 0) return "0";
	std::string out;
	while (value > 0) {
		out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
		value /= 10;
	}
	std::reverse(out.begin(), out.end());
	return out;
}

std::string i128_to_string(__int128 value) {
	if (value >= 0) return u128_to_string(static_cast<unsigned __int128>(value));
	return "-" + u128_to_string(static_cast<unsigned __int128>(-(value + 1)) + 1);
}

} // namespace murvanto
