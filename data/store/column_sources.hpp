#pragma once
// Where the source columns of mv_data can be read from without the view
// chain. DuckDB binds a view's whole column list every time a statement names
// the view, and at thousands of columns that costs a statement hundreds of
// milliseconds per view of the chain, however few columns it reads; the reads
// that name a few columns (distributions, counts, sorted row ids) read them
// instead from the base relation, through the very expressions mv_typed
// gives them. Result and formula columns are read from mv_data as ever.
#include <string>
#include <unordered_map>
#include <vector>

namespace murvanto::data {

struct ColumnSources {
	// The relation of the base rows and the row-id column: mv_source for an
	// imported source, mv_base for a file read in place; empty when unknown.
	std::string base;
	// Each source column's expression in mv_typed, over the base relation's
	// column of the same name; filled by a rebuild that completed.
	std::unordered_map<std::string, std::string> typed;

	void forget_chain() { typed.clear(); }

	// A relation of the row-id column and the columns `ids` (duplicates
	// read once) with the rows, names, types and values that mv_data gives
	// them; "mv_data" itself when one of them is not a source column.
	std::string relation_of(const std::string& row_id_column, const std::vector<std::string>& ids) const;
};

} // namespace murvanto::data
