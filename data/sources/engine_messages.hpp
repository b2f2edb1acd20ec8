#pragma once
// DuckDB's messages about a source, as the user of this program reads them.
// DuckDB follows its first paragraph with advice about reader options
// (encoding=..., ignore_errors=..., sample_size=...) that this program does
// not offer, a dump of its internal settings and the statement it ran; none
// of that helps, and the name it reads the file by is the descriptor's.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace murvanto::data {

// The first paragraph of `message`, with `engine_path` written as
// `shown_path`; a file that is not UTF-8 gets one plain sentence instead.
std::string source_message(std::string_view message, std::string_view engine_path, std::string_view shown_path);

// True for DuckDB's complaint about bytes that are not UTF-8, before or after
// `source_message` has turned it into kNotUtf8.
bool says_not_utf8(std::string_view message);

// DuckDB's refusal of one line of a CSV file ("CSV Error on Line: 7", the
// line and the reason) as one sentence naming the file by `file_name` and
// the line. The fields of the line are counted with `delimiter` and `quote`
// when they are known (an empty delimiter when not), since DuckDB stops
// counting at the first field too many; `line_of_record`, when given, turns
// DuckDB's record number into the line of the file (a quoted value may run
// over several lines). nullopt for any other message.
std::optional<std::string> csv_line_message(
    std::string_view message, std::string_view file_name, std::string_view delimiter, char quote,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& line_of_record = {});

// The refusal of a CSV row of `fields` fields (`exact` false: at least so
// many) on `line` under a header of `header`, a whole sentence; an empty
// `file_name` says "del archivo".
std::string row_width_message(std::uint64_t line, std::string_view file_name, std::uint64_t fields, bool exact,
                              std::uint64_t header);

// The refusal of a CSV whose quoted value, opened on `line`, is never closed.
std::string unclosed_quote_message(std::uint64_t line, std::string_view file_name);

// The refusal of a CSV whose header, on `line`, holds a NUL byte: no
// statement can name such a column.
std::string nul_in_header_message(std::uint64_t line);

// The CSV plan's own sentences say "Line 7 of the file" or "La línea 7 del
// archivo": the file named.
std::string naming_the_file(std::string message, std::string_view file_name);

// DuckDB's refusal of a whole source file (a Parquet file whose footer is
// damaged or encrypted, a CSV whose dialect no candidate fits) as one
// sentence naming it; nullopt for any other message.
std::optional<std::string> file_message(std::string_view message, std::string_view file_name);

// The refusal of a Parquet file whose metadata cannot be taken as it stands.
std::string parquet_metadata_damaged(std::string_view file_name);
// The same for a column of bytes declared DECIMAL with `precision` digits,
// more than the engine's decimals hold, named by its path.
std::string parquet_decimal_too_wide(std::string_view file_name, std::string_view column, std::int64_t precision);

// True for DuckDB's complaints of running out of the memory it may use.
bool says_out_of_memory(std::string_view message);

// In Spanish, as the backend's other sentences; the page reads it in English where asked.
inline constexpr const char* kNotUtf8 = "El archivo no es texto UTF-8; guárdalo como UTF-8 y vuelve a abrirlo";
inline constexpr const char* kEmptyCsv = "The file holds no data: it is empty or has only blank lines";

} // namespace murvanto::data
