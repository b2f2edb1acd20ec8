#include "data/sources/csv/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <map>
#include <tuple>
#include <vector>

#include "data/sources/csv/file_parts.hpp"
#include "data/sources/csv/open_steps.hpp"

namespace murvanto::data::csv {
namespace {

// Whether bytes are UTF-8, fed chunk by chunk: a sequence may straddle two.
// Runs of plain bytes are passed over eight at a time.
class Utf8Check {
public:
	void add(const unsigned char* p, std::size_t n) {
		std::size_t i = 0;
		while (valid_ && i < n) {
			if (need_ == 0) {
				while (i + 8 <= n) {
					std::uint64_t word;
					std::memcpy(&word, p + i, sizeof word);
					if (word & 0x8080808080808080ull) break;
					i += 8;
				}
				if (i == n) break;
				const unsigned char c = p[i++];
				if (c < 0x80) continue;
				lo_ = 0x80;
				hi_ = 0xBF;
				if (c >= 0xC2 && c <= 0xDF) {
					need_ = 1;
				} else if (c == 0xE0) {
					need_ = 2;
					lo_ = 0xA0;
				} else if (c == 0xED) {
					// Not the halves of a surrogate pair.
					need_ = 2;
					hi_ = 0x9F;
				} else if (c >= 0xE1 && c <= 0xEF) {
					need_ = 2;
				} else if (c == 0xF0) {
					need_ = 3;
					lo_ = 0x90;
				} else if (c >= 0xF1 && c <= 0xF3) {
					need_ = 3;
				} else if (c == 0xF4) {
					need_ = 3;
					hi_ = 0x8F;
				} else {
					valid_ = false;
				}
			} else {
				const unsigned char c = p[i++];
				if (c < lo_ || c > hi_) valid_ = false;
				lo_ = 0x80;
				hi_ = 0xBF;
				--need_;
			}
		}
	}
	bool finish() const { return valid_ && need_ == 0; }

private:
	bool valid_ = true;
	int need_ = 0;
	unsigned char lo_ = 0x80, hi_ = 0xBF;
};

// The kinds of line end in a chunk, given the byte before it; memchr finds
// them, so that the common files (LF only, or CR LF only) cost little.
unsigned line_end_kinds(const char* begin, const char* end, char previous) {
	unsigned kinds = 0;
	const std::size_t size = static_cast<std::size_t>(end - begin);
	if (previous == '\r' && *begin != '\n') kinds |= kCr;
	if (std::memchr(begin, '\r', size) == nullptr) {
		// An LF first ends the CR the bytes before ended with.
		const bool crlf_first = previous == '\r' && *begin == '\n';
		if (crlf_first) kinds |= kCrLf;
		const std::size_t from = crlf_first ? 1 : 0;
		if (std::memchr(begin + from, '\n', size - from) != nullptr) kinds |= kLf;
		return kinds;
	}
	for (auto* at = static_cast<const char*>(std::memchr(begin, '\n', size)); at != nullptr;
	     at = at + 1 < end ? static_cast<const char*>(std::memchr(at + 1, '\n', end - at - 1)) : nullptr) {
		kinds |= (at == begin ? previous : at[-1]) == '\r' ? kCrLf : kLf;
	}
	for (auto* at = static_cast<const char*>(std::memchr(begin, '\r', size)); at != nullptr && at + 1 < end;
	     at = static_cast<const char*>(std::memchr(at + 1, '\r', end - at - 1))) {
		if (at[1] != '\n') kinds |= kCr;
	}
	return kinds;
}

// What the bytes [from, to) of `fd` tell, `previous` being the byte before
// them ('\0' at the file's start); a part's last byte CR is told by the part
// after it, or at the file's end by the caller.
struct PartBytes {
	bool failed = false;
	unsigned held = 0;
	unsigned line_end_kinds = 0;
	bool utf8 = true;
	char last = '\0';
};

PartBytes read_part(int fd, std::uint64_t from, std::uint64_t to, char previous) {
	constexpr std::size_t kChunk = 4u << 20;
	std::vector<char> chunk(kChunk);
	PartBytes out;
	Utf8Check utf8;
	const unsigned all = (1u << kAskedBytes.size()) - 1;
	for (std::uint64_t offset = from; offset < to;) {
		const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - offset));
		const ssize_t got = ::pread(fd, chunk.data(), want, static_cast<off_t>(offset));
		if (got < 0 && errno == EINTR) continue;
		if (got <= 0) {
			// The file grew shorter than its size: read as the end.
			out.failed = got < 0;
			break;
		}
		offset += static_cast<std::uint64_t>(got);
		const char* begin = chunk.data();
		const std::size_t size = static_cast<std::size_t>(got);
		for (std::size_t k = 0; k < kAskedBytes.size() && out.held != all; ++k) {
			if (!((out.held >> k) & 1u) && std::memchr(begin, kAskedBytes[k], size) != nullptr) out.held |= 1u << k;
		}
		out.line_end_kinds |= line_end_kinds(begin, begin + size, previous);
		utf8.add(reinterpret_cast<const unsigned char*>(begin), size);
		previous = begin[size - 1];
	}
	out.last = previous;
	out.utf8 = utf8.finish();
	return out;
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::optional<FileBytes> read_bytes(int fd, std::size_t parts) {
	const TimedStep step("file bytes read");
	struct stat st {};
	if (::fstat(fd, &st) != 0) return std::nullopt;
	const auto size = static_cast<std::uint64_t>(st.st_size);
	if (parts == 0) parts = parts_for(size);
	parts = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 1, parts));
	// Each part begins at a byte that starts a character: past at most three
	// continuation bytes, which the part before reads to end its sequence.
	// Four in a row are no UTF-8 anywhere.
	std::vector<std::uint64_t> starts{0};
	std::vector<char> before{'\0'};
	bool broken = false;
	for (std::size_t k = 1; k < parts; ++k) {
		std::uint64_t at = std::max(starts.back(), size * k / parts);
		unsigned char bytes[5] = {};
		ssize_t got;
		do {
			got = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(at - 1));
		} while (got < 0 && errno == EINTR);
		if (got < 0) return std::nullopt;
		std::size_t skip = 1;
		while (skip < static_cast<std::size_t>(got) && skip < 4 && continuation(bytes[skip])) ++skip;
		if (skip == 4 && continuation(bytes[4])) broken = true;
		at += skip - 1;
		if (at >= size) break;
		starts.push_back(at);
		before.push_back(static_cast<char>(bytes[skip - 1]));
	}
	std::vector<PartBytes> read(starts.size());
	const auto read_one = [&](std::size_t k) {
		const std::uint64_t to = k + 1 < starts.size() ? starts[k + 1] : size;
		read[k] = read_part(fd, starts[k], to, before[k]);
	};
	read_parts_at_once(starts.size(), read_one);
	FileBytes out;
	out.utf8 = !broken;
	for (const PartBytes& part : read) {
		if (part.failed) return std::nullopt;
		out.held |= part.held;
		out.line_end_kinds |= part.line_end_kinds;
		out.utf8 = out.utf8 && part.utf8;
	}
	if (read.back().last == '\r') out.line_end_kinds |= kCr;
	return out;
}

