/*
 * Finds named arguments in a call's payload and words the refusals. The take functions return a
 * pointer into the payload, or a reason as text, and leave the value's type to a later read
 * through a codec.
 */
#include "app/wire/wire.hpp"

namespace murvanto::app::wire {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
	std::string out = "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
	out += reason;
	return out;
}

// The pointer is valid only while `payload` lives. A member that is present but null is still
// returned, so refusing null is up to the codec.
Decoded<const Json*> take_required(std::string_view command, std::string_view key, const Json& payload) {
	if (payload.is_binary()) {
		return refuse("command " + std::string(command) + " expected a value for key " + std::string(key) +
		              " but the IPC call used a bytes payload");
	}
	if (payload.is_object()) {
		auto it = payload.find(key);
		if (it != payload.end()) return &*it;
	}
	return refuse("command " + std::string(command) + " missing required key " + std::string(key));
}

Decoded<const Json*> take_optional(std::string_view command, std::string_view key, const Json& payload) {
	if (payload.is_binary()) {
		return refuse("command " + std::string(command) + " expected a value for key " + std::string(key) +
		              " but the IPC call used a bytes payload");
	}
	if (!payload.is_object()) return nullptr;
	auto it = payload.find(key);
	// An explicit null is treated as absent, so callers test a single null pointer for both.
	if (it == payload.end() || it->is_null()) return nullptr;
	return &*it;
}

std::string encode(const OrderedJson& value) { return to_compact_json(value); }

} // namespace murvanto::app::wire
