// Both commands run with no dataset open in the caller's tab: the sessions of
// their sources are looked up by the bodies, one at a time.
#include "app/commands/query_wrappers.hpp"

#include "app/commands/workspace_commands.hpp"
#include "app/commands/workspace_planner.hpp"
#include "app/service/keychain.hpp"
#include "app/wire/wire_query.hpp"
#include "data/store/store.hpp"

namespace murvanto::app::commands {

void suggest_workspace_query(Call call) {
	auto request = call.record<workspace_planner::SuggestRequest>("request", wire::read_suggest_request);
	if (!request) return call.fail_with(request.error());
	call.run_body(
	    [service = call.service(), request = std::move(*request)] {
		    Keychain keys;
		    return workspace_planner::suggest_workspace_query(*service, request, keys);
	    },
	    [](const workspace_planner::Suggestion& suggestion) { return wire::to_value(suggestion); });
}

void create_query_dataset(Call call) {
	auto request = call.record<workspace_commands::QueryRequest>("request", wire::read_query_request);
	if (!request) return call.fail_with(request.error());
	call.run_body(
	    [service = call.service(), request = std::move(*request)] {
		    return workspace_commands::create_result(*service, request);
	    },
	    [](const data::DatasetInfo& info) { return data::to_value(info); });
}

} // namespace murvanto::app::commands
