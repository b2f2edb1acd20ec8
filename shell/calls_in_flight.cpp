#include "shell/calls_in_flight.hpp"

#include <utility>

#include "common/text.hpp"

namespace murvanto::shell {

std::uint64_t CallsInFlight::add(std::string command, const Json& args, std::int64_t now_us) {
	std::string text = to_compact_json(args);
	if (text.size() > kArgsShown) {
		text.resize(kArgsShown);
		// A cut through a character is shown as the replacement character.
		text = utf8_lossy(text) + "…";
	}
	calls_.emplace(++last_, Call{std::move(command), std::move(text), now_us});
	return last_;
}

void CallsInFlight::remove(std::uint64_t call) { calls_.erase(call); }

Json CallsInFlight::describe(std::int64_t now_us) const {
	Json out = Json::array();
	// Numbers are given in order, so the map's order is the calls' age.
	for (const auto& [number, call] : calls_) {
		Json entry = Json::object();
		entry["command"] = call.command;
		entry["args"] = call.args;
		entry["waitingMs"] = (now_us - call.since_us) / 1000;
		out.push_back(std::move(entry));
	}
	return out;
}

} // namespace murvanto::shell
