#pragma once
// The wrapper shared by the commands whose one argument `request` is a record
// naming its dataset, the answer written by the record's own wire writer.
// Included after every wire header whose writers the wrappers need.
#include "app/frame/commands.hpp"
#include "app/wire/wire_columns.hpp"
#include "app/wire/wire_composer.hpp"
#include "app/wire/wire_dataset.hpp"

namespace murvanto::app::commands {

template <class Request, class Reader, class Body>
void serve(Call& call, Reader reader, Body body) {
	serve_request<Request>(call, reader, body, [](const auto& result) { return wire::to_value(result); });
}

} // namespace murvanto::app::commands
