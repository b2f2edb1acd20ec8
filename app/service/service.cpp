#include "app/service/service.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/http/stop.hpp"
#include "data/db/database.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::app {

AppService::AppService(std::filesystem::path storage_dir)
    : storage_dir_(std::move(storage_dir)), file_access_(storage_dir_) {}

AppService::AppService(std::filesystem::path storage_dir, std::unique_ptr<Backend> file_backend)
    : storage_dir_(std::move(storage_dir)), file_access_(storage_dir_, std::move(file_backend)) {}

OpeningSources::Held::~Held() {
	if (!owner_) return;
	{
		std::lock_guard<std::mutex> lock(owner_->mutex_);
		owner_->held_.erase(key_);
	}
	owner_->freed_.notify_all();
}

OpeningSources::Held OpeningSources::hold(std::string key) {
	std::unique_lock<std::mutex> lock(mutex_);
	freed_.wait(lock, [&] { return !held_.contains(key); });
	held_.insert(key);
	return Held(this, std::move(key));
}

Result<std::shared_ptr<Session>> AppService::session(const std::string& dataset_id) {
	MV_ASSIGN_OR_RETURN(auto map, lock_store(sessions_));
	auto it = map->find(dataset_id);
	if (it == map->end()) return fail("Abre primero el archivo de datos");
	return it->second;
}

Result<std::shared_ptr<Session>> AppService::plan_session(const std::string& plan_id) {
	MV_ASSIGN_OR_RETURN(auto map, lock_store(plans_));
	auto it = map->find(plan_id);
	if (it == map->end()) return fail("Ejecución desconocida; vuelve a abrir el archivo");
	return it->second;
}

Status AppService::remember_plan(std::string plan_id, std::shared_ptr<Session> session) {
	std::shared_ptr<Session> replaced;
	{
		MV_ASSIGN_OR_RETURN(auto map, lock_store(plans_));
		auto& slot = (*map)[std::move(plan_id)];
		replaced = std::exchange(slot, std::move(session));
	}
	// The replaced session is released outside the lock: releasing the last
	// holder closes its store and engine.
	return {};
}

// Past the runs' grace the closing also stops every network transfer still
// out (service.hpp says the rest), until end_closing allows them again.
void AppService::begin_closing() {
	// Every session a run may belong to: open datasets, and older sessions of
	// a changed file that only the plan map still reaches.
	std::vector<std::shared_ptr<Session>> sessions;
	auto gather = [&](Guarded<SessionMap>& map) {
		auto locked = map.lock();
		if (!locked) return;
		for (const auto& [id, session] : **locked) {
			if (std::find(sessions.begin(), sessions.end(), session) == sessions.end()) sessions.push_back(session);
		}
	};
	gather(sessions_);
	gather(plans_);
	for (const auto& session : sessions) {
		// The runs with a live worker; the set is let go before the engine's
		// store lock is taken.
		std::vector<std::string> live;
		if (auto active = session->active_runs().lock()) live.assign((*active)->begin(), (*active)->end());
		for (const auto& run : live) {
			auto seen = session->engine()->status(run);
			if (!seen || seen->state != enrichment::JobState::Running) continue;
			// A run that ended meanwhile refuses the pause; nothing to keep then.
			(void)session->engine()->set_run_state(run, enrichment::JobState::Paused);
		}
	}
	data::db::stop_statements();
	if (closing_hook_) closing_hook_();
	// A worker ends once the answers of its last batch are stored (or its
	// calls gave up); a run between batches ends at its next look at the
	// pause. Past the bound the closing goes on: the next open asks again.
	const auto deadline = std::chrono::steady_clock::now() + kAnswerGrace;
	auto any_live = [&] {
		for (const auto& session : sessions) {
			auto active = session->active_runs().lock();
			if (active && !(*active)->empty()) return true;
		}
		return false;
	};
	while (any_live() && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	// Past the grace nothing more is awaited from the network: a command
	// waiting on a provider (an assistant, a classification, a model list)
	// would otherwise hold the runtime's end for its whole time-out. A run's
	// call given up here is kept as interrupted, as after the program's end.
	http::stop_transfers();
}

void AppService::end_closing() {
	http::allow_transfers();
	data::db::allow_statements();
}

} // namespace murvanto::app
