// Frames between materialize_query and the query worker.
#include "data/workspace/worker_channel.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace murvanto::data::workspace::channel {
namespace {

void put_u64(std::string& out, std::uint64_t value) {
	for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_u64(std::string_view bytes) {
	std::uint64_t value = 0;
	for (int i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
	return value;
}

// Reads exactly `size` bytes; false at the end of the stream.
Result<bool> read_exact(int fd, char* out, std::size_t size) {
	std::size_t got = 0;
	while (got < size) {
		const ssize_t n = ::read(fd, out + got, size - got);
		if (n < 0) {
			if (errno == EINTR) continue;
			return fail(Error::from_errno(errno));
		}
		if (n == 0) {
			if (got == 0) return false;
			return fail(Error::io("the query worker's answer ended in the middle of a frame"));
		}
		got += static_cast<std::size_t>(n);
	}
	return true;
}

} // namespace

void put_text(std::string& body, std::string_view text) {
	put_u64(body, text.size());
	body.append(text);
}

std::optional<std::string> Reader::text() {
	if (rest_.size() < 8) return std::nullopt;
	const std::uint64_t size = get_u64(rest_);
	rest_.remove_prefix(8);
	if (size > rest_.size()) return std::nullopt;
	std::string out(rest_.substr(0, size));
	rest_.remove_prefix(size);
	return out;
}

std::string encode(char tag, std::string_view body) {
	std::string out(1, tag);
	put_u64(out, body.size());
	out.append(body);
	return out;
}

std::string encode_status(const Status& status) {
	if (status) return encode(kDone, {});
	std::string body(1, static_cast<char>(status.error().kind));
	body.append(status.error().message);
	return encode(kFailed, body);
}

std::optional<Status> decode_status(const Frame& frame) {
	if (frame.tag == kDone && frame.body.empty()) return Status{};
	if (frame.tag != kFailed || frame.body.empty()) return std::nullopt;
	const auto kind = static_cast<unsigned char>(frame.body[0]);
	if (kind > static_cast<unsigned char>(ErrorKind::Spss)) return std::nullopt;
	return fail(Error(static_cast<ErrorKind>(kind), frame.body.substr(1)));
}

Status send_all(int fd, std::string_view bytes) {
	while (!bytes.empty()) {
		const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
		if (n < 0) {
			if (errno == EINTR) continue;
			return fail(Error::from_errno(errno));
		}
		bytes.remove_prefix(static_cast<std::size_t>(n));
	}
	return {};
}

Result<std::optional<Frame>> receive(int fd) {
	char head[9];
	MV_ASSIGN_OR_RETURN(const bool started, read_exact(fd, head, sizeof head));
	if (!started) return std::optional<Frame>{};
	const std::uint64_t size = get_u64(std::string_view(head + 1, 8));
	if (size > kMaxFrameBytes) return fail(Error::io("the query worker sent an oversized frame"));
	Frame frame;
	frame.tag = head[0];
	frame.body.resize(size);
	if (size > 0) {
		MV_ASSIGN_OR_RETURN(const bool complete, read_exact(fd, frame.body.data(), size));
		if (!complete) return fail(Error::io("the query worker's answer ended in the middle of a frame"));
	}
	return std::optional<Frame>(std::move(frame));
}

} // namespace murvanto::data::workspace::channel
