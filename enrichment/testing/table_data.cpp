/*
 * Plays the dataset from maps that the test fills and the engine reads. Each method takes mutex_,
 * so a test may change rows, the revision or the failure switches while a run is under way.
 * Written values go to a log and not into the rows, so later reads still see what set_row stored.
 */
#include "enrichment/testing/table_data.hpp"

namespace murvanto::enrichment::testing {

Result<std::string> TableData::dataset_revision() {
	std::lock_guard lock(mutex_);
	if (revision_failure_) return fail(*revision_failure_);
	return revision_;
}

Result<RowInputs> TableData::read_inputs(const std::string& row_id, const std::vector<std::string>& columns) {
	std::lock_guard lock(mutex_);
	auto row = rows_.find(row_id);
	if (row == rows_.end()) return fail("Row does not exist");
	// Revision and values are read under one lock, so they belong to the same moment. A failing
	// revision does not affect this read.
	RowInputs out{revision_, {}};
	for (const std::string& column : columns) {
		// An unknown column is left out of the values and is no error.
		if (auto value = row->second.find(column); value != row->second.end()) out.values.emplace(column, value->second);
	}
	return out;
}

Status TableData::apply_result(const std::string& row_id, const std::string& column, const Json& value,
                               const std::string&) {
	std::lock_guard lock(mutex_);
	// A refused write is not logged, so applied() holds only accepted ones.
	if (apply_fails_) return fail("Result value does not match column kind");
	applied_.emplace_back(row_id, column, value);
	return {};
}

void TableData::set_row(const std::string& row_id, std::map<std::string, Json> values) {
	std::lock_guard lock(mutex_);
	// Replaces the whole row; columns absent from the new values are gone.
	rows_[row_id] = std::move(values);
}

void TableData::set_revision(std::string revision) {
	std::lock_guard lock(mutex_);
	revision_ = std::move(revision);
}

void TableData::fail_revision(std::optional<std::string> message) {
	std::lock_guard lock(mutex_);
	// Cleared first, so passing no message makes revision reads succeed again, also after
	// change_source().
	revision_failure_.reset();
	if (message) revision_failure_ = Error::msg(std::move(*message));
}

void TableData::change_source() {
	std::lock_guard lock(mutex_);
	revision_failure_ = Error::source_changed();
}

void TableData::fail_apply(bool failing) {
	std::lock_guard lock(mutex_);
	apply_fails_ = failing;
}

std::vector<std::tuple<std::string, std::string, Json>> TableData::applied() const {
	std::lock_guard lock(mutex_);
	return applied_;
}

} // namespace murvanto::enrichment::testing