using Key = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

Key key_of(const struct stat& st) {
	return {st.st_dev, st.st_ino, st.st_size, static_cast<std::int64_t>(st.st_mtim.tv_sec),
	        static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

thread_local ReadOnce* current_scope = nullptr;
thread_local std::map<Key, FileBytes>* known = nullptr;

} // namespace

ReadOnce::ReadOnce() : outer_(current_scope) {
	current_scope = this;
	if (!outer_) known = new std::map<Key, FileBytes>();
}

ReadOnce::~ReadOnce() {
	current_scope = outer_;
	if (!outer_) {
		delete known;
		known = nullptr;
	}
}

std::optional<FileBytes> file_bytes(const std::string& path) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	struct stat st {};
	const bool keyed = known && ::fstat(fd, &st) == 0;
	if (keyed) {
		if (auto found = known->find(key_of(st)); found != known->end()) {
			::close(fd);
			return found->second;
		}
	}
	auto read = read_bytes(fd, 0);
	::close(fd);
	if (read && keyed) known->emplace(key_of(st), *read);
	return read;
}

std::optional<FileBytes> file_bytes_in_parts(const std::string& path, std::size_t parts) {
	const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return std::nullopt;
	auto read = read_bytes(fd, parts);
	::close(fd);
	return read;
}

void note_file_bytes(int fd, const FileBytes& bytes) {
	struct stat st {};
	if (!known || fd < 0 || ::fstat(fd, &st) != 0) return;
	(*known)[key_of(st)] = bytes;
}

void forget_file_bytes(int fd) {
	if (!known || fd < 0) return;
	struct stat st {};
	if (::fstat(fd, &st) != 0) return;
	// Every version of the file: it is about to go.
	for (auto it = known->begin(); it != known->end();) {
		if (std::get<0>(it->first) == st.st_dev && std::get<1>(it->first) == st.st_ino) {
			it = known->erase(it);
		} else {
			++it;
		}
	}
}

} // namespace murvanto::data::csv
