#pragma once
// A definition's prompt filled in for one row.
#include <map>
#include <string>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment::composer_engine {

// Each "{{name}}" (name trimmed of white space, matched exactly against the
// input map's keys) becomes the compact JSON of that input's value; the text
// always ends with the block of every input. "Prompt inválido" for an
// unclosed reference, "Referencia no disponible" for a name that is no input.
Result<std::string> render_prompt(const Definition& definition, const std::map<std::string, Json>& inputs);

} // namespace murvanto::enrichment::composer_engine
