/*
 * Turns DuckDB's error texts about a source into sentences for the user, purely by matching pieces
 * of their English wording, so a changed wording falls through to a more general answer. Raw text
 * is first cut down by source_message; plain_refusal in import.cpp then asks csv_line_message,
 * after it file_message, and last naming_the_file, which hands back what it does not recognise.
 * The functions keep no state and work on their arguments alone. They are tied by wording: some
 * look for marks or phrases that others here wrote.
 */
#include "data/sources/engine_messages.hpp"

#include <array>
#include <charconv>
#include <vector>

#include "data/sources/csv/csv.hpp"

namespace murvanto::data {

namespace {

// A line of the message longer than this is cut: DuckDB quotes the offending
// row whole ("Original Line: ..."), which for a row of megabytes would make a
// message no one can read.
constexpr std::size_t kMaxLine = 500;

// Works line by line and keeps the line breaks, a trailing one included. Running it on its own
// result changes nothing, which matters because import.cpp can send one error through
// source_message twice: a line cut to 500 bytes plus the three of the ellipsis is 503 long, and is
// cut at 500 and marked again.
std::string shorten_lines(const std::string& text) {
	std::string out;
	std::size_t start = 0;
	while (start <= text.size()) {
		std::size_t end = text.find('\n', start);
		if (end == std::string::npos) end = text.size();
		std::string_view line(text.data() + start, end - start);
		if (line.size() > kMaxLine) {
			// The line is longer than kMaxLine, so line[cut] exists. If byte 500 is the second
			// byte of a character begun at 499, the cut steps back to 499 and the character is
			// dropped whole.
			std::size_t cut = kMaxLine;
			// Never inside a UTF-8 sequence.
			while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
			out.append(line.substr(0, cut));
			// csv_line_message takes this mark at the end of a quoted row as the sign that the row
			// is not whole; change both together.
			out += "…";
		} else {
			out.append(line);
		}
		if (end == text.size()) break;
		out += '\n';
		start = end + 1;
	}
	return out;
}

} // namespace

namespace {

// The number after `label` in `text`, if one stands there.
std::optional<std::uint64_t> number_after(std::string_view text, std::string_view label) {
	// Looks at the first occurrence of the label only, and the digits must follow it at once,
	// since from_chars skips no spaces. What comes after the digits is ignored; a number too large
	// for 64 bits gives nullopt.
	const auto at = text.find(label);
	if (at == std::string_view::npos) return std::nullopt;
	const char* first = text.data() + at + label.size();
	std::uint64_t value = 0;
	auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
	if (ec != std::errc()) return std::nullopt;
	return value;
}

// The text between `open` and the next `close` after it.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close) {
	const auto at = text.find(open);
	if (at == std::string_view::npos) return std::nullopt;
	// The search for the closing piece starts past the opening one, so the two may share
	// characters. The view returned points into the caller's text.
	const auto start = at + open.size();
	const auto end = text.find(close, start);
	if (end == std::string_view::npos) return std::nullopt;
	return text.substr(start, end - start);
}

// Compares the whole type name, so a type with parameters, such as DECIMAL(18,3), gets the general
// wording.
std::string_view type_in_words(std::string_view type) {
	if (type == "BIGINT" || type == "INTEGER") return "a whole number";
	if (type == "DOUBLE") return "a number";
	if (type == "DATE") return "a date";
	if (type == "TIMESTAMP") return "a date and time";
	if (type == "BOOLEAN") return "true or false";
	return "a value of the column's type";
}

bool contains(std::string_view text, std::string_view piece) { return text.find(piece) != std::string_view::npos; }

} // namespace

