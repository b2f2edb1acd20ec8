#pragma once
// The page's calls the shell has taken and not answered yet, kept for the
// end-to-end runner (with --automation only): when a case waits too long it
// asks which commands are still out, since how long, and with what, so a
// hang seen only on a loaded machine says what the program was doing.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/json/text.hpp"

namespace murvanto::shell {

// Main thread only.
class CallsInFlight {
public:
	// The arguments are kept this long at most (a page of rows is megabytes).
	static constexpr std::size_t kArgsShown = 300;

	// Enters a call taken at `now_us` (monotonic microseconds); gives its number.
	std::uint64_t add(std::string command, const Json& args, std::int64_t now_us);
	// The call is answered (or dropped); an unknown number is ignored.
	void remove(std::uint64_t call);
	std::size_t size() const { return calls_.size(); }
	// Every call still out, oldest first, as of `now_us`:
	// [{command, args, waitingMs}], the arguments cut to kArgsShown bytes.
	Json describe(std::int64_t now_us) const;

private:
	struct Call {
		std::string command;
		std::string args;
		std::int64_t since_us = 0;
	};
	std::map<std::uint64_t, Call> calls_;
	std::uint64_t last_ = 0;
};

} // namespace murvanto::shell
