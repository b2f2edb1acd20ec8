#pragma once
// The summary of one run that status polls answer.
#include <cstdint>
#include <optional>
#include <string>

#include "enrichment/records/types.hpp"

namespace murvanto::enrichment {

// The summary of one run: its state and its plan cells counted by state.
struct RunStatus {
	std::string id;
	JobState state = JobState::Queued;
	// Plan cells succeeded; failed or blocked; in every other state.
	uint64_t succeeded = 0;
	uint64_t failed = 0;
	uint64_t pending = 0;
	std::optional<std::string> error;

	bool operator==(const RunStatus&) const = default;
};

} // namespace murvanto::enrichment
