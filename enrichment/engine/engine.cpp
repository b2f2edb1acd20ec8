#include "enrichment/engine/engine.hpp"

#include "enrichment/engine/definitions.hpp"

#include <algorithm>

namespace murvanto::enrichment {

Result<std::shared_ptr<Engine>> Engine::open(std::filesystem::path path, std::shared_ptr<DataAccess> data,
                                             std::shared_ptr<CredentialStore> credentials,
                                             std::shared_ptr<Provider> provider) {
	MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection> connection, job_store::open_store(path));
	// Without the reading connection the engine still works; its reads then
	// wait for a start's transaction as every write does.
	auto reader = job_store::open_reader(path);
	return std::shared_ptr<Engine>(new Engine(std::move(data), std::move(credentials), std::move(provider),
	                                          std::move(connection), reader ? std::move(*reader) : nullptr));
}

Result<std::vector<Definition>> Engine::list_definitions() {
	MV_ASSIGN_OR_RETURN(StoreLock::Read read, store.read());
	MV_ASSIGN_OR_RETURN(auto by_id, job_store::load_defs(read.connection()));
	std::vector<Definition> out;
	out.reserve(by_id.size());
	for (auto& [id, definition] : by_id) out.push_back(std::move(definition));
	return out;
}

Status Engine::save_definition(Definition definition) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	sqlite::Connection& connection = guard.connection();
	MV_ASSIGN_OR_RETURN(DefinitionMap by_id, job_store::load_defs(connection));
	definition.revision = 1;
	if (auto stored = by_id.find(definition.id); stored != by_id.end()) {
		if (stored->second.output_column != definition.output_column)
			return fail("No se puede cambiar el ID de salida de una definición existente");
		definition.revision = stored->second.revision + 1;
	}
	by_id.insert_or_assign(definition.id, definition);
	MV_RETURN_IF_ERROR(validate_definitions(by_id));
	const std::set<std::string> stale = dependants_closure({definition.id}, by_id);
	const std::string body = to_json(definition);
	return job_store::in_transaction(connection, [&]() -> Status {
		MV_RETURN_IF_ERROR(job_store::upsert(connection, "definitions", definition.id, body));
		MV_RETURN_IF_ERROR(job_store::upsert(connection, "definition_versions",
		                                     job_store::definition_version_id(definition.id, definition.revision),
		                                     body));
		return job_store::mark_stale(connection, stale, std::nullopt);
	});
}

Status Engine::delete_definition(const std::string& id) {
	MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
	sqlite::Connection& connection = guard.connection();
	MV_ASSIGN_OR_RETURN(DefinitionMap by_id, job_store::load_defs(connection));
	for (const auto& [other, definition] : by_id) {
		if (std::find(definition.depends_on.begin(), definition.depends_on.end(), id) != definition.depends_on.end())
			return fail("Elimina primero las definiciones dependientes");
	}
	MV_RETURN_IF_ERROR(job_store::mark_stale(connection, {id}, std::nullopt));
	MV_ASSIGN_OR_RETURN(sqlite::Statement * statement, connection.prepare("DELETE FROM definitions WHERE id=?1"));
	Status bound = statement->bind_text(1, id);
	Status done = bound ? statement->run() : bound;
	statement->reset();
	return done;
}

Result<std::vector<std::string>> Engine::run_ids() {
	MV_ASSIGN_OR_RETURN(StoreLock::Read read, store.read());
	MV_ASSIGN_OR_RETURN(std::vector<Job> jobs, job_store::list_jobs(read.connection()));
	std::vector<std::string> out;
	out.reserve(jobs.size());
	for (auto& job : jobs) out.push_back(std::move(job.plan.id));
	return out;
}

} // namespace murvanto::enrichment
