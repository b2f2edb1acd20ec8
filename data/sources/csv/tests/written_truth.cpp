/*
 * Judges an opened file against the truth its generator wrote down: column names, the lines its
 * notice names as skipped, the rows, and whether padding was told. written_differs gathers each
 * mismatch as a kind with an account, in the Difference that Tally::add takes. Some outcomes are
 * left open by the truth, such as a footer that may be skipped or read as a row, so the expected
 * rows are settled only after the notice has been read.
 */
#include "data/sources/csv/tests/written_truth.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <set>

namespace murvanto::data::testing {
namespace {

std::string listed(const std::set<int>& lines) {
	std::string out;
	for (const int line : lines) out += (out.empty() ? "" : ",") + std::to_string(line);
	return out.empty() ? "none" : out;
}

std::string listed(const std::vector<std::optional<std::string>>& names) {
	std::string out;
	// A name the truth leaves open is shown as <made>; written_differs takes any name there that
	// is not empty.
	for (const auto& name : names) out += (out.empty() ? "" : " | ") + (name ? escaped(*name, 80) : "<made>");
	return out;
}

// A number standing alone in `text` (no digit right before or after it).
bool holds_number(const std::string& text, int number) {
	// Looks at each occurrence in turn: 12 is not found in "112 filas" but is in "112 o 12 filas".
	const std::string digits = std::to_string(number);
	for (std::size_t at = text.find(digits); at != std::string::npos; at = text.find(digits, at + 1)) {
		const std::size_t end = at + digits.size();
		const bool alone_before = at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1]));
		const bool alone_after = end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]));
		if (alone_before && alone_after) return true;
	}
	return false;
}

// Whether the notice tells how many rows were padded: a sentence about rows
// ("fila") holding one of `counts` (one row may be told in a word), other
// than those naming skipped lines and the one on the names the reader made.
bool tells_padding(const std::string& notice, const std::vector<int>& counts) {
	std::size_t begin = 0;
	while (begin < notice.size()) {
		// A full stop counts as an end only with a space after it. The last sentence runs to the
		// end of the notice, and `begin` then passes the size and stops the loop.
		std::size_t end = notice.find(". ", begin);
		if (end == std::string::npos) end = notice.size();
		const std::string sentence = notice.substr(begin, end - begin);
		begin = end + 2;
		// "Se omiti" covers both "Se omitió" and "Se omitieron". These sentences hold line
		// numbers, which could equal a count by chance.
		if (sentence.starts_with("Se omiti") || sentence.starts_with("Cada fila tiene un campo más") ||
		    sentence.starts_with("La cabecera tiene")) {
			continue;
		}
		if (sentence.find("fila") == std::string::npos) continue;
		for (const int count : counts) {
			if (holds_number(sentence, count)) return true;
			if (count == 1 && (sentence.find("una fila") != std::string::npos ||
			                   sentence.find("Una fila") != std::string::npos)) {
				return true;
			}
		}
	}
	return false;
}

// Has the signature of SameCell, so compare_rows can take it. The allowance runs one way: an
// expected NULL read as the text "NA" still differs.
bool same_cell(const std::optional<std::string>& want, const std::optional<std::string>& got,
               const std::string& type) {
	// "NA" is R's missing value: kept as text or read as NULL.
	return same_value(want, got, type) || (want == "NA" && !got);
}

} // namespace

Difference written_differs(const WrittenTruth& truth, const Result<OpenedCells>& opened) {
	Difference out;
	if (!opened) {
		out.kinds.push_back("refused");
		out.account += "  refused: " + opened.error().text() + "\n";
		// Nothing was opened, so there is nothing for the later checks to look at.
		return out;
	}
	// The sizes are compared first, which keeps the index within both lists.
	bool names_right = opened->names.size() == truth.names.size();
	for (std::size_t c = 0; names_right && c < truth.names.size(); ++c) {
		names_right = truth.names[c] ? opened->names[c] == *truth.names[c] : !opened->names[c].empty();
	}
	if (!names_right) {
		out.kinds.push_back("names");
		out.account += "  header on line " + std::to_string(truth.header_line) + ", names expected: " +
		               listed(truth.names) + "\n  names got:      " + shown(opened->names) + "\n";
	}

	const std::string notice = opened->notice.value_or("");
	std::set<int> named;
	int more = 0;
	for (const auto& sentence : skipped_sentences(notice)) {
		// A list that could not be parsed brings its -1 in here, and it then surfaces among the
		// wrongly named lines.
		named.insert(sentence.lines.begin(), sentence.lines.end());
		more += sentence.more;
	}
	// Lines the notice may name: those it must, those it may, and the footers. Only truth.named is
	// required below.
	std::set<int> allowed(truth.named.begin(), truth.named.end());
	allowed.insert(truth.may.begin(), truth.may.end());
	for (const auto& footer : truth.footers) allowed.insert(footer.line);
	std::set<int> unnamed;
	for (const int line : truth.named) {
		if (!named.contains(line)) unnamed.insert(line);
	}
	// Past ten lines a sentence counts the rest: those may be any of the unnamed.
	if (unnamed.size() > static_cast<std::size_t>(more)) {
		out.kinds.push_back("unnamed lines");
		out.account += "  lines to be named: " + listed(std::set<int>(truth.named.begin(), truth.named.end())) +
		               "; not named: " + listed(unnamed) + (more > 0 ? " (" + std::to_string(more) + " more counted)" : "") + "\n";
	}
	std::set<int> wrongly;
	// std::set_difference needs both ranges sorted, which std::set gives.
	std::set_difference(named.begin(), named.end(), allowed.begin(), allowed.end(),
	                    std::inserter(wrongly, wrongly.end()));
	if (!wrongly.empty()) {
		out.kinds.push_back("named a row");
		out.account += "  named, though the header or a row (header on line " + std::to_string(truth.header_line) +
		               "): " + listed(wrongly) + "\n";
	}

	std::vector<Cells> rows = truth.rows;
	int footers_as_rows = 0;
	for (const auto& footer : truth.footers) {
		// A footer named as skipped must not be among the rows; one that is not named is expected
		// after them, in the order of truth.footers.
		if (named.contains(footer.line)) continue;
		rows.push_back(footer.cells);
		++footers_as_rows;
	}
	compare_rows(rows, *opened, same_cell, out);

	if (truth.padded > 0) {
		std::vector<int> counts{truth.padded};
		// A footer note read as a row is padded too.
		if (footers_as_rows > 0) counts.push_back(truth.padded + footers_as_rows);
		if (!tells_padding(notice, counts)) {
			out.kinds.push_back("padding untold");
			out.account += "  rows padded: " + std::to_string(truth.padded) + "\n";
		}
	}
	// Comes last, once the kinds are complete, so the notice is quoted once and only for a file
	// that differs.
	if (!out.kinds.empty()) out.account += "  notice: " + escaped(notice.empty() ? "<none>" : notice, 400) + "\n";
	return out;
}

} // namespace murvanto::data::testing
