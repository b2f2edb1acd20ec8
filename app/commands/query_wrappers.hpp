#pragma once
// The wrappers of the query-dataset commands: the assistant's proposal and
// the query's materialisation as a new dataset.
#include "app/frame/commands.hpp"

namespace murvanto::app::commands {

void suggest_workspace_query(Call call);
void create_query_dataset(Call call);

} // namespace murvanto::app::commands
