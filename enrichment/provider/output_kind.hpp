#pragma once
// What each output kind of a definition looks like as JSON: the schema a
// model is asked to follow and the check of the value it gives back.
#include <string_view>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::enrichment::provider {

// "Tipo de salida desconocido: <kind>" for a kind without a schema.
Result<Json> output_schema(std::string_view kind);
// "La respuesta no cumple el tipo <kind>" when the value does not fit.
Status validate_output(std::string_view kind, const Json& value);

} // namespace murvanto::enrichment::provider
