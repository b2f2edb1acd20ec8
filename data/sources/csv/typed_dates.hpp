#pragma once
// Dates read by hand for the typed-forms read (typed_forms.hpp): the form
// of a value as the scan of date_forms.cpp writes it, and whether a reading
// (a strptime format, or the engine's own reading of ISO dates) reads it.
// Each answers only what it is sure the engine answers alike; anything else
// is left to the engine's scan.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/sources/csv/date_forms.hpp"

namespace murvanto::data::csv {

// Whether `value` has the form `form` ("B9/9/9 9:9 p") as the scan's
// value_form gives it for a date of day, month and year (date_forms.cpp):
// false also where the read by hand cannot tell (spaces around the value,
// bytes past ASCII).
// `runs` gets the value's runs of digits, for the readings of its form.
struct DateRuns {
	std::array<long, 8> number{};
	std::array<std::size_t, 8> length{};
	std::array<bool, 8> leading_zero{};
	std::size_t count = 0;
	// The form's closing " p" written " AM" or " PM".
	bool upper_mark = false;
};
bool hand_in_date_form(std::string_view value, std::string_view form, DateRuns& runs);

enum class HandReading { Read, Unread, Unsure };

// Whether `reading` reads `value` as the type (a TIMESTAMP where
// `timestamp`) for the engine: what try_strptime, or a cast without a
// format, gives, or Unsure.
HandReading hand_reads(std::string_view value, const DateReading& reading, bool timestamp);

// A reading made for the values of one form: its parts in the order of the
// form's runs of digits, where its text is the form's (the readings built
// from a form); another is read by hand_reads as it stands.
struct FormReading {
	DateReading reading;
	bool timestamp = false;
	bool compiled = false;
	std::vector<char> parts;
};
FormReading compile_reading(const DateReading& reading, std::string_view form, bool timestamp);

// hand_reads of a value in the reading's form, from its runs of digits.
HandReading hand_reads(std::string_view value, const DateRuns& runs, const FormReading& reading);

} // namespace murvanto::data::csv
