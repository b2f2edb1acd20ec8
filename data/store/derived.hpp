#pragma once
// SQL-formula (derived) columns: the checks a formula passes before it may run
// and its description over a relation. The formula text is never run until
// DuckDB's own parse tree of it has passed an allow-list of node classes,
// functions, operators and cast types: that walk is the boundary between
// what a user types and what the dataset's database executes. The view chain
// calls both for every saved formula.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/db/database.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// Limits of one formula column, in bytes of UTF-8.
inline constexpr std::size_t kMaxFormulaIdBytes = 128;
inline constexpr std::size_t kMaxFormulaNameBytes = 160;
inline constexpr std::size_t kMaxFormulaBytes = 8000;
inline constexpr std::size_t kMaxFormulaColumns = 128;
// The deepest level of the syntax tree a formula may reach (its top node is 0).
inline constexpr int kMaxFormulaDepth = 40;

// Checks `definition` against the columns known before it; returns the ids of
// the columns the formula reads, in order of first reference.
Result<std::vector<std::string>> validate_formula(db::Connection& conn, const DerivedDefinition& definition,
                                                  const std::vector<Column>& known, std::string_view row_id_column);

// The formulas that passed validate_formula while one dataset is open, so a
// view rebuild does not parse and walk again a formula it already checked
// against the same columns. Only passes are kept; a refusal is checked anew.
class ValidatedFormulas {
public:
	Result<std::vector<std::string>> validate(db::Connection& conn, const DerivedDefinition& definition,
	                                          const std::vector<Column>& known, std::string_view row_id_column);

private:
	std::map<std::string, std::vector<std::string>> passed_;
};

// One node of the parse tree at `level`; the ids of columns it reads are
// added to `inputs`.
Status check_formula_node(const Json& node, int level, const std::vector<Column>& known,
                          std::vector<std::string>& inputs);

// The derived column as evaluated over `relation`.
Result<Column> describe_formula_column(db::Connection& conn, const DerivedDefinition& definition,
                                       std::string_view relation);

// The formula with every step that can grow a text (replace, concat, format
// and the like), and the whole formula, wrapped in the value cap of the
// database adapter, so that a formula whose text doubles at each step stops
// at the first step past db::kMaxFormulaTextBytes with one sentence naming
// the column, instead of building gigabytes; the pattern of every format
// call is checked for widths of that size before format builds the text.
Result<std::string> capped_formula_expression(db::Connection& conn, const DerivedDefinition& definition);

// `expression` (a formula, capped) inside TRY, as the views and the preview
// evaluate it; a numeric result that is not finite becomes NULL.
std::string formula_value_expression(std::string_view expression, VariableKind kind);

} // namespace murvanto::data
