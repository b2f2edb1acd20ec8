/*
 * Checks through the process environment that the allocator choice is made only when the variable
 * is unset, and that the return value tells whether it was made now.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shell/engine_allocator.hpp"

namespace murvanto::shell {
namespace {

TEST(EngineAllocator, PutsTheEngineOnTheSystemAllocatorUnlessAlreadyChosen) {
	struct Case {
		const char* name;
		std::optional<std::string> before;
		std::string after;
		bool chosen_now;
	};
	const std::vector<Case> cases = {
	    {"not set", std::nullopt, "1", true},
	    {"already set by whoever started the program", "0", "0", false},
	    {"set to the same", "1", "1", false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Sets or clears the variable for each case, so nothing carries over from the one before.
		if (c.before) ::setenv("Malloc", c.before->c_str(), 1);
		else ::unsetenv("Malloc");
		EXPECT_EQ(choose_system_allocator_for_web_engine(), c.chosen_now);
		const char* value = std::getenv("Malloc");
		// Must stop here on null, from which no std::string can be built.
		ASSERT_NE(value, nullptr);
		EXPECT_EQ(std::string(value), c.after);
	}
	::unsetenv("Malloc");
}

} // namespace
} // namespace murvanto::shell
