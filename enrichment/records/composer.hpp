#pragma once
// What the column assistants see of a dataset and what they propose.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json/codec.hpp"
#include "common/json/text.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {

// One dataset column as an assistant sees it; never any row value.
struct ColumnContext {
	std::string id;
	std::string name;
	std::string kind;

	bool operator==(const ColumnContext&) const = default;
};

// A proposed SQL-formula column.
struct FormulaDefinition {
	std::string id;
	std::string name;
	std::string expression;

	bool operator==(const FormulaDefinition&) const = default;
};

struct FormulaProposal {
	FormulaDefinition formula;
	std::string explanation;

	bool operator==(const FormulaProposal&) const = default;
};

struct EnrichmentProposal {
	Definition definition;
	std::string explanation;

	bool operator==(const EnrichmentProposal&) const = default;
};

// Tagged by "kind": "formula" or "enrichment".
using ColumnProposal = std::variant<FormulaProposal, EnrichmentProposal>;

struct ColumnAssistantRequest {
	std::optional<ColumnProposal> previous;
	std::string message;
	std::vector<ColumnContext> columns;
};

struct EnrichmentAssistantRequest {
	// The definition being refined, if any.
	std::optional<Definition> previous;
	std::string message;
	std::vector<ColumnContext> columns;
};

struct EnrichmentSuggestion {
	Definition definition;
	std::string explanation;

	bool operator==(const EnrichmentSuggestion&) const = default;
};

inline constexpr std::size_t kMaxDescriptionCharacters = 4000;
inline constexpr const char* kDescriptionRefused = "Describe la columna en un máximo de 4.000 caracteres.";

// The one rule for a description every assistant is given, whichever road it
// comes by: once white space is cut from both ends, 1 to 4,000 characters
// (code points, so an accented letter counts once).
Status check_description(std::string_view message);

std::string to_json(const ColumnContext& column);
std::string to_json(const FormulaDefinition& formula);
// "kind" first, then "formula" or "definition", then "explanation".
std::string to_json(const ColumnProposal& proposal);
std::string to_json(const EnrichmentSuggestion& suggestion);

// Readers of a proposal: "kind" selects the variant, which then requires its
// two keys; a repeated key is refused. Only the refusals about "kind" (and
// syntax errors) carry a position: the variant's members are read after the
// whole object.
template <>
Result<FormulaDefinition> from_json<FormulaDefinition>(std::string_view text);
template <>
Result<FormulaDefinition> from_value<FormulaDefinition>(const Json& value);
template <>
Result<ColumnProposal> from_json<ColumnProposal>(std::string_view text);
template <>
Result<ColumnProposal> from_value<ColumnProposal>(const Json& value);

// The proposal as a member of a larger record: read as the readers above
// (the variant's refusals placed where the proposal ends), written tagged.
const json::Codec<ColumnProposal>& codec_of_proposal();

Json to_value(const ColumnContext& column);
Json to_value(const FormulaDefinition& formula);
Json to_value(const ColumnProposal& proposal);

} // namespace murvanto::enrichment
