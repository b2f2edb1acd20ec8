#pragma once
// The wire forms of the enrichment commands: the run request with its scope,
// cell keys and definitions on the way in; plans, run statuses, cells and
// definitions on the way out, in the engine's own compact record forms.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/wire/wire.hpp"
#include "data/records/types.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::app::wire {

// One selected table cell of a `cells` scope.
struct ScopeCell {
	std::string row_id;
	std::string column_id;
	bool operator==(const ScopeCell&) const = default;
};

struct CellsScope {
	std::vector<ScopeCell> cells;
	bool operator==(const CellsScope&) const = default;
};
struct RowsScope {
	std::vector<std::string> row_ids;
	std::vector<std::string> enrichment_ids;
	bool operator==(const RowsScope&) const = default;
};
struct FilteredScope {
	std::vector<data::Filter> filters;
	std::vector<std::string> enrichment_ids;
	bool operator==(const FilteredScope&) const = default;
};
struct AllScope {
	std::vector<std::string> enrichment_ids;
	bool operator==(const AllScope&) const = default;
};
// Tagged by `kind`: "cells", "rows", "filtered", "all".
using Scope = std::variant<CellsScope, RowsScope, FilteredScope, AllScope>;

// `plan_run`: unknown keys skipped; no defaults for the two limits.
struct RunRequest {
	std::string dataset_id;
	Scope scope;
	enrichment::RunMode mode = enrichment::RunMode::Pending;
	bool include_prerequisites = false;
	bool include_dependents = false;
	std::optional<std::uint64_t> concurrency;
	std::optional<std::uint64_t> max_calls;
	bool operator==(const RunRequest&) const = default;
};
Decoded<RunRequest> read_run_request(const Json& value);

Decoded<enrichment::Definition> read_definition(const Json& value);
Decoded<enrichment::CellKey> read_cell_key(const Json& value);
Decoded<std::vector<enrichment::CellKey>> read_cell_keys(const Json& value);

// Compact text: the six keys of a run status, `error` null when none.
std::string to_json(const enrichment::RunStatus& status);
std::string to_json(const std::vector<enrichment::RunStatus>& statuses);

// A reply value from compact record text, its keys in the text's order.
OrderedJson ordered(const std::string& text);

} // namespace murvanto::app::wire
