#include <gtest/gtest.h>

#include <string>

#include "shell/calls_in_flight.hpp"

namespace murvanto::shell {
namespace {

TEST(CallsInFlight, ListsTheCallsStillOutOldestFirst) {
	CallsInFlight calls;
	const auto open = calls.add("open_dataset", Json{{"path", "/tmp/a.csv"}}, 1'000'000);
	const auto page = calls.add("query_page", Json::object(), 2'500'000);
	const auto status = calls.add("get_run_status", Json{{"runId", "r1"}}, 3'000'000);
	calls.remove(page);
	calls.remove(12345); // never given: nothing happens
	const Json expected = Json::parse(R"([
	  {"command": "open_dataset", "args": "{\"path\":\"/tmp/a.csv\"}", "waitingMs": 9000},
	  {"command": "get_run_status", "args": "{\"runId\":\"r1\"}", "waitingMs": 7000}
	])");
	EXPECT_EQ(calls.describe(10'000'000), expected);
	calls.remove(open);
	calls.remove(status);
	EXPECT_EQ(calls.size(), 0u);
	EXPECT_EQ(calls.describe(10'000'000), Json::array());
}

TEST(CallsInFlight, LongArgumentsAreCutWithoutBreakingACharacter) {
	struct Case {
		std::string value;   // the one argument's text
		std::string shown;   // what the record keeps of the arguments
	};
	// {"v":"...."} is 8 bytes around the value; 300 bytes are kept.
	const std::string a292(292, 'a');
	const Case cases[] = {
	    {a292, "{\"v\":\"" + a292 + "\"}"},
	    {a292 + "b", "{\"v\":\"" + a292 + "b\"…"},
	    // "é" is two bytes: the cut falls between them.
	    {std::string(293, 'a') + "\xc3\xa9", "{\"v\":\"" + std::string(293, 'a') + "\xef\xbf\xbd…"},
	};
	for (const auto& c : cases) {
		CallsInFlight calls;
		calls.add("save_view", Json{{"v", c.value}}, 0);
		EXPECT_EQ(calls.describe(0)[0]["args"], c.shown) << c.value.size();
	}
}

} // namespace
} // namespace murvanto::shell
