#include "data/store/derived.hpp"

namespace murvanto::data {

// Formula columns are not part of this build yet: a saved formula is refused
// with one plain sentence rather than run unchecked.
namespace {
constexpr const char* kFormulasUnavailable = "Formula columns cannot be restored yet";
}

Result<std::vector<std::string>> validate_formula(db::Connection&, const DerivedDefinition&,
                                                  const std::vector<Column>&, std::string_view) {
	return fail(kFormulasUnavailable);
}

Result<Column> describe_formula_column(db::Connection&, const DerivedDefinition&, std::string_view) {
	return fail(kFormulasUnavailable);
}

} // namespace murvanto::data
