#pragma once
// The consistency rules of a dataset's set of definitions and the dependency
// graph between them (an edge from each definition to each id it depends on).
#include <map>
#include <set>
#include <string>

#include "common/error.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {

using DefinitionMap = std::map<std::string, Definition>;

// Nothing, or the first failure met walking the definitions in id order. An empty set is valid.
Status validate_definitions(const DefinitionMap& definitions);

// The given ids with every definition that depends on one of them, directly or through others.
std::set<std::string> dependants_closure(std::set<std::string> ids, const DefinitionMap& definitions);
// The given ids with every definition one of them depends on, directly or through others.
std::set<std::string> prerequisites_closure(std::set<std::string> ids, const DefinitionMap& definitions);

} // namespace murvanto::enrichment
