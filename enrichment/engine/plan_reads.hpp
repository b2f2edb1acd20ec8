#pragma once
// What planning needs of a scope, read in bulk instead of cell by cell: the
// stored cells of the scope's rows, the dataset inputs of each definition's
// column set for all rows at once, and from them `is_current` and the input
// checks of every planned cell. The answers equal those of `cell_inputs` and
// `is_current` asked one cell at a time over the same stored state.
//
// The store lock is taken only for short reads of stored cells; the dataset
// is read without it, so other commands answer while a large scope is read.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"
#include "enrichment/engine/definitions.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/sqlite.hpp"
#include "enrichment/store/store_lock.hpp"

namespace murvanto::enrichment {

class PlanSnapshot {
public:
	// Reads, for the rows of `cells`, every stored cell of their definitions
	// and of the definitions those depend on, then the dataset inputs of each
	// column set those definitions read. Stored cells are read in short holds
	// of the store lock; a failed read or a body that does not decode is the answer.
	static Result<PlanSnapshot> read(StoreLock& store, DataAccess& data, const DefinitionMap& definitions,
	                                 const std::vector<CellKey>& cells);
	// The same read through a connection whose store lock the caller holds
	// (inside a start's transaction, say).
	static Result<PlanSnapshot> read_held(sqlite::Connection& connection, DataAccess& data,
	                                      const DefinitionMap& definitions, const std::vector<CellKey>& cells);

	// The stored cell of a key read above (a fresh pending cell when none is stored).
	const Cell& cell(const CellKey& key) const;
	// The same, or null for a key the read did not cover.
	const Cell* find(const CellKey& key) const;
	// `is_current` of the stored cell of (row, definition id).
	bool is_current(const std::string& row_id, const std::string& definition_id);
	// The dataset inputs of the row for the definition's dataset columns, as
	// `read_inputs` answered them.
	const Result<RowInputs>& row_inputs(const std::string& row_id, const Definition& definition) const;

private:
	PlanSnapshot(const DefinitionMap& definitions) : definitions_(&definitions) {}
	// Runs the body with the store's connection, in one hold of its lock.
	using Hold = std::function<Status(const std::function<Status(sqlite::Connection&)>&)>;
	static Result<PlanSnapshot> read_through(const Hold& hold, DataAccess& data, const DefinitionMap& definitions,
	                                         const std::vector<CellKey>& cells);
	// `cell_inputs` over the snapshot: the input fingerprint, or nothing when it would fail.
	std::optional<std::string> fingerprint(size_t row, const CellKey& key, const Definition& definition);

	const DefinitionMap* definitions_;
	std::vector<std::string> rows_;
	std::unordered_map<std::string, size_t> row_index_;
	std::map<CellKey, Cell> cells_;
	// Per definition: its dataset columns and the index of their column set.
	std::map<std::string, std::vector<std::string>> columns_of_;
	std::map<std::string, size_t> column_set_of_;
	// Per column set, the inputs of every row in `rows_` order.
	std::vector<std::vector<Result<RowInputs>>> inputs_;
	// The compact JSON of each definition, the first part of every fingerprint.
	std::map<std::string, std::string> definition_json_;
	// (row, definition id) -> is_current, worked out once.
	std::map<std::pair<size_t, std::string>, bool> current_;
};

} // namespace murvanto::enrichment
