/*
 * Walks the dictionary records of an SPSS system file from the header to the end marker and
 * collects the few facts the reader needs before ReadStat parses the file. A Cursor reads numbers
 * and text in the file's byte order and remembers the first failure, so the walk can test for it
 * after several reads. The result is all or nothing: what was gathered is returned only once the
 * end marker is reached, otherwise the extras are empty.
 */
#include "data/sources/spss_dictionary.hpp"

#include <cstring>
#include <fstream>

#include "common/text.hpp"

namespace murvanto::data::sav {
namespace {

constexpr std::size_t kHeaderBytes = 176;
// Upper limit (16777216) for text lengths and record counts, so a damaged number cannot ask for a
// huge allocation or a near endless loop.
constexpr std::int32_t kMaxCount = 1 << 24;

// Failure sticks: ok() stays false until seek clears it. Reads after a failure still return
// something, so callers test ok() before they use a value.
class Cursor {
public:
	explicit Cursor(std::ifstream& in) : in_(in) {}
	bool ok() const { return ok_; }
	// On a failed stream tellg gives -1, which becomes the largest unsigned value here; loops
	// therefore test ok() first.
	std::uint64_t at() { return static_cast<std::uint64_t>(in_.tellg()); }
	// Puts the number together byte by byte, whatever the machine's own order. With swap_ set the
	// first byte is the highest: 00 00 00 02 reads as 2, without it as 33554432.
	std::int32_t i32() {
		unsigned char b[4] = {};
		bytes(reinterpret_cast<char*>(b), 4);
		const std::uint32_t v = swap_ ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
		                              : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
		return static_cast<std::int32_t>(v);
	}
	std::string text(std::int64_t n) {
		if (n < 0 || n > kMaxCount) {
			ok_ = false;
			return {};
		}
		std::string out(static_cast<std::size_t>(n), '\0');
		bytes(out.data(), out.size());
		return out;
	}
	void skip(std::int64_t n) {
		if (n < 0) ok_ = false;
		else in_.seekg(n, std::ios::cur);
		if (!in_) ok_ = false;
	}
	void set_swap(bool swap) { swap_ = swap; }
	// Clears both the stream's error state and ok_, so the walk can go on after a record whose
	// contents could not be read.
	void seek(std::uint64_t offset) {
		in_.clear();
		in_.seekg(static_cast<std::streamoff>(offset));
		ok_ = static_cast<bool>(in_);
	}

private:
	void bytes(char* out, std::size_t n) {
		in_.read(out, static_cast<std::streamsize>(n));
		if (static_cast<std::size_t>(in_.gcount()) != n) ok_ = false;
	}
	std::ifstream& in_;
	bool ok_ = true;
	bool swap_ = false;
};

std::string trim_right(std::string text) {
	while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
	return text;
}

// Each entry is a variable name with its length, a one-byte count and that many values. Names are
// lower-cased like the keys of read_long_names, so one map can be looked up in the other. An entry
// cut short is dropped, while those before it stay.
void read_long_string_missing(Cursor& in, std::int64_t size, DictionaryExtras& out) {
	const std::uint64_t end = in.at() + static_cast<std::uint64_t>(size);
	while (in.ok() && in.at() < end) {
		const std::string name = ascii_lower(trim_right(in.text(in.i32())));
		std::string n_values = in.text(1);
		if (!in.ok()) return;
		// Each value comes with its own length.
		std::vector<std::string> values;
		for (int i = 0; i < static_cast<unsigned char>(n_values[0]) && in.ok(); ++i) values.push_back(trim_right(in.text(in.i32())));
		if (!in.ok()) return;
		out.long_string_missing[name] = std::move(values);
	}
}

// The text holds SHORT=Long pairs parted by tabs: "V1=Income", a tab and "V2=Region" give v1 ->
// Income and v2 -> Region. A piece without "=" is skipped.
void read_long_names(const std::string& text, DictionaryExtras& out) {
	std::size_t start = 0;
	while (start < text.size()) {
		auto tab = text.find('\t', start);
		if (tab == std::string::npos) tab = text.size();
		const std::string pair = text.substr(start, tab - start);
		const auto eq = pair.find('=');
		if (eq != std::string::npos) out.long_names[ascii_lower(pair.substr(0, eq))] = pair.substr(eq + 1);
		start = tab + 1;
	}
}

} // namespace

DictionaryExtras scan_dictionary(const std::filesystem::path& path) {
	DictionaryExtras out;
	std::ifstream file(path, std::ios::binary);
	if (!file) return out;
	Cursor in(file);
	const std::string header = in.text(kHeaderBytes);
	if (!in.ok() || (header.compare(0, 4, "$FL2") != 0 && header.compare(0, 4, "$FL3") != 0)) return out;
	std::int32_t layout = 0;
	std::memcpy(&layout, header.data() + 64, 4);
	// The layout code is 2 or 3; any other value is taken to mean the opposite byte order.
	if (layout != 2 && layout != 3) in.set_swap(true);

	DictionaryExtras found;
	while (in.ok()) {
		const std::uint64_t record_start = in.at();
		const std::int32_t type = in.i32();
		if (type == 2) {
			in.skip(4);
			const std::int32_t has_label = in.i32();
			const std::int32_t n_missing = in.i32();
			in.skip(16);
			if (has_label != 0) {
				const std::int32_t length = in.i32();
				// The label is padded to a multiple of four bytes: a length of 5 skips 8.
				in.skip((static_cast<std::int64_t>(length) + 3) / 4 * 4);
			}
			// A negative count marks a range, but its size still gives the number of eight-byte
			// values: -3 skips 24 bytes.
			in.skip(static_cast<std::int64_t>(n_missing < 0 ? -n_missing : n_missing) * 8);
		} else if (type == 3) {
			const std::int32_t count = in.i32();
			if (count < 0 || count > kMaxCount) return out;
			for (std::int32_t i = 0; i < count && in.ok(); ++i) {
				in.skip(8);
				const std::string length = in.text(1);
				if (!in.ok()) return out;
				const std::int64_t n = static_cast<unsigned char>(length[0]);
				// The length byte and the label together fill a multiple of eight bytes. For a
				// length of 5 that is 8, with 7 left to skip; for a length of 8 it is 16, with 15
				// left.
				in.skip((n + 1 + 7) / 8 * 8 - 1);
			}
		} else if (type == 4) {
			const std::int32_t count = in.i32();
			if (count < 0 || count > kMaxCount) return out;
			in.skip(static_cast<std::int64_t>(count) * 4);
		} else if (type == 6) {
			const std::int32_t lines = in.i32();
			if (lines < 0 || lines > kMaxCount) return out;
			in.skip(static_cast<std::int64_t>(lines) * 80);
		} else if (type == 7) {
			const std::int32_t subtype = in.i32();
			const std::int32_t size = in.i32();
			const std::int32_t count = in.i32();
			if (size < 0 || count < 0) return out;
			// Widened before multiplying, as the product of two 32-bit numbers may not fit in 32
			// bits.
			const std::int64_t bytes = static_cast<std::int64_t>(size) * count;
			if (subtype == 20) {
				found.encoding = trim_right(in.text(bytes));
			} else if (subtype == 13) {
				read_long_names(in.text(bytes), found);
			} else if (subtype == 22) {
				const std::uint64_t end = in.at() + static_cast<std::uint64_t>(bytes);
				DictionaryExtras values;
				read_long_string_missing(in, bytes, values);
				// merge keeps entries already present, so for a name found in two such records the
				// earlier one counts.
				found.long_string_missing.merge(values.long_string_missing);
				// Goes to the record's stated end however far the parsing got, so odd contents do
				// not stop the walk.
				in.seek(end);
				found.hidden.emplace_back(record_start, end);
			} else {
				in.skip(bytes);
			}
		} else if (type == 999) {
			in.skip(4); // filler
			if (in.ok()) found.data_start = in.at();
			return in.ok() ? found : out;
		} else {
			// An unknown record type gives no length to skip by, so the walk cannot go on.
			return out;
		}
	}
	return out;
}

} // namespace murvanto::data::sav
