/*
 * Checks the texts that cross between the page and the shell. Calls come in as JSON and are read
 * by parse_ipc_message into command, arguments and answer name; events go out as a script built by
 * event_script. The drop tests cover file lists turned into paths and then into the payload that
 * reports them. Everything here works on strings and JSON, so no window is needed.
 */
#include <gtest/gtest.h>

#include "shell/bridge.hpp"
#include "shell/drop.hpp"

namespace murvanto::shell {
namespace {

TEST(Bridge, ReadsCalls) {
	struct Case {
		const char* text;
		const char* command;
		const char* args;
		const char* answer;
	};
	// Missing arguments and null both become an empty object, so a command handler sees an object
	// in each case. The last case shows that the order of the keys does not matter.
	for (auto [text, command, args, answer] : {
	         Case{R"({"cmd":"query_page","args":{"request":{"datasetId":"d"}},"answer":"p1.1"})", "query_page",
	              R"({"request":{"datasetId":"d"}})", "p1.1"},
	         Case{R"({"cmd":"get_last_source","answer":"9b2e-4c.12"})", "get_last_source", "{}", "9b2e-4c.12"},
	         Case{R"({"cmd":"get_last_source","args":null,"answer":"a_b"})", "get_last_source", "{}", "a_b"},
	         Case{R"({"answer":"x","args":{},"cmd":"shell:app_info"})", "shell:app_info", "{}", "x"},
	     }) {
		auto call = parse_ipc_message(text);
		ASSERT_TRUE(call) << text << ": " << call.error().message;
		EXPECT_EQ(call->command, command);
		EXPECT_EQ(to_compact_json(call->args), args);
		EXPECT_EQ(call->answer, answer);
	}
}

TEST(Bridge, RefusesMalformedCalls) {
	struct Case {
		const char* text;
		const char* message;
	};
	// Each text has a single fault, so the message shows which check caught it. A name of the
	// wrong type counts as missing, while an empty one is present but breaks the naming rule.
	for (auto [text, message] : {
	         Case{R"(["query_page"])", "invalid command message: expected an object"},
	         Case{R"({"args":{},"answer":"a.1"})", "invalid command message: missing command name"},
	         Case{R"({"cmd":7,"answer":"a.1"})", "invalid command message: missing command name"},
	         Case{R"({"cmd":"save_view","args":[1],"answer":"a.1"})",
	              "invalid command message: the arguments of save_view must be an object"},
	         // The page fetches each answer by the name it gave: a call without one could not be answered.
	         Case{R"({"cmd":"get_last_source","args":{}})", "invalid command message: missing answer name"},
	         Case{R"({"cmd":"get_last_source","answer":7})", "invalid command message: missing answer name"},
	         Case{R"({"cmd":"get_last_source","answer":""})",
	              "invalid command message: an answer name is 1 to 100 letters, digits, '-', '_' or '.'"},
	         Case{R"({"cmd":"get_last_source","answer":"../index.html"})",
	              "invalid command message: an answer name is 1 to 100 letters, digits, '-', '_' or '.'"},
	         Case{R"({"cmd":"get_last_source","answer":"a?b"})",
	              "invalid command message: an answer name is 1 to 100 letters, digits, '-', '_' or '.'"},
	     }) {
		auto call = parse_ipc_message(text);
		ASSERT_FALSE(call) << text;
		EXPECT_EQ(call.error().message, message);
	}
	// Nothing at all, an object cut short, and a repeated key. Only the prefix is compared, as the
	// rest of the message is not fixed here.
	for (const char* text : {"", "{", R"({"cmd":"a","cmd":"b"})"}) {
		auto call = parse_ipc_message(text);
		ASSERT_FALSE(call) << text;
		EXPECT_TRUE(call.error().message.starts_with("invalid command message: ")) << call.error().message;
	}
}

TEST(Bridge, NamesAndTexts) {
	EXPECT_TRUE(is_shell_command("shell:dialog_open"));
	// The prefix is matched with case.
	EXPECT_FALSE(is_shell_command("Shell:dialog_open"));
	EXPECT_FALSE(is_shell_command("open_dataset"));
	// The name is repeated exactly as sent: its trailing space stays, which gives two spaces
	// before "not".
	EXPECT_EQ(command_not_found("Open_Dataset "), "command Open_Dataset  not found");
	EXPECT_EQ(command_unanswered("plan_run"), "command plan_run ended without an answer");
}

TEST(Bridge, EventScriptCarriesTheEventAsJson) {
	// The keys come out sorted, so ratio precedes requestId although it was given second. The
	// double quote is escaped for the string literal, while the single quote and the closing tag
	// pass unchanged.
	auto script = event_script("dataset-open-progress", Json{{"requestId", "r'1\"</script>"}, {"ratio", 0.5}});
	EXPECT_EQ(script,
	          "(function(){var f=window.__murvanto_emit;if(typeof f==='function')f(\"dataset-open-progress\","
	          "{\"ratio\":0.5,\"requestId\":\"r'1\\\"</script>\"});})();");
}

TEST(Bridge, EventThatIsNotTextIsNotSent) {
	// The byte 0xff cannot occur in UTF-8, so the value has no JSON text. The result is an empty
	// script rather than an exception.
	EXPECT_EQ(event_script("menu", Json{{"id", std::string("bad\xff")}}), "");
}

TEST(Drop, PathsFromUriLists) {
	struct Case {
		const char* list;
		std::vector<std::string> paths;
	};
	// Comments and addresses other than file ones are skipped, and the last line may lack its line
	// end. Escapes are decoded as bytes: %C3%B1 becomes ñ, but %FF alone is not UTF-8 and that
	// path is dropped.
	for (const auto& [list, paths] : {
	         Case{"file:///tmp/a.csv\r\n", {"/tmp/a.csv"}},
	         Case{"file:///tmp/a%20b.csv\r\nfile:///home/u/Datos%C3%B1.xlsx\r\n", {"/tmp/a b.csv", "/home/u/Datosñ.xlsx"}},
	         Case{"# a comment\r\nhttps://example.com/x.csv\r\nfile:///tmp/x.parquet", {"/tmp/x.parquet"}},
	         Case{"file:///tmp/bad%FF.csv\r\n", {}},
	         Case{"", {}},
	     }) {
		EXPECT_EQ(paths_from_uri_list(list), paths) << list;
	}
}

TEST(Drop, Payload) {
	// Coordinates are written as floating-point numbers, so the whole number 10 appears as 10.0.
	EXPECT_EQ(to_compact_json(drag_drop_payload("drop", {"/tmp/a.csv", "/tmp/b.csv"}, 10, 20.5)),
	          R"({"paths":["/tmp/a.csv","/tmp/b.csv"],"position":{"x":10.0,"y":20.5},"type":"drop"})");
}

} // namespace
} // namespace murvanto::shell
