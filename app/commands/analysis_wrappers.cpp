// The wrappers of the AI analyses: the request decoded, the dataset's session
// looked up on the call's task (not for the model list, which needs none),
// and the body run on the blocking pool with the system keyring and the
// configured service hosts.
#include "app/frame/commands.hpp"
#include "app/commands/analysis_classify.hpp"
#include "app/commands/analysis_filter.hpp"
#include "app/commands/analysis_models.hpp"
#include "app/service/keychain.hpp"
#include "app/service/open_dataset.hpp"

namespace murvanto::app::commands {

namespace {

// Runs `body` (Session&, request, providers) for the call's AnalysisRequest.
template <class Body, class Writer>
void run_analysis(Call& call, Body body, Writer writer) {
	auto request = call.record<wire::AnalysisRequest>("request", wire::read_analysis_request);
	if (!request) return call.fail_with(request.error());
	auto session = call.session(request->dataset_id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session), request = std::move(*request),
	               settings = call.service()->storage_dir() / kSettingsFile, body] {
		Keychain keychain;
		analysis::Providers providers{&keychain, enrichment::provider::ServiceHosts::load(settings)};
		return body(*session, request, providers);
	}, writer);
}

} // namespace

void analysis_models(Call call) {
	auto provider = call.text("provider");
	if (!provider) return call.fail_with(provider.error());
	call.run_body([provider = std::move(*provider), settings = call.service()->storage_dir() / kSettingsFile] {
		Keychain keychain;
		analysis::Providers providers{&keychain, enrichment::provider::ServiceHosts::load(settings)};
		return analysis::models(provider, providers);
	}, [](const std::vector<wire::ModelEntry>& models) { return wire::to_value(models); });
}

void analysis_filter(Call call) {
	run_analysis(call, analysis::propose_filters,
	             [](const wire::FilterProposal& proposal) { return wire::to_value(proposal); });
}

void analysis_classify(Call call) {
	run_analysis(call, analysis::classify,
	             [](const wire::Classification& classification) { return wire::to_value(classification); });
}

} // namespace murvanto::app::commands
