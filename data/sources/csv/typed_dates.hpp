#pragma once
// Dates read by hand for the typed-forms read (typed_forms.hpp): the form
// of a value as the scan of date_forms.cpp writes it, and whether a reading
// (a strptime format, or the engine's own reading of ISO dates) reads it.
// Each answers only what it is sure the engine answers alike; anything else
// is left to the engine's scan.
#include <optional>
#include <string>
#include <string_view>

#include "data/sources/csv/date_forms.hpp"

namespace murvanto::data::csv {

// The form of `value` ("B9/9/9 9:9 p"), as the scan's value_form gives it
// for a date of day, month and year; "" for a value in no such form; nullopt
// where the read by hand cannot tell (spaces around the value, bytes past
// ASCII).
std::optional<std::string> hand_date_form(std::string_view value);

enum class HandReading { Read, Unread, Unsure };

// Whether `reading` reads `value` as the type (a TIMESTAMP where
// `timestamp`) for the engine: what try_strptime, or a cast without a
// format, gives, or Unsure.
HandReading hand_reads(std::string_view value, const DateReading& reading, bool timestamp);

} // namespace murvanto::data::csv
