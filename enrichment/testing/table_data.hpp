#pragma once
// A dataset for engine tests that lives in memory: rows of named values, a
// revision the test can change or make unreadable, and a log of every value
// the engine writes back. It stands where the application's store adapter
// stands, so runs can be driven without a dataset file.
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "enrichment/engine/interfaces.hpp"

namespace murvanto::enrichment::testing {

class TableData : public DataAccess {
public:
	Result<std::string> dataset_revision() override;
	Result<RowInputs> read_inputs(const std::string& row_id, const std::vector<std::string>& columns) override;
	Status apply_result(const std::string& row_id, const std::string& column, const Json& value,
	                    const std::string& fingerprint) override;

	void set_row(const std::string& row_id, std::map<std::string, Json> values);
	void set_revision(std::string revision);
	// A message the next revision reads answer with; nothing makes them succeed again.
	void fail_revision(std::optional<std::string> message);
	// The source file changed on disk: revision reads fail as the store's
	// source check does, until fail_revision(std::nullopt).
	void change_source();
	void fail_apply(bool failing);
	// (row id, column, value) of every write, in order.
	std::vector<std::tuple<std::string, std::string, Json>> applied() const;

private:
	mutable std::mutex mutex_;
	std::string revision_ = "rev-1";
	std::optional<Error> revision_failure_;
	bool apply_fails_ = false;
	std::map<std::string, std::map<std::string, Json>> rows_;
	std::vector<std::tuple<std::string, std::string, Json>> applied_;
};

} // namespace murvanto::enrichment::testing
