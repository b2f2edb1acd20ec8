#pragma once
// The wire forms of the AI analyses: the request of `analysis_filter` and
// `analysis_classify`, and their answers. Proposals and classifications are
// also what a model's JSON reply is read into, read from the reply's text so
// that a key written twice is refused, an unknown key is refused and nothing
// but an object stands for a record.
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "app/wire/wire.hpp"
#include "data/records/types.hpp"

namespace murvanto::app::wire {

// Unknown members refused.
struct AnalysisRequest {
	std::string dataset_id;
	std::vector<std::string> columns;
	std::string model;
	std::optional<std::string> prompt;
	bool operator==(const AnalysisRequest&) const = default;
};
Decoded<AnalysisRequest> read_analysis_request(const Json& value);

enum class VariableRole { Target, Actionable, Feature, Identifier };
std::string_view to_string(VariableRole role);
Decoded<VariableRole> read_variable_role(const Json& value);

struct Assignment {
	std::string column;
	VariableRole role = VariableRole::Feature;
	std::string group;
	bool operator==(const Assignment&) const = default;
};

struct Classification {
	std::string dataset_revision; // empty as read from a reply
	std::vector<Assignment> assignments;
	std::string explanation;
	bool operator==(const Classification&) const = default;
};

struct FilterProposal {
	std::string dataset_revision; // empty as read from a reply
	std::vector<data::Filter> filters;
	std::string explanation;
	bool operator==(const FilterProposal&) const = default;
};

struct ModelEntry {
	std::string id;
	std::string provider;
	bool operator==(const ModelEntry&) const = default;
};

// A model's reply text, strictly.
Decoded<Classification> read_classification_reply(std::string_view text);
Decoded<FilterProposal> read_filter_proposal_reply(std::string_view text);

OrderedJson to_value(const Classification& classification);
OrderedJson to_value(const FilterProposal& proposal);
OrderedJson to_value(const std::vector<ModelEntry>& models);

} // namespace murvanto::app::wire
