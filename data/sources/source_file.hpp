#pragma once
// A local source file held open by descriptor while DuckDB reads it.
//
// DuckDB reads the path text it is given as a pattern: `report [final].csv`
// would read `report f.csv`, `sales[12].parquet` both `sales1` and `sales2`,
// and a name that is not valid UTF-8 cannot be written as SQL text at all. So
// DuckDB is never given the file's own name: it gets the descriptor's name in
// /proc/self/fd, which holds no pattern characters and can only mean the file
// that was opened, and fingerprinted, here.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace murvanto::data {

// "file name contained an unexpected NUL byte" for a path holding a NUL, which
// every operating-system call would silently cut short.
Status check_path_text(std::string_view path);

class SourceFile {
public:
	// Opens `path` for reading. Only regular files are opened: a folder fails
	// as reading one does ("Is a directory"), a FIFO, device or socket at once,
	// without waiting for a writer.
	static Result<SourceFile> open(const std::filesystem::path& path);

	SourceFile(SourceFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
	SourceFile& operator=(SourceFile&& other) noexcept;
	SourceFile(const SourceFile&) = delete;
	SourceFile& operator=(const SourceFile&) = delete;
	~SourceFile();

	int descriptor() const { return fd_; }
	// The name DuckDB reads the file by: "/proc/self/fd/N".
	std::string engine_path() const;

private:
	explicit SourceFile(int fd) : fd_(fd) {}
	int fd_ = -1;
};

// The sentence for a source that is neither a regular file nor a folder.
inline constexpr const char* kNotARegularFile = "Not a regular file: only data files can be opened";

} // namespace murvanto::data