std::optional<std::string> csv_line_message(
    std::string_view message, std::string_view file_name, std::string_view delimiter, char quote,
    const std::function<std::optional<std::uint64_t>(std::uint64_t)>& line_of_record) {
	auto line_number = number_after(message, "CSV Error on Line: ");
	if (!line_number) return std::nullopt;
	if (line_of_record) {
		// When the record cannot be turned into a line, DuckDB's own number stays.
		if (auto line = line_of_record(*line_number)) line_number = line;
	}
	// The quoted line and the reason follow on lines of their own.
	std::string_view original;
	// Stays false when no row is quoted, which keeps the fields from being counted in an empty
	// text.
	bool original_whole = false;
	std::string_view reason;
	// Of a file whose lines end in CR LF, the engine quotes the line after
	// a line end of its own ("Original Line: \n3,4,5").
	bool original_next = false;
	// The label is known to be there, as number_after has just found it. From here start stands on
	// the line break before the line to be read; a message of one line skips the loop and leaves
	// the reason empty.
	std::size_t start = message.find('\n', message.find("CSV Error on Line: "));
	while (start != std::string_view::npos && start < message.size()) {
		// The minimum turns a missing line break into the end of the message, which also ends the
		// loop.
		const std::size_t end = std::min(message.find('\n', start + 1), message.size());
		const std::string_view line = message.substr(start + 1, end - start - 1);
		if (line == "Original Line: ") {
			original_next = true;
		} else if (original_next || line.starts_with("Original Line: ")) {
			// 15 is the length of "Original Line: ".
			original = original_next ? line : line.substr(15);
			original_whole = !original.ends_with("…");
			original_next = false;
		} else if (reason.empty() && !line.empty()) {
			// The first line that is neither empty nor the quoted row is kept; later ones do not
			// replace it.
			reason = line;
		}
		start = end;
	}
	const std::string where = "Line " + std::to_string(*line_number) + " of " + std::string(file_name);
	const auto expected = number_after(reason, "Expected Number of Columns: ");
	const auto found = number_after(reason, "Found: ");
	if (expected && found) {
		std::uint64_t fields = *found;
		// Too few fields means the row ended, so the count is final; too many is only a lower
		// bound.
		bool exact = *found < *expected;
		if (!delimiter.empty() && original_whole) {
			// The own count replaces DuckDB's only where it agrees on the direction. With 3
			// expected and 4 found, a count of 5 gives "5" instead of "at least 4"; a count of 2
			// would contradict the refusal, so 4 stays as a lower bound.
			const std::uint64_t counted = csv::count_fields(original, delimiter, quote);
			// DuckDB's count is the least the line holds when it has too many.
			if ((*found > *expected && counted >= *found) || (*found < *expected && counted < *expected)) {
				fields = counted;
				exact = true;
			}
		}
		return row_width_message(*line_number, file_name, fields, exact, *expected);
	}
	if (auto column = between(reason, "Error when converting column \"", "\"."); column) {
		// For the reason: Could not convert string "x" to 'BIGINT', the value is x and the type
		// BIGINT, told as "a whole number". If either is missing, the sentence names just the
		// column.
		const auto value = between(reason, "Could not convert string \"", "\" to '");
		const auto type = between(reason, "\" to '", "'");
		if (value && type) {
			return where + " holds \"" + std::string(*value) + "\" in the column \"" + std::string(*column) +
			       "\", which does not read as " + std::string(type_in_words(*type));
		}
		return where + " holds a value that does not read as the column \"" + std::string(*column) + "\" does";
	}
	if (contains(reason, "unterminated quote")) return unclosed_quote_message(*line_number, file_name);
	if (auto most = number_after(reason, "Maximum line size of ")) {
		return where + " is longer than " + std::to_string(*most) + " bytes, the longest line the reader takes";
	}
	return where + " cannot be read as a row of the table";
}

std::string row_width_message(std::uint64_t line, std::string_view file_name, std::uint64_t fields, bool exact,
                              std::uint64_t header) {
	// No name: "del archivo", which naming_the_file names later. Each
	// sentence's pieces are written whole, as the interface's table of
	// sentences holds them.
	const std::string where = "La línea " + std::to_string(line) +
	                          (file_name.empty() ? std::string(" del archivo") : " de " + std::string(file_name));
	// Used for rows with too many fields; the branch for too few writes its own count, without "al
	// menos".
	const std::string has = (exact ? " tiene " : " tiene al menos ") + std::to_string(fields);
	if (fields < header) {
		return where + " tiene " + std::to_string(fields) + " campos y la cabecera " + std::to_string(header) +
		       "; cada fila debe tener tantos campos como la cabecera.";
	}
	if (header == 1) {
		return where + has +
		       " campos y la primera línea, leída como cabecera, solo 1; si las líneas sobre la tabla son notas o un título, quítalas y vuelve a abrir el archivo.";
	}
	return where + has + " campos y la cabecera " + std::to_string(header) +
	       "; ninguna fila puede tener más campos que la cabecera.";
}

std::string unclosed_quote_message(std::uint64_t line, std::string_view file_name) {
	return "Line " + std::to_string(line) + " of " + std::string(file_name) + " opens a quoted value that is never closed";
}

std::string nul_in_header_message(std::uint64_t line) {
	return "La línea " + std::to_string(line) +
	       " del archivo, la cabecera, contiene un carácter nulo (el byte 0), que un nombre de columna no puede "
	       "llevar; quítalo y vuelve a abrir el archivo";
}

std::string naming_the_file(std::string message, std::string_view file_name) {
	constexpr std::string_view kTheFile = " of the file ";
	constexpr std::string_view kElArchivo = " del archivo ";
	if (message.starts_with("La línea ")) {
		const auto at = message.find(kElArchivo);
		if (at == std::string::npos) return message;
		return message.replace(at, kElArchivo.size(), " de " + std::string(file_name) + " ");
	}
	if (!message.starts_with("Line ")) return message;
	const auto at = message.find(kTheFile);
	if (at == std::string::npos) return message;
	return message.replace(at, kTheFile.size(), " of " + std::string(file_name) + " ");
}

