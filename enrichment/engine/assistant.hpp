#pragma once
// What the engine adds to the assistants' proposals: a formula typed by the
// user after "sql:" (no call at all), and the dependencies of a proposed
// enrichment worked out from the stored definitions, so that the proposal
// can be saved as it is.
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "enrichment/engine/definitions.hpp"
#include "enrichment/records/composer.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kNoProvider = "Proveedor no compatible";
inline constexpr const char* kFormulaMissing = "Escribe la fórmula después de SQL:.";
inline constexpr const char* kTypedFormulaName = "Columna calculada";
inline constexpr const char* kTypedFormulaExplanation =
    "Esta fórmula se calcula localmente para toda la columna, sin llamadas de IA por fila.";

// The stored definitions whose output column the proposal reads, in
// ascending id order; whatever the proposal itself declared is ignored.
std::vector<std::string> proposal_dependencies(const DefinitionMap& stored, const Definition& proposal);

// The first of "Columna calculada", "Columna calculada 2", ... that no
// column's name equals ignoring ASCII case.
std::string typed_formula_name(const std::vector<ColumnContext>& columns);

// The formula proposal of a description starting "sql:" (any case, after
// trimming), or nothing when the description asks the assistant.
std::optional<Result<ColumnProposal>> typed_formula(std::string_view trimmed, const ColumnAssistantRequest& request);

} // namespace murvanto::enrichment
