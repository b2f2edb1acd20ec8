#pragma once
// SQL-formula (derived) columns: the checks a formula passes before it may run
// and its description over a relation. The view chain calls both for every
// saved formula.
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// Checks `definition` against the columns known before it; returns the ids of
// the columns the formula reads.
Result<std::vector<std::string>> validate_formula(db::Connection& conn, const DerivedDefinition& definition,
                                                  const std::vector<Column>& known, std::string_view row_id_column);
// The derived column as evaluated over `relation`.
Result<Column> describe_formula_column(db::Connection& conn, const DerivedDefinition& definition,
                                       std::string_view relation);

} // namespace murvanto::data