// The first test that matches decides. import_rows also uses nullopt as an answer: a database
// error from the Parquet column probe that is unknown here is reported as damaged metadata.
std::optional<std::string> file_message(std::string_view message, std::string_view file_name) {
	const std::string file = "The file " + std::string(file_name);
	if (contains(message, "encryption_config") || contains(message, "encrypted")) {
		return file + " is an encrypted Parquet file; save a copy without encryption and open that instead";
	}
	if (contains(message, "No magic bytes found") || contains(message, "too small to be a Parquet file")) {
		return file + " is not a Parquet file, or it is cut short or damaged";
	}
	if (contains(message, "Need at least one non-root column")) {
		return file + " is a Parquet file without any columns, so there is nothing to open";
	}
	// The engine's checks of the schema: a footer whose types contradict
	// each other (a text annotation on numbers, a fixed length never given,
	// a group's annotation on a single value, a DECIMAL without a precision).
	if (contains(message, "TProtocolException") || contains(message, "Couldn't deserialize thrift") ||
	    contains(message, "Invalid Parquet file") || contains(message, "Footer length") ||
	    contains(message, "converted type can only be set for") || contains(message, "requires length to be set") ||
	    contains(message, "Unsupported converted type") || contains(message, "DECIMAL requires a length and scale") ||
	    contains(message, "Invalid DECIMAL precision")) {
		return parquet_metadata_damaged(file_name);
	}
	if (contains(message, "not possible to automatically detect the CSV parsing dialect")) {
		// unless_quote_unclosed in import.cpp searches for " cannot be split into columns: " to
		// decide whether to look for an unclosed quote, so the wording must change in both places.
		return file + " cannot be split into columns: no delimiter gives its lines the same number of fields";
	}
	return std::nullopt;
}

std::string parquet_metadata_damaged(std::string_view file_name) {
	return "The file " + std::string(file_name) +
	       " cannot be read as Parquet: its metadata is damaged or in a form this program does not know";
}

std::string parquet_decimal_too_wide(std::string_view file_name, std::string_view column, std::int64_t precision) {
	return parquet_metadata_damaged(file_name) + " (the column \"" + std::string(column) + "\" is a DECIMAL of " +
	       std::to_string(precision) + " digits; up to 38 can be read)";
}

// import_source replaces a failed import's message with advice on smaller files when this holds.
bool says_out_of_memory(std::string_view message) {
	return contains(message, "Out of Memory") || contains(message, "could not allocate block") ||
	       contains(message, "failed to allocate data of size") || contains(message, "failed to pin block");
}

bool says_not_utf8(std::string_view message) {
	return message == kNotUtf8 || (message.find("Invalid unicode") != std::string_view::npos &&
	                               message.find("not utf-8 encoded") != std::string_view::npos);
}

std::string source_message(std::string_view message, std::string_view engine_path, std::string_view shown_path) {
	// Tested on the whole message, before anything is cut from it.
	if (says_not_utf8(message)) return kNotUtf8;
	std::string text(message);
	// The first paragraph; what follows is advice, settings or the statement.
	static constexpr std::array<std::string_view, 7> kEnds = {
	    "\n\n", "\nLINE ", "\nPossible Solution", "\nPossible solutions", "\nPossible fixes", "\n  file = ",
	    "\nThe search space used was"};
	std::size_t end = text.size();
	// A marker that is absent yields npos, which the minimum ignores, so the earliest one present
	// decides. The match respects case: "\nLINE " does not cut at a line starting with "Line ".
	for (auto marker : kEnds) end = std::min(end, text.find(marker));
	text.resize(end);
	while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) text.pop_back();
	// An empty path would match at every position without moving forward, and the loop below would
	// never end.
	if (engine_path.empty()) return shorten_lines(text);
	std::string out;
	// The result is built in a second string, so a shown path that itself contains the engine's
	// path is not replaced again.
	std::size_t position = 0;
	while (true) {
		const std::size_t at = text.find(engine_path, position);
		if (at == std::string::npos) break;
		const std::size_t after = at + engine_path.size();
		// "/proc/self/fd/1" must not match the start of "/proc/self/fd/12".
		const bool longer = after < text.size() && text[after] >= '0' && text[after] <= '9';
		out.append(text, position, at - position);
		out += longer ? engine_path : shown_path;
		position = after;
	}
	out.append(text, position, std::string::npos);
	// Shortened after the paths are written, so the limit applies to the text as shown and no
	// engine path is cut in half before it can be matched.
	return shorten_lines(out);
}

} // namespace murvanto::data
