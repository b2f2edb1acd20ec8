#pragma once
// The orders a date or time format with a two-digit year may be read in.
#include <string>
#include <vector>

namespace murvanto::data::csv {

// The format itself, then, when it reads the year first ("%y/%m/%d"), the
// same parts day first and month first.
std::vector<std::string> year_orders(const std::string& format);

} // namespace murvanto::data::csv
