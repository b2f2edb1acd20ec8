/*
 * Finds out how the columns sniffed as BOOLEAN are written and turns those not spelled as booleans
 * into VARCHAR. Each column gets a few yes-or-no aggregates, asked first of a 2048-row sample and
 * then of the whole source for the columns still open. Results follow the order of the BOOLEAN
 * columns, so keep_spelled_booleans needs the same list with its types unchanged.
 */
#include "data/sources/csv/boolean_spelling.hpp"

#include "data/sources/csv/csv_scan.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::csv {

std::vector<std::string> boolean_spelling_checks(const std::string& name) {
	const std::string q = plots::quote_identifier(name);
	const std::string length = "length(trim(" + q + "))";
	// A value of the column is one of the engine's boolean forms: a word is
	// any of more than one letter.
	return {any_row(length + " > 1"), any_row(both(length + " = 1", "TRY_CAST(" + q + " AS BOOLEAN)")),
	        any_row(both(length + " = 1", "NOT TRY_CAST(" + q + " AS BOOLEAN)"))};
}

// first is where the column's flags begin in a row shared by several columns.
BooleanSpelling boolean_spelling_from(const db::Row& row, std::size_t first) {
	const auto flag = [&](std::size_t k) {
		// No answer: kept BOOLEAN, as the sniffer read it.
		return first + k >= row.size() || row[first + k].as_bool().value_or(true);
	};
	return {flag(0), flag(1), flag(2)};
}

std::vector<BooleanSpelling> boolean_spellings_read(db::Connection& conn, const std::string& source,
                                                    const std::vector<CsvColumn>& columns) {
	std::vector<std::string> names;
	for (const auto& column : columns) {
		if (column.type == "BOOLEAN") names.push_back(column.name);
	}
	std::vector<BooleanSpelling> out(names.size(), BooleanSpelling{true, true, true});
	if (names.empty()) return out;
	const auto spellings = [&](const std::vector<std::size_t>& which, const std::string& from) {
		std::vector<std::string> items;
		for (std::size_t k : which) {
			for (auto& item : boolean_spelling_checks(names[k])) items.push_back(std::move(item));
		}
		auto row = aggregate_row(conn, items, from);
		for (std::size_t j = 0; j < which.size(); ++j) {
			// A failed query counts as spelled, so the column stays BOOLEAN.
			out[which[j]] = row ? boolean_spelling_from(*row, j * kBooleanSpellingChecks) : BooleanSpelling{true, true, true};
		}
	};
	std::vector<std::size_t> all;
	for (std::size_t k = 0; k < names.size(); ++k) all.push_back(k);
	spellings(all, "(SELECT * FROM " + source + " LIMIT 2048)");
	std::vector<std::size_t> open;
	for (std::size_t k = 0; k < names.size(); ++k) {
		if (!out[k].spelled()) open.push_back(k);
	}
	// The full scan is skipped when the sample settled every column.
	if (!open.empty()) spellings(open, source);
	return out;
}

void keep_spelled_booleans(std::vector<CsvColumn>& columns, const std::vector<BooleanSpelling>& spellings) {
	std::size_t k = 0;
	for (auto& column : columns) {
		if (column.type != "BOOLEAN") continue;
		if (k < spellings.size() && !spellings[k].spelled()) column.type = "VARCHAR";
		// Counts BOOLEAN columns alone, including those just switched, to stay in step with
		// spellings.
		++k;
	}
}

} // namespace murvanto::data::csv
