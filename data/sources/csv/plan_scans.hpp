#pragma once
// The statements a read plan runs over a CSV file read as text, and the
// pieces of their conditions: one scan computes many aggregates at once.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"

namespace murvanto::data::csv {

// True when some row satisfies `condition`, as an aggregate.
std::string any_row(const std::string& condition);

// The aggregates `items` over `source` as one row, in their order.
Result<db::Row> aggregate_row(db::Connection& conn, const std::vector<std::string>& items, const std::string& source);

// `a AND b` for tests that only ask whether it holds.
std::string both(const std::string& a, const std::string& b);

// Whether a DOUBLE column `name` holds an integer a double cannot keep.
std::string precision_candidate(const std::string& name);

} // namespace murvanto::data::csv
