/*
 * Backs engine tests with a real job store in a throwaway folder while dataset and key calls fail.
 * A failed call reaches the engine as an ordinary error result, not an exception.
 */
#include "enrichment/testing/engine_test_util.hpp"

#include <unistd.h>

#include <random>

namespace murvanto::enrichment::testing {

namespace fs = std::filesystem;

Result<std::string> NoData::dataset_revision() { return fail("sin datos"); }

Result<RowInputs> NoData::read_inputs(const std::string&, const std::vector<std::string>&) {
	return fail("sin datos");
}

Status NoData::apply_result(const std::string&, const std::string&, const Json&, const std::string&) {
	return fail("sin datos");
}

Result<std::string> NoKeys::key(const std::string&) { return fail("sin claves"); }

TempDir::TempDir() {
	std::random_device device;
	// Random number and process id together keep parallel test processes in separate folders.
	path_ = fs::temp_directory_path() / ("mv-jobs-" + std::to_string(device()) + std::to_string(::getpid()));
	fs::create_directories(path_);
}

TempDir::~TempDir() {
	std::error_code ignored;
	// The error_code overload keeps a failed removal from throwing out of the destructor.
	fs::remove_all(path_, ignored);
}

Result<std::shared_ptr<Engine>> open_engine(const fs::path& path) {
	return Engine::open(path, std::make_shared<NoData>(), std::make_shared<NoKeys>(), nullptr);
}

} // namespace murvanto::enrichment::testing
