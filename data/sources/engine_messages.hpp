#pragma once
// DuckDB's messages about a source, as the user of this program reads them.
// DuckDB follows its first paragraph with advice about reader options
// (encoding=..., ignore_errors=..., sample_size=...) that this program does
// not offer, a dump of its internal settings and the statement it ran; none
// of that helps, and the name it reads the file by is the descriptor's.
#include <string>
#include <string_view>

namespace murvanto::data {

// The first paragraph of `message`, with `engine_path` written as
// `shown_path`; a file that is not UTF-8 gets one plain sentence instead.
std::string source_message(std::string_view message, std::string_view engine_path, std::string_view shown_path);

// True for DuckDB's complaint about bytes that are not UTF-8, before or after
// `source_message` has turned it into kNotUtf8.
bool says_not_utf8(std::string_view message);

inline constexpr const char* kNotUtf8 = "The file is not UTF-8 text; save it as UTF-8 and open it again";
inline constexpr const char* kEmptyCsv = "The file holds no data: it is empty or has only blank lines";

} // namespace murvanto::data
