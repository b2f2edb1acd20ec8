#pragma once
// The bound on one value that a page, a row's values or a formula preview
// copies out of the dataset's database (db::kMaxValueBytes). The engine's
// memory limit does not cover values copied out of it, and a page carries
// each cell several times over (text, JSON, the window's copy): one cell of
// a hundred megabytes would take the program down. The statement itself
// cuts each cell just past the bound, so the engine never hands over more,
// and the read refuses a cut cell with a sentence naming its column.
#include <cstddef>
#include <string>
#include <vector>

#include "data/db/database.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// `expression` (a cell as text) cut to one character more than the bound
// allows, which is still longer than the bound in bytes whenever the whole
// text is.
std::string capped_cell(const std::string& expression);

// The limits of a read whose result columns from `first` on are `columns`
// (the columns before, a row id, hold no text). The refusal names the column.
db::ReadLimits cell_limits(std::vector<Column> columns, std::size_t first);

// The refusal of a page or row read whose cell of `column` is too long.
std::string oversized_cell_message(const Column& column);
// Whether `error` is such a refusal.
bool is_oversized_cell(const Error& error);

} // namespace murvanto::data
