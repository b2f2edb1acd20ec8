#include "enrichment/engine/plan_reads.hpp"

#include <algorithm>
#include <set>

#include "enrichment/engine/run_plan.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::enrichment {
namespace {

// Stored cells read per hold of the store lock: a hold stays in the
// milliseconds however large the scope is.
constexpr size_t kCellsPerHold = 2000;

} // namespace

Result<PlanSnapshot> PlanSnapshot::read(StoreLock& store, DataAccess& data, const DefinitionMap& definitions,
                                        const std::vector<CellKey>& cells) {
	auto hold = [&](const std::function<Status(sqlite::Connection&)>& body) -> Status {
		MV_ASSIGN_OR_RETURN(StoreLock::Guard guard, store.lock());
		return body(guard.connection());
	};
	return read_through(hold, data, definitions, cells);
}

Result<PlanSnapshot> PlanSnapshot::read_held(sqlite::Connection& connection, DataAccess& data,
                                             const DefinitionMap& definitions, const std::vector<CellKey>& cells) {
	auto hold = [&](const std::function<Status(sqlite::Connection&)>& body) { return body(connection); };
	return read_through(hold, data, definitions, cells);
}

Result<PlanSnapshot> PlanSnapshot::read_through(const Hold& hold, DataAccess& data, const DefinitionMap& definitions,
                                                const std::vector<CellKey>& cells) {
	PlanSnapshot snapshot(definitions);
	// The rows in plan order, and for each the definitions whose cells the
	// input checks may read: the planned ones and everything they depend on.
	std::vector<std::set<std::string>> wanted;
	for (const CellKey& key : cells) {
		auto [row, added] = snapshot.row_index_.emplace(key.row_id, snapshot.rows_.size());
		if (added) {
			snapshot.rows_.push_back(key.row_id);
			wanted.emplace_back();
		}
		wanted[row->second].insert(key.enrichment_id);
	}
	std::set<std::string> every_definition;
	std::vector<CellKey> keys;
	// Rows mostly want the same definitions: each closure is worked out once.
	std::map<std::set<std::string>, std::set<std::string>> closures;
	for (size_t row = 0; row < snapshot.rows_.size(); ++row) {
		auto [closure, added] = closures.try_emplace(std::move(wanted[row]));
		if (added) {
			closure->second = prerequisites_closure(closure->first, definitions);
			every_definition.insert(closure->second.begin(), closure->second.end());
		}
		for (const std::string& id : closure->second) keys.push_back(CellKey{snapshot.rows_[row], id});
	}

	// Stored bodies are copied under the lock and decoded after it is let go.
	std::vector<std::optional<std::string>> bodies(keys.size());
	for (size_t first = 0; first < keys.size(); first += kCellsPerHold) {
		const size_t end = std::min(keys.size(), first + kCellsPerHold);
		MV_RETURN_IF_ERROR(hold([&](sqlite::Connection& connection) -> Status {
			for (size_t idx = first; idx < end; ++idx) {
				MV_ASSIGN_OR_RETURN(bodies[idx], job_store::read_body(connection, "cells", job_store::cell_id(keys[idx])));
			}
			return {};
		}));
	}
	for (size_t idx = 0; idx < keys.size(); ++idx) {
		if (!bodies[idx]) {
			snapshot.cells_.emplace(keys[idx], Cell::fresh(keys[idx]));
			continue;
		}
		MV_ASSIGN_OR_RETURN(Cell cell, from_json<Cell>(*bodies[idx]));
		bodies[idx].reset();
		snapshot.cells_.emplace(keys[idx], std::move(cell));
	}

	// One bulk read per distinct set of dataset columns.
	std::map<std::vector<std::string>, size_t> column_sets;
	for (const std::string& id : every_definition) {
		auto definition = definitions.find(id);
		if (definition == definitions.end()) continue;
		std::vector<std::string> columns = dataset_columns(definition->second, definitions);
		auto [set, added] = column_sets.emplace(columns, snapshot.inputs_.size());
		if (added) snapshot.inputs_.push_back(data.read_inputs_many(snapshot.rows_, columns));
		snapshot.column_set_of_.emplace(id, set->second);
		snapshot.columns_of_.emplace(id, std::move(columns));
		snapshot.definition_json_.emplace(id, to_json(definition->second));
	}
	return snapshot;
}

const Cell& PlanSnapshot::cell(const CellKey& key) const { return cells_.at(key); }

const Cell* PlanSnapshot::find(const CellKey& key) const {
	auto found = cells_.find(key);
	return found == cells_.end() ? nullptr : &found->second;
}

const Result<RowInputs>& PlanSnapshot::row_inputs(const std::string& row_id, const Definition& definition) const {
	return inputs_.at(column_set_of_.at(definition.id)).at(row_index_.at(row_id));
}

bool PlanSnapshot::is_current(const std::string& row_id, const std::string& definition_id) {
	const size_t row = row_index_.at(row_id);
	auto known = current_.find({row, definition_id});
	if (known != current_.end()) return known->second;
	bool current = false;
	auto definition = definitions_->find(definition_id);
	const Cell& stored = cells_.at(CellKey{row_id, definition_id});
	if (definition != definitions_->end() && stored.state == CellState::Succeeded &&
	    stored.definition_revision == definition->second.revision) {
		auto inputs = fingerprint(row, stored.key, definition->second);
		current = inputs && *inputs == stored.fingerprint;
	}
	current_.emplace(std::make_pair(row, definition_id), current);
	return current;
}

std::optional<std::string> PlanSnapshot::fingerprint(size_t row, const CellKey& key, const Definition& definition) {
	const Result<RowInputs>& read = inputs_.at(column_set_of_.at(definition.id)).at(row);
	if (!read) return std::nullopt;
	const std::vector<std::string>& columns = columns_of_.at(definition.id);
	std::map<std::string, Json> inputs;
	for (const std::string& column : columns) {
		if (auto found = read->values.find(column); found != read->values.end()) inputs.insert_or_assign(column, found->second);
	}
	std::vector<job_store::DependencyStamp> stamps;
	stamps.reserve(definition.depends_on.size());
	for (const std::string& dependency : definition.depends_on) {
		auto dependency_definition = definitions_->find(dependency);
		if (dependency_definition == definitions_->end()) return std::nullopt;
		if (!is_current(key.row_id, dependency)) return std::nullopt;
		const Cell& cell = cells_.at(CellKey{key.row_id, dependency});
		const std::string& output = dependency_definition->second.output_column;
		if (std::find(definition.input_columns.begin(), definition.input_columns.end(), output) !=
		    definition.input_columns.end()) {
			if (!cell.value) return std::nullopt;
			inputs.insert_or_assign(output, *cell.value);
		}
		stamps.push_back(job_store::DependencyStamp{dependency, cell.fingerprint, cell.generation});
	}
	for (const std::string& column : definition.input_columns) {
		if (!inputs.contains(column)) return std::nullopt;
	}
	return job_store::input_fingerprint_of(definition_json_.at(definition.id), read->revision, inputs, stamps);
}

} // namespace murvanto::enrichment
