/*
 * Converts formulas, column contexts, suggestions and column proposals to and from JSON, and
 * checks the length of a user's description. Simple records go through a codec built once per
 * type. A proposal is either a formula or an enrichment, told apart by its "kind" key, and is read
 * in two steps: read_tagged collects the members and the tag, then proposal_from decodes the
 * members that the tag calls for. Writing skips those steps and uses proposal_codec directly.
 */
#include "enrichment/records/composer.hpp"

#include <algorithm>
#include <array>

#include "common/json/record.hpp"
#include "common/text.hpp"

namespace murvanto::enrichment {
namespace {

using namespace json;

// The order is part of the logic: read_tagged stores an index into this array, proposal_from takes
// 0 as the formula, and proposal_codec lists its records in the same order. Change all three
// together.
constexpr std::array<std::string_view, 2> kProposalKinds = {"formula", "enrichment"};
constexpr const char* kProposalExpected = "internally tagged enum ColumnProposal";

// Like the other codecs here, this is built on first use, which avoids depending on the order in
// which static objects of different source files are initialised.
const Codec<FormulaDefinition>& formula_codec() {
	static const auto record = Record<FormulaDefinition>("struct FormulaDefinition")
	                               .required("id", &FormulaDefinition::id, text())
	                               .required("name", &FormulaDefinition::name, text())
	                               .required("expression", &FormulaDefinition::expression, text());
	static const auto codec = record.codec();
	return codec;
}

const Codec<ColumnContext>& column_codec() {
	static const auto record = Record<ColumnContext>("struct ColumnContext")
	                               .required("id", &ColumnContext::id, text())
	                               .required("name", &ColumnContext::name, text())
	                               .required("kind", &ColumnContext::kind, text());
	static const auto codec = record.codec();
	return codec;
}

// Written only: proposals are read by read_tagged below.
const Codec<ColumnProposal>& proposal_codec() {
	static const auto formula = Record<FormulaProposal>("struct FormulaProposal")
	                                .required("formula", &FormulaProposal::formula, formula_codec())
	                                .required("explanation", &FormulaProposal::explanation, text());
	static const auto enrichment = Record<EnrichmentProposal>("struct EnrichmentProposal")
	                                   .required("definition", &EnrichmentProposal::definition, codec_of_definition())
	                                   .required("explanation", &EnrichmentProposal::explanation, text());
	static const auto codec =
	    tagged(TaggedShape{"ColumnProposal", "kind", {kProposalKinds.begin(), kProposalKinds.end()}}, formula, enrichment);
	return codec;
}

const Codec<EnrichmentSuggestion>& suggestion_codec() {
	static const auto record = Record<EnrichmentSuggestion>("struct EnrichmentSuggestion")
	                               .required("definition", &EnrichmentSuggestion::definition, codec_of_definition())
	                               .required("explanation", &EnrichmentSuggestion::explanation, text());
	static const auto codec = record.codec();
	return codec;
}

// The members of a proposal object, repeated keys kept, the tag found.
struct TaggedMembers {
	// A list rather than a JSON object, because variant_members must still see a repeated key in
	// order to refuse it.
	std::vector<std::pair<std::string, Json>> members;
	// Index into kProposalKinds, not the text of the tag.
	size_t kind = 0;
};

// The tag may stand anywhere in the object, even last, so the other members are held undecoded
// until the map has ended. Malformed JSON and an unknown or repeated tag are refused during this
// pass; wrong types inside a member come to light later, in variant_members.
Read<TaggedMembers> read_tagged(Input& r) {
	TaggedMembers tagged;
	std::optional<size_t> kind;
	auto status = r.read_map(
	    [&](std::string key) -> ReadStatus {
		    if (key == "kind") {
			    if (kind) return refuse(duplicate_field("kind"));
			    auto index = r.read_variant(kProposalKinds);
			    if (!index) return refuse(std::move(index).error());
			    kind = *index;
			    return {};
		    }
		    auto value = r.read_value();
		    if (!value) return refuse(std::move(value).error());
		    tagged.members.emplace_back(std::move(key), std::move(*value));
		    return {};
	    },
	    kProposalExpected);
	if (!status) return refuse(std::move(status).error());
	// A missing tag can be known only after the last member, so this refusal cannot come from the
	// callback above.
	if (!kind) return refuse(r.place(ReadError{missing_field("kind")}));
	tagged.kind = *kind;
	return tagged;
}

// A member read whole: its refusal without a position.
template <class T>
Result<T> member_as(const Json& value, const Codec<T>& codec) {
	auto read = decode(value, codec);
	if (!read) return fail(Error::json(read.error().description));
	return std::move(*read);
}

// The variant's two keys from the members: the record under `record_key`
// and the explanation, read without a position (the members were read whole).
template <class Record>
Result<std::pair<Record, std::string>> variant_members(const std::vector<std::pair<std::string, Json>>& members,
                                                       std::string_view record_key, const Codec<Record>& codec) {
	// Empty optionals mean "not seen yet", which serves both the duplicate and the missing checks.
	// Keys other than these two are ignored, so a formula proposal with an extra "definition"
	// member is still accepted. Refusals follow input order first; when both keys are missing, the
	// record is reported before the explanation.
	std::optional<Record> record;
	std::optional<std::string> explanation;
	for (const auto& [key, value] : members) {
		if (key == record_key) {
			if (record) return fail(Error::json(duplicate_field(record_key)));
			// The macro returns from the function when the member cannot be decoded, so a bad
			// member ends the loop at once.
			MV_ASSIGN_OR_RETURN(Record read, member_as(value, codec));
			record = std::move(read);
		} else if (key == "explanation") {
			if (explanation) return fail(Error::json(duplicate_field("explanation")));
			MV_ASSIGN_OR_RETURN(std::string read, member_as(value, text()));
			explanation = std::move(read);
		}
	}
	if (!record) return fail(Error::json(missing_field(record_key)));
	if (!explanation) return fail(Error::json(missing_field("explanation")));
	return std::pair<Record, std::string>{std::move(*record), std::move(*explanation)};
}

Result<ColumnProposal> proposal_from(const TaggedMembers& tagged) {
	// read_variant chose the index from a two-entry array, so anything other than 0 is the
	// enrichment.
	if (tagged.kind == 0) {
		MV_ASSIGN_OR_RETURN(auto formula, variant_members(tagged.members, "formula", formula_codec()));
		return ColumnProposal{FormulaProposal{std::move(formula.first), std::move(formula.second)}};
	}
	MV_ASSIGN_OR_RETURN(auto enrichment, variant_members(tagged.members, "definition", codec_of_definition()));
	return ColumnProposal{EnrichmentProposal{std::move(enrichment.first), std::move(enrichment.second)}};
}

const Codec<TaggedMembers>& tagged_members_codec() {
	// Exists so that decode and decode_text can run read_tagged. The writer yields an empty value
	// and takes no part in writing proposals, so do not encode with this codec.
	static const Codec<TaggedMembers> codec{read_tagged, [](const TaggedMembers&) { return OrderedJson(); }};
	return codec;
}

template <class T>
Result<T> refused(const ReadError& error) {
	// Uses the error's full text, unlike member_as, which passes on only the description.
	return fail(Error::json(error.text()));
}

} // namespace

Status check_description(std::string_view message) {
	const std::string_view trimmed = trim_white_space(message);
	// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. "año"
	// takes four bytes, 61 C3 B1 6F; B1 masked with C0 gives 80 and is skipped, so the count is 3.
	const auto characters = static_cast<std::size_t>(
	    std::count_if(trimmed.begin(), trimmed.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; }));
	// Trimming comes first, so a message of white space alone counts as 0 and is refused, and
	// outer spaces do not use up the limit. Exactly kMaxDescriptionCharacters is accepted.
	if (characters == 0 || characters > kMaxDescriptionCharacters) return fail(kDescriptionRefused);
	return {};
}

