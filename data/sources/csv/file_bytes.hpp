#pragma once
// What one read of a file tells about its bytes, for the decisions of the
// CSV reader that need the whole file: which of the bytes that change how it
// is read it holds (the quotes, the backslash, "#", CR), the kinds of line
// end among its bytes, and whether it is UTF-8 throughout. Within an import
// (a ReadOnce on its thread) a file is read once for all of them, however
// many steps ask; outside one, each question reads the file again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murvanto::data::csv {

// The kinds of line end, as bits: CR LF, LF, a lone CR.
enum LineEndKind : unsigned { kCrLf = 1, kLf = 2, kCr = 4 };

// The bytes a FileBytes knows whether the file holds.
inline constexpr std::string_view kAskedBytes = "\"'\\#\r";

struct FileBytes {
	// Whether the file holds `c`, one of kAskedBytes.
	bool holds(char c) const { return (held >> kAskedBytes.find(c)) & 1u; }
	unsigned held = 0;           // a bit per byte of kAskedBytes, in its order
	unsigned line_end_kinds = 0; // LineEndKind bits, quotes or not
	bool utf8 = true;            // every sequence well-formed UTF-8 (a byte-order mark is one)
};

// The file at `path` (a name or /proc/self/fd/N) read once; nullopt when it
// cannot be opened or read.
std::optional<FileBytes> file_bytes(const std::string& path);

// The same read, never kept, of a file in `parts` parts read at once (a
// large file is read so by file_bytes too): the answer is the one of the
// read of the file whole. For tests, which read small files in many parts.
std::optional<FileBytes> file_bytes_in_parts(const std::string& path, std::size_t parts);

// While it lives, file_bytes keeps what it read of each file on this
// thread, so that every step of one import reads a file once. A file known
// by its device, inode, size and time of change; a scratch copy that
// closes is forgotten (forget_file_bytes), so that a later copy given its
// inode is read anew.
class ReadOnce {
public:
	ReadOnce();
	ReadOnce(const ReadOnce&) = delete;
	ReadOnce& operator=(const ReadOnce&) = delete;
	~ReadOnce();

private:
	ReadOnce* outer_;
};

// Within an import, has file_bytes answer `bytes` for the open file `fd`
// without reading it (a copy written from a file already read, whose every
// answer is known or errs only towards the slower reading).
void note_file_bytes(int fd, const FileBytes& bytes);

// Forgets what was read of the open file `fd` (a copy about to close).
void forget_file_bytes(int fd);

} // namespace murvanto::data::csv
