#include "enrichment/engine/engine.hpp"

namespace murvanto::enrichment {

Result<std::shared_ptr<Engine>> Engine::open(std::filesystem::path path, std::shared_ptr<DataAccess> data,
                                             std::shared_ptr<CredentialStore> credentials,
                                             std::shared_ptr<Provider> provider) {
	MV_ASSIGN_OR_RETURN(std::unique_ptr<sqlite::Connection> connection, job_store::open_store(path));
	return std::shared_ptr<Engine>(
	    new Engine(std::move(data), std::move(credentials), std::move(provider), std::move(connection)));
}

} // namespace murvanto::enrichment
