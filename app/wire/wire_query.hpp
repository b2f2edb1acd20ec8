#pragma once
// The wire forms of the query-dataset commands: the assistant's request
// (unknown members refused), the query request (unknown members skipped)
// and the proposal the assistant answers.
#include <optional>
#include <string>
#include <vector>

#include "app/wire/wire.hpp"

namespace murvanto::app::workspace_planner {

// One table the assistant may use: the dataset and the name the query gives it.
struct Source {
	std::string dataset_id;
	std::string alias;
	bool operator==(const Source&) const = default;
};

struct SuggestRequest {
	std::string message;
	std::string model;
	std::vector<Source> sources;
	std::optional<std::string> previous_sql;
	std::string language;
	bool operator==(const SuggestRequest&) const = default;
};

struct Suggestion {
	std::string name;
	std::string sql;
	std::string explanation;
	bool operator==(const Suggestion&) const = default;
};

} // namespace murvanto::app::workspace_planner

namespace murvanto::app::workspace_commands {

struct QuerySource {
	std::string dataset_id;
	std::string alias;
	bool operator==(const QuerySource&) const = default;
};

struct QueryRequest {
	std::string name;
	std::string sql;
	std::vector<QuerySource> sources;
	bool operator==(const QueryRequest&) const = default;
};

} // namespace murvanto::app::workspace_commands

namespace murvanto::app::wire {

// `suggest_workspace_query`.
Decoded<workspace_planner::SuggestRequest> read_suggest_request(const Json& value);
// `create_query_dataset`.
Decoded<workspace_commands::QueryRequest> read_query_request(const Json& value);
// The model's answer text read strictly: an object holding the three texts
// once each (other members skipped).
Decoded<workspace_planner::Suggestion> read_suggestion_reply(std::string_view text);
// Keys name, sql, explanation, in this order.
OrderedJson to_value(const workspace_planner::Suggestion& suggestion);

} // namespace murvanto::app::wire
