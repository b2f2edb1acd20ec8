#pragma once
// The description of one opened dataset that the store hands to its callers
// and its parts read: identity, columns as currently typed, size, revision.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "data/records/types.hpp"

namespace murvanto::data {

struct DatasetInfo {
	std::string id;
	std::string name;
	std::string source_path;
	std::optional<std::string> sheet;
	std::vector<Column> columns;
	std::optional<std::uint64_t> row_count;
	std::string revision;
	std::map<std::string, VariableKind> type_overrides;
	// What the opening had to do that the user should know of (a project file
	// kept aside); written only when present.
	std::optional<std::string> notice;
	bool operator==(const DatasetInfo&) const = default;
};

} // namespace murvanto::data
