#pragma once
// The sampled plan's confirmation (csv.cpp) read by hand for the common file
// that needs no quotes: every typed value in a form the sniffer reads as its
// column's type, and which DOUBLE columns hold integers a double cannot keep
// exactly. The engine's scan asks the same of every value with a regular
// expression each; split here by the delimiter alone (the file holds no
// quote), the values are tested by hand-written matchers of the same forms.
// Whatever this read does not follow exactly (quotes, comment characters,
// padded rows, rows of another length, a date format other than ISO, unless
// the column is read by its forms of day, month and year) is left to the
// engine's scan, and so is a value in no such form: the read only ever
// confirms what the scan would. On the way it answers the scan's other
// questions: how BOOLEAN columns spell their values, and which readings of
// the columns of dates leave a value unread.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "data/sources/csv/boolean_spelling.hpp"
#include "data/sources/csv/date_forms.hpp"
#include "data/sources/csv/dialect.hpp"

namespace murvanto::data::csv {

// What the read tells of a file whose values all hold their forms.
struct TypedForms {
	// For each DOUBLE column in order, whether it holds such an integer.
	std::vector<bool> inexact;
	// For each BOOLEAN column in order, how its values spell true and false.
	std::vector<BooleanSpelling> booleans;
	// For each column of dates asked about, in order, for each of its
	// readings whether it leaves some value unread.
	std::vector<std::vector<bool>> unread;
	bool operator==(const TypedForms&) const = default;
};

// The answers, when every typed value of the file at `path` (the file the
// dialect reads) is in its type's form and every value of a column of
// `dates` in that column's one form (whatever type the dialect gives it);
// nullopt otherwise. A large file is read in `parts` parts at once (0: as
// many as suit its size and the processors; tests give more, to read small
// files so too); the answer is the one reading it whole gives.
std::optional<TypedForms> typed_forms_if_they_hold(const std::string& path, const Dialect& dialect,
                                                   const std::vector<DateFormAsk>& dates = {}, std::size_t parts = 0);

// For each DOUBLE column of `dialect` in order, whether it holds such an
// integer, when every typed value is in its type's form; nullopt otherwise.
std::optional<std::vector<bool>> inexact_doubles_if_forms_hold(const std::string& path, const Dialect& dialect,
                                                               std::size_t parts = 0);

} // namespace murvanto::data::csv
