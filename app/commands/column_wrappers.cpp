// The wrappers of the formula-column and type-change commands: the request
// decoded from `request`, the session looked up on the call's task, the body
// handed to the blocking pool.
#include "app/commands/column_commands.hpp"
#include "app/frame/commands.hpp"

namespace murvanto::app::commands {
namespace {

template <class Request, class Reader, class Body>
void serve(Call& call, Reader reader, Body body) {
	serve_request<Request>(call, reader, body, [](const auto& result) { return wire::to_value(result); });
}

} // namespace

void preview_derived_column(Call call) {
	serve<wire::derived_columns::PreviewEnvelope>(call, wire::derived_columns::read_preview_envelope,
	                                              columns::preview_derived_column);
}

void create_derived_column(Call call) {
	serve<wire::CreateEnvelope>(call, wire::read_create_envelope, columns::create_derived_column);
}

void analysis_preview_cast(Call call) {
	serve<wire::CastRequest>(call, wire::read_cast_request, columns::analysis_preview_cast);
}

void analysis_cast(Call call) { serve<wire::CastRequest>(call, wire::read_cast_request, columns::analysis_cast); }

} // namespace murvanto::app::commands