const Codec<ColumnProposal>& codec_of_proposal() {
	// Lets a proposal be read as part of a larger document, from an Input already under way, with
	// the same two steps as from_json.
	static const Codec<ColumnProposal> codec{[](Input& in) -> Read<ColumnProposal> {
		                                         auto tagged = read_tagged(in);
		                                         if (!tagged) return refuse(std::move(tagged).error());
		                                         auto proposal = proposal_from(*tagged);
		                                         // Errors from proposal_from carry no position, so
		                                         // in.place is applied here before the refusal goes
		                                         // to the surrounding reader.
		                                         if (!proposal) return refuse(in.place(ReadError{proposal.error().text()}));
		                                         return std::move(*proposal);
	                                         },
	                                         proposal_codec().write};
	return codec;
}

template <>
Result<FormulaDefinition> from_json<FormulaDefinition>(std::string_view text) {
	auto formula = decode_text(text, formula_codec());
	if (!formula) return refused<FormulaDefinition>(formula.error());
	return std::move(*formula);
}

template <>
Result<FormulaDefinition> from_value<FormulaDefinition>(const Json& value) {
	auto formula = decode(value, formula_codec());
	if (!formula) return refused<FormulaDefinition>(formula.error());
	return std::move(*formula);
}

template <>
Result<ColumnProposal> from_json<ColumnProposal>(std::string_view text) {
	// Only the first step works on the text. A syntax or tag error therefore goes through refused
	// with its full text, while an error inside a member is returned just as proposal_from made
	// it.
	auto tagged = decode_text(text, tagged_members_codec());
	if (!tagged) return refused<ColumnProposal>(tagged.error());
	return proposal_from(*tagged);
}

template <>
Result<ColumnProposal> from_value<ColumnProposal>(const Json& value) {
	auto tagged = decode(value, tagged_members_codec());
	if (!tagged) return refused<ColumnProposal>(tagged.error());
	return proposal_from(*tagged);
}

std::string to_json(const ColumnContext& column) { return encode(column, column_codec()); }
std::string to_json(const FormulaDefinition& formula) { return encode(formula, formula_codec()); }
std::string to_json(const ColumnProposal& proposal) { return encode(proposal, proposal_codec()); }
std::string to_json(const EnrichmentSuggestion& suggestion) { return encode(suggestion, suggestion_codec()); }

// These build the value straight from the codec's writer, with no text written and parsed in
// between.
Json to_value(const ColumnContext& column) { return Json(column_codec().write(column)); }
Json to_value(const FormulaDefinition& formula) { return Json(formula_codec().write(formula)); }
Json to_value(const ColumnProposal& proposal) { return Json(proposal_codec().write(proposal)); }

} // namespace murvanto::enrichment
