#pragma once
// The conversation between materialize_query and the query worker, over one
// local socket. A frame is a tag byte, a 64-bit length (little-endian) and
// that many bytes; texts inside a frame are each a 64-bit length and bytes.
//
//   caller -> worker  'P' work folder, query, then per table its alias, its
//                     column count and each column's id and type: which
//                     tables the query reads (a worker of its own)
//   worker -> caller  'R' the positions read, each as decimal text, or 'E'
//   caller -> worker  'Q' work folder, query, the time-out in milliseconds
//                     (decimal text), then alias and path per source
//   worker -> caller  'S' the result statement starts (the time-out counts from here)
//   worker -> caller  'K' done, or 'E' failed: one byte of ErrorKind and the message
//   caller -> worker  'C' the temporary file to copy the result into (or the
//                     socket closed: nothing more to do)
//   worker -> caller  'K' or 'E' for the copy
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::workspace::channel {

inline constexpr char kReadsRequest = 'P';
inline constexpr char kReads = 'R';
inline constexpr char kRequest = 'Q';
inline constexpr char kStarted = 'S';
inline constexpr char kDone = 'K';
inline constexpr char kFailed = 'E';
inline constexpr char kCopy = 'C';

// The most bytes a frame may announce: a query, 32 aliases and their paths
// fit many times over; a broken peer cannot make the reader allocate more.
inline constexpr std::uint64_t kMaxFrameBytes = 16u << 20;

struct Frame {
	char tag = 0;
	std::string body;
};

// Texts packed into a frame body and read back in order.
void put_text(std::string& body, std::string_view text);
class Reader {
public:
	explicit Reader(std::string_view body) : rest_(body) {}
	std::optional<std::string> text();
	bool at_end() const { return rest_.empty(); }

private:
	std::string_view rest_;
};

std::string encode(char tag, std::string_view body);
std::string encode_status(const Status& status);
// The Status a 'K' or 'E' frame carries; nullopt for another frame.
std::optional<Status> decode_status(const Frame& frame);

// Writes all of `bytes`; no SIGPIPE when the peer has gone.
Status send_all(int fd, std::string_view bytes);
// One whole frame; nullopt at a clean end of the stream before a frame
// starts, an error for a broken or oversized one.
Result<std::optional<Frame>> receive(int fd);

} // namespace murvanto::data::workspace::channel
