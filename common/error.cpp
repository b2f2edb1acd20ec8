#include "common/error.hpp"

#include <cstring>

namespace murvanto {

Error Error::source_changed() {
	return Error(ErrorKind::SourceChanged, "Source changed; reopen the file to create a new dataset revision");
}

std::string os_error_text(int err) {
	char buffer[256];
	// GNU strerror_r returns the text, which may or may not live in buffer.
	const char* description = strerror_r(err, buffer, sizeof buffer);
	return std::string(description) + " (os error " + std::to_string(err) + ")";
}

Error Error::from_errno(int err) { return Error(ErrorKind::Io, os_error_text(err)); }

} // namespace murvanto
