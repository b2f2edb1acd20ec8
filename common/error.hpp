#pragma once
// The error value every fallible operation returns. Its text is the sentence
// the front-end shows, so it is kept exactly as produced.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace murvanto {

// The variants the dataset store distinguishes; the other subsystems only
// use Message.
enum class ErrorKind {
	Message,
	RemoteDownloadRequired,
	SourceChanged,
	Database,
	Io,
	Json,
	Spreadsheet,
	Spss,
};

struct Error {
	ErrorKind kind = ErrorKind::Message;
	std::string message;

	Error() = default;
	Error(ErrorKind k, std::string text) : kind(k), message(std::move(text)) {}
	explicit Error(std::string text) : message(std::move(text)) {}

	static Error msg(std::string text) { return Error(ErrorKind::Message, std::move(text)); }
	static Error database(std::string text) { return Error(ErrorKind::Database, std::move(text)); }
	static Error io(std::string text) { return Error(ErrorKind::Io, std::move(text)); }
	static Error json(std::string text) { return Error(ErrorKind::Json, std::move(text)); }
	static Error source_changed();
	// An operating-system failure, worded "<description> (os error <n>)".
	static Error from_errno(int err);

	const std::string& text() const { return message; }
	bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error::msg(std::move(text))); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
	return std::unexpected<Error>(Error(kind, std::move(text)));
}

// "<description> (os error <n>)", the wording of an operating-system failure.
std::string os_error_text(int err);

} // namespace murvanto

#define MV_CONCAT_INNER(a, b) a##b
#define MV_CONCAT(a, b) MV_CONCAT_INNER(a, b)

// Propagates the error of a Status-returning expression.
#define MV_RETURN_IF_ERROR(expr)                                                                        \
	do {                                                                                                \
		auto&& mv_status_ = (expr);                                                                     \
		if (!mv_status_) return std::unexpected(std::move(mv_status_).error());                        \
	} while (0)

// Declares `lhs` from a Result-returning expression, or propagates its error.
#define MV_ASSIGN_OR_RETURN(lhs, expr) MV_ASSIGN_OR_RETURN_IMPL(MV_CONCAT(mv_result_, __LINE__), lhs, expr)
#define MV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                                                        \
	auto tmp = (expr);                                                                                  \
	if (!tmp) return std::unexpected(std::move(tmp).error());                                          \
	lhs = std::move(*tmp)
