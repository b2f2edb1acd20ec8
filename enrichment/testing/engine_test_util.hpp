#pragma once
// Fixtures shared by the engine's and the job store's tests: a fresh folder
// per test, and stand-ins for the dataset and the keys that refuse every call,
// so that only the job store file is exercised.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "enrichment/engine/engine.hpp"

namespace murvanto::enrichment::testing {

class NoData : public DataAccess {
public:
	Result<std::string> dataset_revision() override;
	Result<RowInputs> read_inputs(const std::string&, const std::vector<std::string>&) override;
	Status apply_result(const std::string&, const std::string&, const Json&, const std::string&) override;
};

class NoKeys : public CredentialStore {
public:
	Result<std::string> key(const std::string&) override;
};

class TempDir {
public:
	TempDir();
	~TempDir();
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;
	const std::filesystem::path& path() const { return path_; }

private:
	std::filesystem::path path_;
};

// An engine over the job store at `path`, without a provider.
Result<std::shared_ptr<Engine>> open_engine(const std::filesystem::path& path);

} // namespace murvanto::enrichment::testing
