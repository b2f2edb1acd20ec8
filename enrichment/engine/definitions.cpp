/*
 * Checks a whole set of definitions and follows their dependencies in both directions. Validation
 * takes the definitions one by one and stops at the first failure: a definition's own fields come
 * first, then its output column, its declared dependencies, its prompt references and finally a
 * depth-first walk for cycles. The two closures do not validate anything; they grow a set of ids
 * until a pass adds none.
 */
#include "enrichment/engine/definitions.hpp"

#include <algorithm>
#include <vector>

#include "common/text.hpp"
#include "enrichment/records/references.hpp"
#include "enrichment/provider/output_kind.hpp"

namespace murvanto::enrichment {

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
	return std::find(list.begin(), list.end(), item) != list.end();
}

Status check_references(const Definition& definition) {
	return scan_references(
	    definition.prompt, "Referencia de columna sin cerrar", [](std::string_view) {},
	    [&](std::string_view written) -> Status {
		    // The name is looked up trimmed, so spaces inside the reference are accepted, while
		    // the message quotes it as written.
		    if (!contains(definition.input_columns, std::string(trim_white_space(written))))
			    return fail("Columna no autorizada en prompt: " + std::string(written));
		    return {};
	    });
}

struct Walk {
	const DefinitionMap& definitions;
	std::set<std::string> path;
	std::set<std::string>& finished;

	Status visit(const std::string& id) {
		if (finished.contains(id)) return {};
		// The path holds the ids between the start and here. If a depends on b and b on a, the
		// walk from a meets a again and reports it.
		if (!path.insert(id).second) return fail("Ciclo de dependencias en " + id);
		auto found = definitions.find(id);
		if (found == definitions.end()) return fail("Dependencia inexistente: " + id);
		for (const std::string& dependency : found->second.depends_on) MV_RETURN_IF_ERROR(visit(dependency));
		path.erase(id);
		finished.insert(id);
		return {};
	}
};

Status check_one(const Definition& current, const DefinitionMap& definitions, std::set<std::string>& outputs) {
	if (current.id.empty() || current.output_column.empty() || current.model.empty() || is_blank(current.prompt))
		return fail("Faltan ID, salida, prompt o modelo");
	MV_RETURN_IF_ERROR(provider::output_schema(current.output_kind));
	MV_RETURN_IF_ERROR(validate_options(current));
	if (!outputs.insert(current.output_column).second)
		return fail("Dos enriquecimientos no pueden escribir la misma columna");
	// The current definition is among the producers: reading its own output fails here, or as a
	// cycle in the walk when it lists itself.
	for (const auto& [id, producer] : definitions) {
		if (contains(current.input_columns, producer.output_column) && !contains(current.depends_on, id))
			return fail("Declara " + id + " como dependencia de " + current.id);
	}
	MV_RETURN_IF_ERROR(check_references(current));
	// Each definition's walk starts with empty sets, so the cycle it reports
	// names the first id met twice from that definition.
	std::set<std::string> finished;
	return Walk{definitions, {}, finished}.visit(current.id);
}

} // namespace

Status validate_definitions(const DefinitionMap& definitions) {
	std::set<std::string> outputs;
	for (const auto& [id, definition] : definitions) MV_RETURN_IF_ERROR(check_one(definition, definitions, outputs));
	return {};
}

std::set<std::string> dependants_closure(std::set<std::string> ids, const DefinitionMap& definitions) {
	// One pass may not be enough: with c given, b depending on c and a on b, visiting a before b
	// adds only b, and a joins on the next pass.
	for (bool added = true; added;) {
		added = false;
		for (const auto& [id, definition] : definitions) {
			if (ids.contains(id)) continue;
			for (const std::string& dependency : definition.depends_on) {
				if (ids.contains(dependency)) {
					added = ids.insert(id).second || added;
					break;
				}
			}
		}
	}
	return ids;
}

std::set<std::string> prerequisites_closure(std::set<std::string> ids, const DefinitionMap& definitions) {
	for (bool added = true; added;) {
		added = false;
		for (const auto& [id, definition] : definitions) {
			if (!ids.contains(id)) continue;
			// A dependency with no definition is added too, so the result can hold ids the map
			// lacks.
			for (const std::string& dependency : definition.depends_on) added = ids.insert(dependency).second || added;
		}
	}
	return ids;
}

} // namespace murvanto::enrichment
