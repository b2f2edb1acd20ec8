#include "app/service/service.hpp"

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

} // namespace murvanto::app
