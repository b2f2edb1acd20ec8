// The wrappers of the dataset commands: arguments decoded in their fixed
// order, the session looked up on the call's task, the body handed to the
// blocking pool.
#include "app/frame/commands.hpp"
#include "app/commands/dataset_commands.hpp"
#include "app/service/open_dataset.hpp"

namespace murvanto::app::commands {

namespace {

// Shared by both ways of opening and by get_dataset, so a dataset is described in the same form
// whichever command answers.
OrderedJson info_value(const data::DatasetInfo& info) { return data::to_value(info); }
OrderedJson json_value(const Json& value) { return OrderedJson(value); }

} // namespace

// All three arguments are decoded before the path is examined, so a malformed sheet fails the call
// even for a web address, whose body takes no sheet.
void open_dataset(Call call) {
	auto path = call.text("path");
	if (!path) return call.fail_with(path.error());
	auto sheet = call.optional_text("sheet");
	if (!sheet) return call.fail_with(sheet.error());
	auto request_id = call.optional_text("requestId");
	if (!request_id) return call.fail_with(request_id.error());
	auto service = call.service();
	auto events = call.context().events;
	if (is_remote_source(*path)) {
		return call.run_body(
		    [service, events, url = std::move(*path), request_id = std::move(*request_id)] {
			    return dataset::open_remote(*service, events, url, request_id);
		    },
		    info_value);
	}
	call.run_body(
	    [service, events, path = std::move(*path), sheet = std::move(*sheet), request_id = std::move(*request_id)] {
		    return dataset::open_local(*service, events, path, sheet, request_id);
	    },
	    info_value);
}

// Reaches the same body as a web address given to open_dataset, without the scheme test made
// there.
void import_dataset_url(Call call) {
	auto url = call.text("url");
	if (!url) return call.fail_with(url.error());
	auto request_id = call.optional_text("requestId");
	if (!request_id) return call.fail_with(request_id.error());
	call.run_body([service = call.service(), events = call.context().events, url = std::move(*url),
	               request_id = std::move(*request_id)] {
		return dataset::open_remote(*service, events, url, request_id);
	}, info_value);
}

// Works from a path and not a dataset id, so the sheets can be listed before any session exists.
void list_sheets(Call call) {
	auto path = call.text("path");
	if (!path) return call.fail_with(path.error());
	call.run_body([service = call.service(), path = std::move(*path)] { return dataset::list_sheets(*service, path); },
	              [](const std::vector<std::string>& names) { return OrderedJson(names); });
}

// The lambda holds a share of the session, which therefore outlives this wrapper and stays valid
// until the body has finished on its worker.
void get_dataset(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session)] { return dataset::get_dataset(*session); }, info_value);
}

void dataset_storage(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session)] { return dataset::dataset_storage(*session); },
	              [](const wire::DatasetStorage& storage) { return wire::to_value(storage); });
}

// The dataset id travels inside the request, so the record has to be decoded before the session
// can be looked up.
void query_page(Call call) {
	auto request = call.record<data::PageRequest>("request", wire::read_page_request);
	if (!request) return call.fail_with(request.error());
	auto session = call.session(request->dataset_id);
	if (!session) return call.fail_with(session.error());
	// The request is moved only here, after its dataset id has served for the lookup; the session
	// is then passed by reference because the lambda keeps it alive.
	call.run_body([session = std::move(*session), request = std::move(*request)] {
		return dataset::query_page(*session, request);
	}, [](const data::Page& page) { return data::to_value(page); });
}

void get_distributions(Call call) {
	auto request = call.record<wire::DistributionRequest>("request", wire::read_distribution_request);
	if (!request) return call.fail_with(request.error());
	auto session = call.session(request->dataset_id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session), request = std::move(*request)] {
		return dataset::get_distributions(*session, request);
	}, [](const data::DistributionResult& result) { return data::to_value(result); });
}

// The view is taken as raw JSON. Its size is measured in the body, so serialising a large view
// costs time on the worker and not on the call's task.
void save_view(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto view = call.value("view");
	if (!view) return call.fail_with(view.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	// Mutable lets the body move the view out. In a const lambda std::move would yield a const
	// value, and the whole view would be copied. The view is spent after one run.
	call.run_body([session = std::move(*session), view = std::move(*view)]() mutable {
		return dataset::save_view(*session, std::move(view));
	}, [](const data::ProjectSave& save) { return data::to_value(save); });
}

// More than a read: the body also marks the session's notice as shown, even when the view cannot
// be read. A dataset without a saved view answers null.
void load_view(Call call) {
	auto id = call.text("datasetId");
	if (!id) return call.fail_with(id.error());
	auto session = call.session(*id);
	if (!session) return call.fail_with(session.error());
	call.run_body([session = std::move(*session)] { return dataset::load_view(*session); }, json_value);
}

// Takes no arguments and needs no session. The path is built here, so the body depends on nothing
// but the file, and a file not there yet answers null.
void get_last_source(Call call) {
	auto path = call.service()->storage_dir() / kLastSourceFile;
	call.run_body([path = std::move(path)] { return dataset::get_last_source(path); }, json_value);
}

} // namespace murvanto::app::commands
