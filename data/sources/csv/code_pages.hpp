#pragma once
// Whether the bytes of a file that is not UTF-8 are text in the Windows code
// page of Western Europe, judged as they stream past, so that any read of
// the file can count them on its way.
//
// The Mac's Western code page is the one this is most often mistaken for:
// both hold the same accented letters, at other bytes. Where the Windows
// one has quotes, dashes and a few capitals (0x80-0x9F), the Mac one has
// its small accented letters; where the Windows one has its accented
// letters, the Mac one has capitals, signs and its own quotes. So each byte
// is read both ways and set among its neighbours in each reading: a letter
// or sign that stands where such a letter or sign stands in words (a
// capital starts a word, a closing quote ends one) fits; `Chlo‘ Sevigny`
// (Chloë) and `cafÈ` (café) do not. A byte that fits only in one reading
// tells for that code page; one that fits in both (`Hawai‘i` or `Hawaiëi`,
// `red•green` or `redïgreen`) tells nothing.
#include <cstdint>
#include <string_view>

namespace murvanto::data {

// What a read found in the bytes of an 8-bit file.
struct EightBitCounts {
	std::uint64_t high_bytes = 0; // bytes 0x80 and above
	// Of those, in runs of three or more, except runs that spell letters
	// only the Windows code page has (Š, Œ, Ž, š, œ, ž, Ÿ and ƒ at 0x80-0x9F),
	// runs inside words and runs of the letters one Nordic language or
	// German adds to the Latin alphabet (æøå, ÄÖÜ).
	std::uint64_t in_long_runs = 0;
	std::uint64_t utf8_sequences = 0; // well-formed UTF-8 sequences of two or more bytes
	std::uint64_t undefined = 0;      // 0x81, 0x8D, 0x8F, 0x90, 0x9D: no letter in the Windows code page
	// High bytes that fit among their neighbours only as the Windows code
	// page reads them, and those that fit only as the Mac's does.
	std::uint64_t windows_only = 0;
	std::uint64_t mac_only = 0;
};

// True when the counts look like Western European text in the Windows code
// page: no undefined byte, accented letters mostly alone between plain
// letters, hardly any byte pair that reads as UTF-8, and no byte that only
// the Mac's code page reads into its place, but as a slip among ten or more
// that only the Windows one does.
bool looks_like_windows_1252(const EightBitCounts& counts);

// Counts a file's bytes in the order they come, chunk by chunk: a byte is
// judged once the two after it are known, so chunk boundaries change
// nothing.
class EightBitCounter {
public:
	void add(std::string_view bytes);
	void add(unsigned char c);
	// The counts, the last bytes judged as if a line end followed them.
	EightBitCounts finish();

	// The quotes a reading of the line so far has opened and not closed: a
	// German closing quote (“ ‘) or guillemet («, ‹) fits only after one.
	struct OpenQuotes {
		bool single = false;       // ‘ or ‚
		bool double_ = false;      // “, ” or „
		bool guillemet = false;    // » opening, as German writes »Wort«
		bool angle = false;        // › opening
		bool any() const { return single || double_ || guillemet || angle; }
	};

private:
	void step(unsigned char c);
	void judge();
	void end_run(bool letter_after);

	EightBitCounts counts_;
	// Runs of high bytes.
	std::uint64_t run_ = 0;
	std::uint64_t letters_ = 0;     // of the run
	std::uint64_t own_letters_ = 0; // of the run
	bool run_joined_ = false;       // after a plain letter
	bool run_fits_ = true;          // each byte where its letter or sign can stand
	std::uint8_t run_alphabets_ = 0; // the alphabets that hold every byte of the run as a letter
	bool previous_in_run_ = false;
	int expected_ = 0; // continuation bytes a UTF-8 sequence still needs
	// The last five bytes, the latest in the lowest byte: the middle one is
	// judged (a file starts as if after a line end).
	std::uint64_t window_ = 0x0A'0A'0A'0A'0A;
	OpenQuotes windows_quotes_;
	OpenQuotes mac_quotes_;
};

// The counts of one buffer held whole.
EightBitCounts count_eight_bit(std::string_view bytes);

} // namespace murvanto::data
