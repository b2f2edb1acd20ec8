// The opening's notice of a file's structure (structure.hpp): every line the
// read leaves out, by its number and why, and the names the reader made.
#include <string>
#include <vector>

#include "data/sources/csv/structure.hpp"
#include "data/sources/meta.hpp"

namespace murvanto::data::csv {
namespace {

// Lines named at most, the rest counted.
constexpr std::size_t kListedLines = 10;

// "4", "4 y 7", "4, 7 y 9"; past the first ten, "... 21 y 12 más".
std::string listed(const std::vector<std::uint64_t>& lines) {
	const std::size_t shown = std::min(lines.size(), kListedLines);
	std::string out;
	for (std::size_t i = 0; i < shown; ++i) {
		// Past ten lines no number counts as last, so the tenth still follows a comma and " y " is
		// kept for the count of the rest: twelve lines end in " y 2 más".
		const bool last = i + 1 == shown && lines.size() <= kListedLines;
		out += i == 0 ? "" : last ? " y " : ", ";
		out += std::to_string(lines[i]);
	}
	if (lines.size() > kListedLines) out += " y " + std::to_string(lines.size() - kListedLines) + " más";
	return out;
}

// `one` and `many` close the sentence and bring their own leading comma, so they are joined
// straight to the number.
std::string skipped_sentence(const std::vector<std::uint64_t>& lines, const char* one, const char* many) {
	if (lines.empty()) return {};
	if (lines.size() == 1) return "Se omitió la línea " + std::to_string(lines.front()) + one;
	return "Se omitieron las líneas " + listed(lines) + many;
}

} // namespace

std::string made_names_notice(const std::vector<std::string>& names, bool row_names) {
	if (names.empty()) return {};
	// Both forms are alike because short_header_names makes a single name here, that of column 0:
	// the header is exactly one field short.
	static constexpr store::CountedSentence kRowNames{
	    "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
	    "{name}.",
	    "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
	    "{name}."};
	// The count is that of the made names: a header of 3 fields over rows of 5 gives 2, with
	// "column3, column4" as the name.
	static constexpr store::CountedSentence kMissingNames{
	    "La cabecera tiene {count} campo menos que las filas: la última columna se llamó {name}.",
	    "La cabecera tiene {count} campos menos que las filas: las últimas columnas se llamaron {name}."};
	// Unlike line numbers, made names are listed in full, however many.
	std::string joined;
	for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
	return store::counted_sentence(row_names ? kRowNames : kMissingNames, names.size(), joined);
}

std::string structure_notice(const NoticeParts& parts) {
	static constexpr store::CountedSentence kPadded{
	    "Una fila tenía menos campos que la tabla; se completó con celdas vacías.",
	    "{count} filas tenían menos campos que la tabla; se completaron con celdas vacías."};
	std::string out;
	// The sentences keep this order; the padded rows need their own test for zero, where the other
	// helpers return an empty string themselves.
	for (const std::string& sentence :
	     {skipped_sentence(parts.title_lines, ", un título sobre la cabecera.", ", títulos sobre la cabecera."),
	      skipped_sentence(parts.remark_lines, ", un comentario que empieza por #.", ", comentarios que empiezan por #."),
	      made_names_notice(parts.made_names, parts.row_names),
	      parts.padded_rows == 0 ? std::string() : store::counted_sentence(kPadded, parts.padded_rows, "")}) {
		// The space goes only between sentences present, so nothing to say leaves the notice
		// empty.
		if (!sentence.empty()) out += (out.empty() ? "" : " ") + sentence;
	}
	return out;
}

} // namespace murvanto::data::csv
