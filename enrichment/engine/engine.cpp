#include "enrichment/engine/engine.hpp"

namespace murvanto::enrichment {

Result<std::shared_ptr<Engine>> Engine::open(std::filesystem::path path, std::shared_ptr<DataAccess> data,
                                             std::shared_ptr<CredentialStore> credentials,
                                             std::shared_ptr<Provider> provider) {
	MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection> connection, job_store::open_store(path));
	return std::shared_ptr<Engine>(
	    new Engine(std::move(data), std::move(credentials), std::move(provider), std::move(connection)));
}

Result<std::vector<Definition>> Engine::list_definitions() {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	MV_ASSIGN_OR_RETURN(auto by_id, job_store::load_defs(guard.connection()));
	std::vector<Definition> out;
	out.reserve(by_id.size());
	for (auto& [id, definition] : by_id) out.push_back(std::move(definition));
	return out;
}

Result<std::vector<std::string>> Engine::run_ids() {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	MV_ASSIGN_OR_RETURN(std::vector<Job> jobs, job_store::list_table<Job>(guard.connection(), "jobs"));
	std::vector<std::string> out;
	out.reserve(jobs.size());
	for (auto& job : jobs) out.push_back(std::move(job.plan.id));
	return out;
}

} // namespace murvanto::enrichment
