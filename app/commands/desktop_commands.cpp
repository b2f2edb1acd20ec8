#include "app/commands/desktop_commands.hpp"

#include "app/desktop/external_links.hpp"
#include "app/desktop/source_file.hpp"
#include "app/frame/commands.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {
namespace dataset {
namespace {

// The dataset's source path as its description gives it. A released store
// is not reopened for it: what it kept still names the source, also when
// that source has gone since.
Result<std::string> source_path(Session& session) {
	auto guard = session.store()->lock();
	if (!guard) return fail(std::string(kStoreUnavailable));
	if (**guard) return (**guard)->info().source_path;
	if (auto kept = session.store()->kept()) return kept->info.source_path;
	return fail(std::string(kStoreUnavailable));
}

} // namespace

Status open_external_url(const std::string& url) { return external_links::open_url(url); }

Status reveal_dataset_source(Session& session) {
	MV_ASSIGN_OR_RETURN(std::string path, source_path(session));
	return source_file::reveal_source(path);
}

} // namespace dataset

namespace commands {

void open_external_url(Call call) {
	auto url = call.text("url");
	if (!url) return call.fail_with(url.error());
	auto link = external_links::web_url(*url);
	if (!link) return call.fail_with(link.error());
	call.run_status_body([url = link->serialize()] { return dataset::open_external_url(url); });
}

void reveal_dataset_source(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_status_body([session = std::move(*session)] { return dataset::reveal_dataset_source(*session); });
}

} // namespace commands
} // namespace murvanto::app
