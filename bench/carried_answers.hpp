#pragma once
// An enriched CSV as the carry-over benchmarks start from: its rows, and
// every row's answer stored as a finished run leaves it.
#include <string>

#include "app/service/service.hpp"

namespace murvanto::bench {

// A CSV of `rows` people ("person<n>", a city); the row `edited_row` (none
// when negative) named "edit<edit>" instead.
std::string people(int rows, int edited_row, int edit);

// Every row answered: the cell succeeded and applied with one history
// entry, its value in the table. The dataset's one definition writes "greet".
void seed_answers(app::AppService& service, const std::string& dataset, int rows);

// Says what failed, and ends the benchmark.
[[noreturn]] void stop(const std::string& what, const std::string& why);

} // namespace murvanto::bench
