#pragma once
// How a column the sniffer read as BOOLEAN spells true and false. The
// sniffer takes a column of F alone (a sex, a grade) for false; a column is
// kept BOOLEAN only where some value spells a truth value as a word (true,
// false, yes, no) or where both one-letter forms occur, and is text, as
// written, otherwise. The answer is found by the pass over the file the plan
// makes anyway (its scan, or the typed-forms read by hand).
#include <cstddef>
#include <string>
#include <vector>

#include "data/db/database.hpp"
#include "data/sources/csv/dialect.hpp"

namespace murvanto::data::csv {

struct BooleanSpelling {
	bool word = false;
	bool one_letter_true = false;
	bool one_letter_false = false;
	bool operator==(const BooleanSpelling&) const = default;
	bool spelled() const { return word || (one_letter_true && one_letter_false); }
	void add(const BooleanSpelling& other) {
		word = word || other.word;
		one_letter_true = one_letter_true || other.one_letter_true;
		one_letter_false = one_letter_false || other.one_letter_false;
	}
};

// The aggregates, over a read of the column `name` as text, that give its
// spelling: as many as kBooleanSpellingChecks, in the order of the fields.
constexpr std::size_t kBooleanSpellingChecks = 3;
std::vector<std::string> boolean_spelling_checks(const std::string& name);

// The spelling from those aggregates' answers, at `row[first]` on.
BooleanSpelling boolean_spelling_from(const db::Row& row, std::size_t first);

// The spelling of each BOOLEAN column of `columns`, in order, over
// `source` (a read of every column as text), for a plan that makes no other
// pass over the file: the first rows settle most columns (a word, or both
// letters); only a column they do not settle is read through the file.
// Without an answer a column keeps the sniffer's reading.
std::vector<BooleanSpelling> boolean_spellings_read(db::Connection& conn, const std::string& source,
                                                    const std::vector<CsvColumn>& columns);

// The BOOLEAN columns of `columns` (in order, one spelling each) whose
// values spell no truth value become VARCHAR.
void keep_spelled_booleans(std::vector<CsvColumn>& columns, const std::vector<BooleanSpelling>& spellings);

} // namespace murvanto::data::csv
