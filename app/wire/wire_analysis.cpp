/*
 * Describes the AI analysis records once each and uses the same descriptions to read and to write
 * them. A command's request arrives as a parsed value and goes through the channel's read, while a
 * model's reply arrives as text and goes through read_reply under stricter rules. The descriptions
 * are function-local statics, built on first use and then shared by later calls.
 */
#include "app/wire/wire_analysis.hpp"

#include <array>

namespace murvanto::app::wire {

namespace {

using namespace json;

// Must stay in the order of the VariableRole enumerators, since names are matched by position:
// Feature has value 2 and so reads and writes as "feature". Reordering only one side would still
// compile and swap the roles.
constexpr std::array<std::string_view, 4> kRoles = {"target", "actionable", "feature", "identifier"};
// Given to the nested Assignment record as well as the outer ones, so an extra key deep inside a
// reply is refused too.
constexpr RecordRules kReply{.refuse_unknown = true, .allow_array = false};

const Codec<VariableRole>& role_codec() {
	static const auto codec = enumeration<VariableRole>(kRoles);
	return codec;
}

const Record<Assignment>& assignment_record() {
	static const auto record = Record<Assignment>("struct Assignment", kReply)
	                               .required("column", &Assignment::column, text())
	                               .required("role", &Assignment::role, role_codec())
	                               .required("group", &Assignment::group, text());
	return record;
}

// `datasetRevision` is defaulted so that a reply without it can still be read, leaving the string
// empty. The same record writes the answer, so a renamed key changes both directions.
const Record<Classification>& classification_record() {
	static const auto assignments = list_of(assignment_record().codec());
	static const auto record = Record<Classification>("struct Classification", kReply)
	                               .defaulted("datasetRevision", &Classification::dataset_revision, text())
	                               .required("assignments", &Classification::assignments, assignments)
	                               .required("explanation", &Classification::explanation, text());
	return record;
}

const Record<FilterProposal>& proposal_record() {
	static const auto filters = list_of(data::codec_of<data::Filter>());
	static const auto record = Record<FilterProposal>("struct FilterProposal", kReply)
	                               .defaulted("datasetRevision", &FilterProposal::dataset_revision, text())
	                               .required("filters", &FilterProposal::filters, filters)
	                               .required("explanation", &FilterProposal::explanation, text());
	return record;
}

// The static codec exists once per T, not once per `record`: the first call fixes it and later
// calls ignore their argument. Each T must therefore be paired with a single record, as the two
// callers do.
template <class T>
Decoded<T> read_reply(std::string_view text, const Record<T>& record) {
	static const auto codec = record.codec();
	// Decodes the text directly, because parsing to Json first would merge a repeated key before
	// it could be refused.
	auto decoded = decode_text(text, codec);
	if (!decoded) return refuse(decoded.error().text());
	return std::move(*decoded);
}

} // namespace

Decoded<AnalysisRequest> read_analysis_request(const Json& value) {
	static const auto record = Record<AnalysisRequest>("struct AnalysisRequest", {.refuse_unknown = true})
	                               .required("datasetId", &AnalysisRequest::dataset_id, text())
	                               .required("columns", &AnalysisRequest::columns, list_of(text()))
	                               .required("model", &AnalysisRequest::model, text())
	                               .nullable("prompt", &AnalysisRequest::prompt, text());
	static const auto codec = record.codec();
	return read(value, codec);
}

// Indexes the table without a bounds check, so `role` must be one of the declared enumerators. The
// view points at a string literal and never dangles.
std::string_view to_string(VariableRole role) { return kRoles[static_cast<size_t>(role)]; }

Decoded<VariableRole> read_variable_role(const Json& value) { return read(value, role_codec()); }

Decoded<Classification> read_classification_reply(std::string_view text) {
	return read_reply(text, classification_record());
}

Decoded<FilterProposal> read_filter_proposal_reply(std::string_view text) {
	return read_reply(text, proposal_record());
}

OrderedJson to_value(const Classification& classification) { return classification_record().write(classification); }

OrderedJson to_value(const FilterProposal& proposal) { return proposal_record().write(proposal); }

OrderedJson to_value(const std::vector<ModelEntry>& models) {
	static const auto record = Record<ModelEntry>("struct ModelEntry")
	                               .required("id", &ModelEntry::id, text())
	                               .required("provider", &ModelEntry::provider, text());
	// Starting from an array makes an empty model list encode as [] and not as null.
	OrderedJson out = OrderedJson::array();
	for (const ModelEntry& entry : models) out.push_back(record.write(entry));
	return out;
}

} // namespace murvanto::app::wire
