#pragma once
// The revision of a dataset's typed columns, from its base revision.
#include <cstdint>
#include <map>
#include <string>

#include "data/records/types.hpp"

namespace murvanto::data {

// The base revision until the first change of a type, then a digest of the changes.
std::string typed_revision(const std::string& base_revision, std::uint64_t type_revision,
                           const std::map<std::string, VariableKind>& type_overrides);

} // namespace murvanto::data
