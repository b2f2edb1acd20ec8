#include "enrichment/records/composer.hpp"

#include <array>

#include "common/json/reader.hpp"

namespace murvanto::enrichment {
namespace {

void put_member(std::string& out, std::string_view key, std::string_view text, bool first = false) {
	if (!first) out += ',';
	out += '"';
	out += key;
	out += "\":";
	append_json_string(out, text);
}

using json::Field;
using json::Read;
using json::Reader;
using json::ReadError;
using json::ReadStatus;

constexpr std::array<std::string_view, 2> kProposalKinds = {"formula", "enrichment"};
constexpr const char* kProposalExpected = "internally tagged enum ColumnProposal";

Read<FormulaDefinition> read_formula(Reader& r) {
	FormulaDefinition formula;
	auto text = [&r](std::string& target) {
		return [&r, &target]() -> ReadStatus {
			auto value = r.read_string();
			if (!value) return json::refuse(std::move(value).error());
			target = std::move(*value);
			return {};
		};
	};
	const std::array<Field, 3> fields = {
	    Field{"id", Field::Absent::Required, text(formula.id)},
	    Field{"name", Field::Absent::Required, text(formula.name)},
	    Field{"expression", Field::Absent::Required, text(formula.expression)},
	};
	auto status = r.read_record("FormulaDefinition", fields);
	if (!status) return json::refuse(std::move(status).error());
	return formula;
}

// The members of a proposal object, repeated keys kept, the tag found.
struct TaggedMembers {
	std::vector<std::pair<std::string, Json>> members;
	size_t kind = 0;
};

Read<TaggedMembers> read_tagged(Reader& r) {
	TaggedMembers tagged;
	std::optional<size_t> kind;
	auto status = r.read_map(
	    [&](std::string key) -> ReadStatus {
		    if (key == "kind") {
			    if (kind) return json::refuse(ReadError{json::duplicate_field("kind")});
			    auto index = r.read_variant(kProposalKinds);
			    if (!index) return json::refuse(std::move(index).error());
			    kind = *index;
			    return {};
		    }
		    auto value = r.read_value();
		    if (!value) return json::refuse(std::move(value).error());
		    tagged.members.emplace_back(std::move(key), std::move(*value));
		    return {};
	    },
	    kProposalExpected);
	if (!status) return json::refuse(std::move(status).error());
	if (!kind) return json::refuse(r.place(ReadError{json::missing_field("kind")}));
	tagged.kind = *kind;
	return tagged;
}

// A member value read by a record reader; the refusal without a position.
template <class T>
Result<T> member_as(const Json& value) {
	return from_value<T>(value);
}

template <>
Result<std::string> member_as<std::string>(const Json& value) {
	auto text = json::read_text<std::string>(to_compact_json(value), [](Reader& r) { return r.read_string(); });
	if (!text) return fail(Error::json(text.error().description));
	return std::move(*text);
}

// The variant's two keys from the members: the record under `record_key`
// and the explanation.
template <class Record>
Result<std::pair<Record, std::string>> variant_members(const std::vector<std::pair<std::string, Json>>& members,
                                                       std::string_view record_key) {
	std::optional<Record> record;
	std::optional<std::string> explanation;
	for (const auto& [key, value] : members) {
		if (key == record_key) {
			if (record) return fail(Error::json(json::duplicate_field(record_key)));
			MV_ASSIGN_OR_RETURN(Record read, member_as<Record>(value));
			record = std::move(read);
		} else if (key == "explanation") {
			if (explanation) return fail(Error::json(json::duplicate_field("explanation")));
			MV_ASSIGN_OR_RETURN(std::string read, member_as<std::string>(value));
			explanation = std::move(read);
		}
	}
	if (!record) return fail(Error::json(json::missing_field(record_key)));
	if (!explanation) return fail(Error::json(json::missing_field("explanation")));
	return std::pair<Record, std::string>{std::move(*record), std::move(*explanation)};
}

Result<ColumnProposal> proposal_from(const TaggedMembers& tagged) {
	if (tagged.kind == 0) {
		MV_ASSIGN_OR_RETURN(auto formula, variant_members<FormulaDefinition>(tagged.members, "formula"));
		return ColumnProposal{FormulaProposal{std::move(formula.first), std::move(formula.second)}};
	}
	MV_ASSIGN_OR_RETURN(auto enrichment, variant_members<Definition>(tagged.members, "definition"));
	return ColumnProposal{EnrichmentProposal{std::move(enrichment.first), std::move(enrichment.second)}};
}

} // namespace

template <>
Result<FormulaDefinition> from_json<FormulaDefinition>(std::string_view text) {
	auto formula = json::read_text<FormulaDefinition>(text, read_formula);
	if (!formula) return fail(Error::json(formula.error().text()));
	return std::move(*formula);
}

template <>
Result<FormulaDefinition> from_value<FormulaDefinition>(const Json& value) {
	auto formula = json::read_text<FormulaDefinition>(to_compact_json(value), read_formula);
	if (!formula) return fail(Error::json(formula.error().description));
	return std::move(*formula);
}

template <>
Result<ColumnProposal> from_json<ColumnProposal>(std::string_view text) {
	auto tagged = json::read_text<TaggedMembers>(text, read_tagged);
	if (!tagged) return fail(Error::json(tagged.error().text()));
	return proposal_from(*tagged);
}

template <>
Result<ColumnProposal> from_value<ColumnProposal>(const Json& value) {
	auto tagged = json::read_text<TaggedMembers>(to_compact_json(value), read_tagged);
	if (!tagged) return fail(Error::json(tagged.error().description));
	return proposal_from(*tagged);
}

std::string to_json(const ColumnContext& column) {
	std::string out = "{";
	put_member(out, "id", column.id, true);
	put_member(out, "name", column.name);
	put_member(out, "kind", column.kind);
	out += '}';
	return out;
}

std::string to_json(const FormulaDefinition& formula) {
	std::string out = "{";
	put_member(out, "id", formula.id, true);
	put_member(out, "name", formula.name);
	put_member(out, "expression", formula.expression);
	out += '}';
	return out;
}

std::string to_json(const ColumnProposal& proposal) {
	std::string out = "{";
	if (const auto* formula = std::get_if<FormulaProposal>(&proposal)) {
		out += "\"kind\":\"formula\",\"formula\":";
		out += to_json(formula->formula);
		put_member(out, "explanation", formula->explanation);
	} else {
		const auto& enrichment = std::get<EnrichmentProposal>(proposal);
		out += "\"kind\":\"enrichment\",\"definition\":";
		out += to_json(enrichment.definition);
		put_member(out, "explanation", enrichment.explanation);
	}
	out += '}';
	return out;
}

std::string to_json(const EnrichmentSuggestion& suggestion) {
	std::string out = "{\"definition\":";
	out += to_json(suggestion.definition);
	put_member(out, "explanation", suggestion.explanation);
	out += '}';
	return out;
}

Json to_value(const ColumnContext& column) {
	return Json{{"id", column.id}, {"name", column.name}, {"kind", column.kind}};
}

Json to_value(const FormulaDefinition& formula) {
	return Json{{"id", formula.id}, {"name", formula.name}, {"expression", formula.expression}};
}

Json to_value(const ColumnProposal& proposal) {
	Json out = Json::object();
	if (const auto* formula = std::get_if<FormulaProposal>(&proposal)) {
		out["kind"] = "formula";
		out["formula"] = to_value(formula->formula);
		out["explanation"] = formula->explanation;
	} else {
		const auto& enrichment = std::get<EnrichmentProposal>(proposal);
		out["kind"] = "enrichment";
		out["definition"] = to_value(enrichment.definition);
		out["explanation"] = enrichment.explanation;
	}
	return out;
}

} // namespace murvanto::enrichment
