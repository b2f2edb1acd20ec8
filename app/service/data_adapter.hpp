#pragma once
// The enrichment engine's only way into a dataset: each call takes the
// session's store lock for its whole length, so results are written between
// two commands, never inside one. The engine takes its own store lock first.
#include <memory>
#include <string>
#include <vector>

#include "app/service/service.hpp"
#include "enrichment/engine/interfaces.hpp"

namespace murvanto::app {

class DataAdapter final : public enrichment::DataAccess {
public:
	explicit DataAdapter(std::shared_ptr<Session::Store> store) : store_(std::move(store)) {}

	// The revision once the source is found unchanged.
	Result<std::string> dataset_revision() override;
	// The revision read under the same lock as the values; the store checks
	// the source and the row itself.
	Result<enrichment::RowInputs> read_inputs(const std::string& row_id,
	                                          const std::vector<std::string>& columns) override;
	// Many rows under one lock, fetched by a few set-based statements.
	std::vector<Result<enrichment::RowInputs>> read_inputs_many(const std::vector<std::string>& row_ids,
	                                                            const std::vector<std::string>& columns) override;
	// One update at the current revision: the engine has already refused
	// results computed for an older one.
	Status apply_result(const std::string& row_id, const std::string& column, const Json& value,
	                    const std::string& fingerprint) override;
	// All of them in one write of the store.
	Status apply_results(const std::vector<ResultWrite>& writes) override;
	// The database's statements are stopped for the program's closing.
	bool closing() override;

private:
	std::shared_ptr<Session::Store> store_;
};

} // namespace murvanto::app
