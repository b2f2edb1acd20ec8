#pragma once
// Column kinds from DuckDB type names, shared by the imports, the remote
// opening and the formula columns. The view chain itself is DataStore's
// (view_chain.cpp).
#include <string_view>

#include "data/records/types.hpp"

namespace murvanto::data {

// The kind a column of the given DuckDB type (as DuckDB writes it) starts with.
VariableKind kind_for_duckdb_type(std::string_view type_name);

// The SQL type a result column of `kind` has in mv_raw.
std::string_view result_sql_type(VariableKind kind);

} // namespace murvanto::data
