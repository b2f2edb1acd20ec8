// The wrappers of the column assistant and the enrichment preview: the
// envelope decoded from `request`, the session looked up on the call's task,
// the body handed to the blocking pool.
#include "app/commands/composer_commands.hpp"
#include "app/frame/commands.hpp"

namespace murvanto::app::commands {
namespace {

template <class Request, class Reader, class Body>
void serve(Call& call, Reader reader, Body body) {
	serve_request<Request>(call, reader, body, [](const auto& result) { return wire::to_value(result); });
}

} // namespace

void suggest_column(Call call) {
	serve<wire::derived_columns::SuggestEnvelope>(call, wire::derived_columns::read_suggest_envelope,
	                                              composer_commands::suggest_column);
}

void preview_enrichment(Call call) {
	serve<wire::enrichment_preview::PreviewEnvelope>(call, wire::enrichment_preview::read_preview_envelope,
	                                                 composer_commands::preview_enrichment);
}

void suggest_enrichment(Call call) {
	serve<wire::enrichment_preview::SuggestEnvelope>(call, wire::enrichment_preview::read_suggest_envelope,
	                                                 composer_commands::suggest_enrichment);
}

} // namespace murvanto::app::commands
