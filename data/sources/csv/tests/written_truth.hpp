#pragma once
// What a CSV file was written as, line by line, and the check that it opens
// so: the header's values name the columns, every row comes back with the
// values written (a row shorter than the table padded with empty cells, and
// the notice telling how many were padded), and every line above the header
// and every "#" remark among the rows is named by the opening's notice. A
// footer note under the rows may open as a row or be named.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/sources/csv/tests/generated_files.hpp"
#include "data/sources/csv/tests/opened_text.hpp"

namespace murvanto::data::testing {

// A note under the rows: its line (from 1), and its cells as a row,
// padded to the table's width.
struct WrittenFooter {
	int line = 0;
	Cells cells;
};

struct WrittenTruth {
	// The header's line (from 1), for the accounts of a file that opens otherwise.
	int header_line = 1;
	// One per column of the table: the header's value, or nullopt where the
	// reader makes the name (the column of the rows' names, an empty header
	// field), which is only required to be there.
	std::vector<std::optional<std::string>> names;
	// Every row, padded to the table's width; an empty value is NULL. A
	// value written "NA" may also read back as NULL.
	std::vector<Cells> rows;
	// Lines the notice must name: titles, notes and remarks above the
	// header, remarks among the rows.
	std::vector<int> named;
	// Lines it may name: blank ones, a remark's lines after its first.
	std::vector<int> may = {};
	// Notes under the rows, in the file's order: each opens as a row after
	// the others or is named.
	std::vector<WrittenFooter> footers = {};
	// Rows written shorter than the table.
	int padded = 0;
};

// How `opened` differs from what the file was written as; no kinds where
// it opened so. The kinds: "refused", "names", "row count", "values",
// "unnamed lines", "named a row", "padding untold".
Difference written_differs(const WrittenTruth& truth, const Result<OpenedCells>& opened);

// The kinds of difference that lose no header, row or value.
inline const std::set<std::string> kLosslessKinds = {"unnamed lines", "padding untold"};

} // namespace murvanto::data::testing
