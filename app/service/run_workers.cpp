/*
 * Runs engine loops on detached threads and collects the row ids a filter selects. The session's
 * active-run set ties launch and run_worker together: launch enters the id before starting the
 * thread, and the worker takes it out when the run has stopped.
 */
#include "app/service/run_workers.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "data/store/store.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::app {

Status launch(std::shared_ptr<Session> session, std::string run_id) {
	{
		// Entered before the thread starts, so of two launches for one id the second returns
		// success without a worker. The lock ends with this block because the catch below takes it
		// again.
		MV_ASSIGN_OR_RETURN(auto active, lock_store(session->active_runs()));
		if (!active->insert(run_id).second) return {};
	}
	try {
		std::thread(run_worker, run_id, session).detach();
	} catch (const std::system_error&) {
		if (auto active = session->active_runs().lock()) (*active)->erase(run_id);
		return fail(kWorkerNotStarted);
	}
	return {};
}

namespace {

std::mutex loop_end_mutex;
std::function<void(const std::string&)> loop_end_hook;

void loop_ended(const std::string& run_id) {
	std::function<void(const std::string&)> hook;
	{
		std::lock_guard lock(loop_end_mutex);
		// Copied so that the hook runs without the mutex and may itself call set_loop_end_hook.
		hook = loop_end_hook;
	}
	if (hook) hook(run_id);
}

} // namespace

void set_loop_end_hook(std::function<void(const std::string& run_id)> hook) {
	std::lock_guard lock(loop_end_mutex);
	loop_end_hook = std::move(hook);
}

void run_worker(std::string run_id, std::shared_ptr<Session> session) {
	enrichment::Engine& engine = *session->engine();
	while (true) {
		(void)engine.run_to_completion(run_id);
		loop_ended(run_id);
		auto active = session->active_runs().lock();
		if (!active) return;
		// Checked under the set's lock: a resume either comes before this check
		// (and this worker goes on) or finds the id gone and starts a new worker.
		auto seen = engine.status(run_id);
		if (seen && seen->state == enrichment::JobState::Running) continue;
		(*active)->erase(run_id);
		return;
	}
}

Result<std::vector<std::string>> scope_rows(Session& session, const std::vector<data::Filter>& filters) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*session.store()));
	std::vector<std::string> rows;
	while (true) {
		// The rows gathered so far are the next offset. For 25,000 rows the pages hold 10,000,
		// 10,000 and 5,000, and the short one ends the loop.
		auto page = (*store)->row_ids(filters, rows.size(), static_cast<std::uint32_t>(kScopePage));
		if (!page) return fail(page.error().message);
		const std::size_t count = page->size();
		rows.insert(rows.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
		if (rows.size() > kScopeCap) return fail(kScopeTooLarge);
		if (count != kScopePage) return rows;
	}
}

} // namespace murvanto::app
