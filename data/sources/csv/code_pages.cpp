#include "data/sources/csv/code_pages.hpp"

#include <array>
#include <cstring>
#include <string_view>

namespace murvanto::data {
namespace {

// The Windows code page's letters at 0x80-0x9F; 0 where it has none (above
// them it is Latin-1, byte for byte).
constexpr std::array<char32_t, 32> kWindowsC1 = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The Mac's Western code page at 0x80-0xFF.
constexpr std::array<char32_t, 128> kMacHigh = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

// What a byte is in one reading, as far as its place among its neighbours
// goes. Gap: a space, a line end or a delimiter, around words.
enum class Kind : std::uint8_t { Gap, Digit, Small, Capital, Sign, Undefined };

// Where a sign stands in words, and which quote it is.
enum class Rule : std::uint8_t {
	Anywhere,      // ´ • · ¦ and ASCII punctuation
	Dash,          // – — anywhere but before the last letter of a word
	RightSingle,   // ’ stands for an apostrophe anywhere, and closes a quote ‘ opened (‘ella’)
	LeftSingle,    // ‘ opens a quote, stands for an apostrophe or the ʻokina (Hawai‘i), closes only a German one
	LeftDouble,    // “ opens a quote, closes only a German one („Wort“)
	RightDouble,   // ” closes a quote, opens a Swedish one, joins words only after an opening one
	LowSingle,     // ‚ and „ open a German quote
	LowDouble,
	LeftGuillemet, // « and ‹ open a quote, close only a German one (»Wort«)
	RightGuillemet,
	LeftAngle,
	RightAngle,
	Ellipsis,      // … closes a word or stands between words, not inside one
	Mark,          // ™ ® © follow a name, never start a word nor run into a small letter
	Currency,      // € £ ¥ ¢ ¤ stand before amounts, after them or after a unit (k€), never before a letter
	Dagger,        // † ‡ follow a word or stand before a date, never inside a word nor before a small letter
	Apart,         // ‰ ¼ ½ ¾ § ¶ ƒ and mathematical signs stand apart from letters
	Superscript,   // ¹ ² ³ follow a digit or a unit (m²), never run into a letter
	Inverted,      // ¿ ¡ start a sentence, never follow a letter
	Diacritic,     // ˆ ˜ ¨ ¸ ¯ ˘ ˙ ˚ ˝ ˛ ˇ alone: beside digits or signs only
	NotBetween,    // ° º ª × ÷ ± not between two letters
};

struct Glyph {
	Kind kind = Kind::Sign;
	Rule rule = Rule::Anywhere;
	// A letter: whether it is a word of its own in some language (à, é, å,
	// ø, ä, ô), whether it stands only among capitals (Ÿ), and whether it
	// is a capital vowel with an acute accent, which Irish writes after a
	// small h, n or t that starts the word (na hÉireann, i nÉirinn).
	bool alone = true;
	bool among_capitals = false;
	bool acute_capital = false;
	// An ASCII byte: itself.
	char ascii = '\0';
};

constexpr bool is_small_letter(char32_t c) {
	return (c >= 'a' && c <= 'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7) || c == 0x0153 || c == 0x0161 ||
	       c == 0x017E || c == 0x0131 || c == 0xFB01 || c == 0xFB02 || c == 0x00B5;
}

constexpr bool is_capital_letter(char32_t c) {
	return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || c == 0x0152 || c == 0x0160 ||
	       c == 0x017D || c == 0x0178;
}

// Letters no language writes as a word alone: with a tilde, a cedilla, a
// diaeresis (but ä), a circumflex (but â and ô), and ß, š, ž, ı and the
// ligatures.
constexpr bool never_alone(char32_t c) {
	switch (c) {
	case 0xF1: case 0xD1: case 0xE7: case 0xC7: case 0xEF: case 0xCF: case 0xFC: case 0xDC: case 0xEB: case 0xCB:
	case 0xEA: case 0xCA: case 0xEE: case 0xCE: case 0xFB: case 0xDB: case 0xE3: case 0xC3: case 0xF5: case 0xD5:
	case 0xFF: case 0x0178: case 0x0161: case 0x0160: case 0x017E: case 0x017D:
	case 0xDF: case 0x0131: case 0xFB01: case 0xFB02: return true;
	default: return false;
	}
}

constexpr Rule sign_rule(char32_t c) {
	switch (c) {
	case 0x2018: return Rule::LeftSingle;
	case 0x2019: return Rule::RightSingle;
	case 0x201C: return Rule::LeftDouble;
	case 0x201D: return Rule::RightDouble;
	case 0x201A: return Rule::LowSingle;
	case 0x201E: return Rule::LowDouble;
	case 0x00AB: return Rule::LeftGuillemet;
	case 0x00BB: return Rule::RightGuillemet;
	case 0x2039: return Rule::LeftAngle;
	case 0x203A: return Rule::RightAngle;
	case 0x2013: case 0x2014: return Rule::Dash;
	case 0x2026: return Rule::Ellipsis;
	case 0x2122: case 0x00AE: case 0x00A9: return Rule::Mark;
	case 0x20AC: case 0x00A3: case 0x00A5: case 0x00A2: case 0x00A4: return Rule::Currency;
	case 0x2020: case 0x2021: return Rule::Dagger;
	case 0x2030: case 0x00BC: case 0x00BD: case 0x00BE: case 0x00A7: case 0x00B6: case 0x0192: case 0x2260:
	case 0x221E: case 0x2264: case 0x2265: case 0x2202: case 0x2211: case 0x220F: case 0x03C0: case 0x222B:
	case 0x03A9: case 0x221A: case 0x2248: case 0x2206: case 0x25CA: case 0x2044: case 0x00AC: case 0xF8FF:
		return Rule::Apart;
	case 0x00B9: case 0x00B2: case 0x00B3: return Rule::Superscript;
	case 0x00BF: case 0x00A1: return Rule::Inverted;
	case 0x02C6: case 0x02DC: case 0x00A8: case 0x00B8: case 0x00AF: case 0x02D8: case 0x02D9: case 0x02DA:
	case 0x02DD: case 0x02DB: case 0x02C7: return Rule::Diacritic;
	case 0x00B0: case 0x00BA: case 0x00AA: case 0x00D7: case 0x00F7: case 0x00B1: return Rule::NotBetween;
	default: return Rule::Anywhere;
	}
}

constexpr Glyph glyph_of(char32_t c) {
	Glyph glyph;
	if (c < 0x80) glyph.ascii = static_cast<char>(c);
	if (c == 0) {
		glyph.kind = Kind::Undefined;
	} else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '|' || c == 0xA0) {
		glyph.kind = Kind::Gap;
	} else if (c >= '0' && c <= '9') {
		glyph.kind = Kind::Digit;
	} else if (is_small_letter(c) || is_capital_letter(c)) {
		glyph.kind = is_small_letter(c) ? Kind::Small : Kind::Capital;
		glyph.alone = !never_alone(c);
		glyph.among_capitals = c == 0x0178;
		glyph.acute_capital = c == 0xC1 || c == 0xC9 || c == 0xCD || c == 0xD3 || c == 0xDA;
	} else {
		glyph.rule = sign_rule(c);
	}
	return glyph;
}

struct Readings {
	std::array<Glyph, 256> windows{};
	std::array<Glyph, 256> mac{};
};

constexpr Readings make_readings() {
	Readings readings;
	for (unsigned byte = 0; byte < 256; ++byte) {
		const char32_t windows = byte >= 0x80 && byte <= 0x9F ? kWindowsC1[byte - 0x80] : byte;
		const char32_t mac = byte >= 0x80 ? kMacHigh[byte - 0x80] : byte;
		readings.windows[byte] = glyph_of(windows);
		readings.mac[byte] = glyph_of(mac);
	}
	return readings;
}

constexpr Readings kReadings = make_readings();

bool is_letter(const Glyph& g) { return g.kind == Kind::Small || g.kind == Kind::Capital; }

// The neighbours of a byte in one reading: two bytes before it and two
// after it.
struct Around {
	const Glyph& two_before;
	const Glyph& before;
	const Glyph& after;
	const Glyph& two_after;
};

// Irish puts h, n or t before a word that starts with a vowel: hÉ, nÁit.
bool irish_prefix(const Around& around, const Glyph& g) {
	const char prefix = around.before.ascii;
	return g.acute_capital && !is_letter(around.two_before) && (prefix == 'h' || prefix == 'n' || prefix == 't');
}

// A dash closed up to a word of two letters or more and to one consonant
// that ends the word (informaci—n, Le—n): the Mac's ó or ñ before the last
// letter of a word. Words joined by a dash go on for more than a consonant
// (said—and, north–south), and a letter standing alone is a vowel, y or a
// capital (was—a, dijo—y, A–Z).
bool dash_before_last_consonant(const Around& around) {
	const char c = around.after.ascii;
	const bool consonant = c >= 'a' && c <= 'z' && c != 'a' && c != 'e' && c != 'i' && c != 'o' && c != 'u' && c != 'y';
	// The word ends at a gap or a stop; before a hyphen or an apostrophe
	// the consonant starts a word of its own (avtrekks—x-ede,
	// contrapporci—l’albergo).
	const Glyph& next = around.two_after;
	constexpr std::string_view kStops = ".:!?)]}\"";
	const bool word_ends = next.kind == Kind::Gap || (next.ascii != '\0' && kStops.find(next.ascii) != kStops.npos);
	return consonant && is_letter(around.two_before) && is_letter(around.before) && word_ends;
}

// Whether `g` stands where its letter or sign can among its neighbours in
// the same reading; updates the quotes that reading has open.
bool fits(const Around& around, const Glyph& g, EightBitCounter::OpenQuotes& open) {
	const Glyph& before = around.before;
	const Glyph& after = around.after;
	const bool letter_before = is_letter(before);
	const bool letter_after = is_letter(after);
	const bool small_after = after.kind == Kind::Small;
	const bool alone = before.kind == Kind::Gap && after.kind == Kind::Gap;
	// Where a quote stands: opening a word, closing one, inside one, or
	// with no letter on either side (by a digit or another sign), where it
	// opens after a gap and closes otherwise.
	const bool inside = letter_before && letter_after;
	const bool opens = !letter_before && (letter_after || before.kind == Kind::Gap);
	const bool closes = !opens && !inside;
	switch (g.kind) {
	case Kind::Small:
		// A small letter runs into no capital (ìYes, AcmeôPro, OëNeal), and
		// stands between digits only as a dash does (12ñ15).
		if (after.kind == Kind::Capital) return false;
		if (before.kind == Kind::Digit && after.kind == Kind::Digit) return false;
		return g.alone || !alone;
	case Kind::Capital:
		// A capital starts a word or stands among capitals: never after a
		// small letter, nor after a letter before a small one (SkarsgŒrd,
		// VŽlez, cafÈ); Ÿ only among capitals.
		if (irish_prefix(around, g)) return true;
		if (before.kind == Kind::Small) return false;
		if (letter_before && small_after) return false;
		if (g.among_capitals && small_after) return false;
		if (before.kind == Kind::Digit && after.kind == Kind::Digit) return false;
		return g.alone || !alone;
	case Kind::Gap:
	case Kind::Digit:
	case Kind::Undefined: return true;
	case Kind::Sign: break;
	}
	switch (g.rule) {
	case Rule::Anywhere: return true;
	case Rule::Dash: return !dash_before_last_consonant(around);
	case Rule::RightSingle:
		if (closes) open.single = false;
		return true;
	case Rule::LeftSingle: {
		if (opens) open.single = true;
		if (!closes) return true;
		const bool was_open = open.single;
		open.single = false;
		return was_open;
	}
	case Rule::LeftDouble: {
		if (opens) open.double_ = true;
		if (inside) return false;
		if (!closes) return true;
		const bool was_open = open.double_;
		open.double_ = false;
		return was_open;
	}
	case Rule::RightDouble: {
		if (opens) {
			open.double_ = true;
			return true;
		}
		const bool was_open = open.double_;
		open.double_ = false;
		return closes || was_open;
	}
	case Rule::LowSingle:
	case Rule::LowDouble:
		if (!opens) return false;
		(g.rule == Rule::LowSingle ? open.single : open.double_) = true;
		return true;
	case Rule::LeftGuillemet:
	case Rule::LeftAngle: {
		bool& german = g.rule == Rule::LeftGuillemet ? open.guillemet : open.angle;
		if (inside) return false;
		if (!closes) return true;
		const bool was_open = german;
		german = false;
		return was_open;
	}
	case Rule::RightGuillemet:
	case Rule::RightAngle:
		if (opens) (g.rule == Rule::RightGuillemet ? open.guillemet : open.angle) = true;
		return !inside;
	case Rule::Ellipsis: return !inside;
	case Rule::Mark: return !small_after && !(opens && letter_after);
	case Rule::Currency: return !letter_after;
	case Rule::Dagger: return !small_after && !inside;
	case Rule::Apart: return !letter_before && !letter_after;
	case Rule::Superscript: return !letter_after;
	case Rule::Inverted: return !letter_before;
	case Rule::Diacritic: return !letter_before && !letter_after && !alone;
	case Rule::NotBetween: return !inside;
	}
	return true;
}

// A letter of the Windows code page among the high bytes (not a sign such
// as €, «, ° or ×).
bool is_code_page_letter(unsigned char c) {
	switch (c) {
	case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
	case 0xAA: case 0xB5: case 0xBA: return true;
	default: return c >= 0xC0 && c != 0xD7 && c != 0xF7;
	}
}

// The letters the Windows code page alone puts at 0x80-0x9F: Latin-1 has
// control characters there, the Cyrillic code page rare Serbian letters, and
// Asian code pages lead bytes followed by plain ones.
bool is_own_letter(unsigned char c) { return c >= 0x80 && c <= 0x9F && is_code_page_letter(c); }

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The letters that the alphabets of the Nordic languages and German add to
// the Latin one as letters of their own, small ones (their capitals count
// as well). A value made of such letters alone lists those of one language
// (æøå, ÄÖÜ). Accented vowels are left out: the commonest letters of the
// Cyrillic and Greek code pages read here as accented vowels (Greek και as
// êáé), and their words as runs that mix the letters of several languages
// (Ìîñêâà, Êèåâ).
constexpr std::string_view kAlphabets[] = {
    "\xe6\xf8\xe5",     // Danish and Norwegian
    "\xe5\xe4\xf6",     // Swedish and Finnish
    "\xe4\xf6\xfc\xdf", // German
    "\xf0\xfe\xe6\xf6", // Icelandic
    "\xf0\xe6\xf8",     // Faroese
};

// The capital of a small letter of the code page; the letter itself when
// it has none (ß).
constexpr unsigned char capital_of(unsigned char c) {
	if (c >= 0xE0 && c != 0xF7) return static_cast<unsigned char>(c - 0x20);
	return c;
}

// For each byte, the languages (bits, in the order of kAlphabets) whose
// alphabet holds it as a letter.
constexpr std::array<std::uint8_t, 256> make_alphabets() {
	std::array<std::uint8_t, 256> out{};
	for (std::size_t language = 0; language < std::size(kAlphabets); ++language) {
		for (const char letter : kAlphabets[language]) {
			const auto small = static_cast<unsigned char>(letter);
			out[small] |= static_cast<std::uint8_t>(1u << language);
			out[capital_of(small)] |= static_cast<std::uint8_t>(1u << language);
		}
	}
	return out;
}

constexpr std::array<std::uint8_t, 256> kAlphabetsOf = make_alphabets();

} // namespace

bool looks_like_windows_1252(const EightBitCounts& counts) {
	if (counts.undefined > 0) return false;
	// Letters of another script come in words of high bytes.
	if (counts.in_long_runs * 10 > counts.high_bytes) return false;
	// A UTF-8 file with a few broken bytes: its other letters would turn into
	// pairs of wrong ones.
	if (counts.utf8_sequences * 20 > counts.high_bytes) return false;
	// Text of the Mac's code page, which would open with wrong letters. A
	// stray byte among many that only the Windows reading places is a
	// typing slip.
	if (counts.mac_only > 0 && counts.mac_only * 10 >= counts.windows_only) return false;
	return true;
}

void EightBitCounter::judge() {
	// The window holds the byte judged in its middle.
	const auto at = [&](int shift) { return static_cast<unsigned char>(window_ >> (8 * shift)); };
	const unsigned char c = at(2);
	if (c < 0x80) {
		// Quotes stay open to the end of their line.
		if (c == '\n' || c == '\r') windows_quotes_ = mac_quotes_ = OpenQuotes{};
		end_run(is_ascii_letter(c));
		return;
	}
	bool windows = false;
	if (kReadings.windows[c].kind != Kind::Undefined) {
		const auto& w = kReadings.windows;
		const auto& m = kReadings.mac;
		windows = fits(Around{w[at(4)], w[at(3)], w[at(1)], w[at(0)]}, w[c], windows_quotes_);
		const bool mac = fits(Around{m[at(4)], m[at(3)], m[at(1)], m[at(0)]}, m[c], mac_quotes_);
		if (windows && !mac) ++counts_.windows_only;
		if (mac && !windows) ++counts_.mac_only;
	}
	// French sets its guillemets off by no-break spaces (« été »): the
	// space belongs to the sign, and a letter beside it starts or ends a
	// word of its own, not a run of high bytes.
	const unsigned char before = at(3);
	if ((c == 0xA0 && before == 0xAB) || (c == 0xBB && before == 0xA0)) {
		if (previous_in_run_) --run_;
		end_run(false);
		return;
	}
	if (run_ == 0) {
		run_joined_ = is_ascii_letter(before);
		run_fits_ = true;
		run_alphabets_ = 0xFF;
	}
	++run_;
	letters_ += is_code_page_letter(c);
	run_alphabets_ &= kAlphabetsOf[c];
	own_letters_ += is_own_letter(c);
	run_fits_ = run_fits_ && windows;
	previous_in_run_ = true;
}

inline void EightBitCounter::step(unsigned char c) {
	// A byte is judged once the two after it are known.
	const auto before = static_cast<unsigned char>(window_);
	window_ = (window_ << 8 | c) & 0xFF'FFFF'FFFF;
	if ((window_ & 0x80'8080'8080) == 0) {
		// Plain text all around (most of a file): the byte in the middle
		// can only end a line, and no run of high bytes is open.
		const auto middle = static_cast<unsigned char>(window_ >> 16);
		if (middle == '\n' || middle == '\r') windows_quotes_ = mac_quotes_ = OpenQuotes{};
		expected_ = 0;
		return;
	}
	judge();
	if (c < 0x80) {
		expected_ = 0;
		return;
	}
	++counts_.high_bytes;
	if (kReadings.windows[c].kind == Kind::Undefined) ++counts_.undefined;
	const bool continuation = c <= 0xBF;
	if (expected_ > 0 && continuation) {
		// é\u00a0» reads as a UTF-8 sequence too.
		const bool guillemet = c == 0xBB && before == 0xA0;
		if (--expected_ == 0 && !guillemet) ++counts_.utf8_sequences;
		return;
	}
	expected_ = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
}

void EightBitCounter::add(unsigned char c) { step(c); }

void EightBitCounter::add(std::string_view bytes) {
	const char* at = bytes.data();
	const char* const end = at + bytes.size();
	while (at < end) {
		// Plain text, eight bytes at a time, while nothing before it waits
		// for a judgement: no high byte in the window and no quote open.
		if ((window_ & 0x80'8080'8080) == 0 && !windows_quotes_.any() && !mac_quotes_.any()) {
			const char* plain = at;
			for (std::uint64_t block; end - plain >= 8; plain += 8) {
				std::memcpy(&block, plain, 8);
				if ((block & 0x8080'8080'8080'8080) != 0) break;
			}
			if (plain != at) {
				window_ = 0;
				for (int back = 5; back > 0; --back) window_ = window_ << 8 | static_cast<unsigned char>(plain[-back]);
				expected_ = 0;
				at = plain;
				continue;
			}
		}
		step(static_cast<unsigned char>(*at++));
	}
}

EightBitCounts EightBitCounter::finish() {
	// The last two bytes, judged as if the line ended after them.
	for (int i = 0; i < 2; ++i) {
		window_ = (window_ << 8 | '\n') & 0xFF'FFFF'FFFF;
		judge();
	}
	end_run(false);
	return counts_;
}

void EightBitCounter::end_run(bool letter_after) {
	if (run_ == 0) return;
	// Words of another script read here as runs of accented letters
	// (Ìîñêâà, ÖÐÎÄ) standing apart from plain letters. A run of letters at
	// least half of which only this code page has (ŽŠŒ) is its own text;
	// one whose letters and signs all fit where they stand is a part of a
	// word when it is joined to a plain letter (ñáñara, déçûmes,
	// está—dijo), and a list of the letters one alphabet adds when they
	// all are (æøå, ÄÖÜ).
	const bool own_word = letters_ == run_ && own_letters_ * 2 >= run_;
	const bool in_word = run_fits_ && (run_joined_ || letter_after);
	const bool one_alphabet = run_fits_ && letters_ == run_ && run_alphabets_ != 0;
	if (run_ >= 3 && !own_word && !in_word && !one_alphabet) counts_.in_long_runs += run_;
	run_ = 0;
	letters_ = 0;
	own_letters_ = 0;
	previous_in_run_ = false;
}

EightBitCounts count_eight_bit(std::string_view bytes) {
	EightBitCounter counter;
	counter.add(bytes);
	return counter.finish();
}

} // namespace murvanto::data
