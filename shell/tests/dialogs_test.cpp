/*
 * Covers file dialogs from request to answer without showing one, and then the command line. A
 * request is read from the page's JSON, the chosen paths are shaped into the JSON the page gets
 * back, and ScriptedDialogs stands in for the real dialogs. It takes its answers from a file and
 * writes requests to a log beside it. The order of calls in that test matters, because each one
 * uses up an answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/dialogs.hpp"
#include "shell/options.hpp"

namespace murvanto::shell {
namespace {

namespace fs = std::filesystem;

TEST(Dialogs, ReadsRequests) {
	auto open = parse_dialog_request(DialogRequest::Kind::Open, Json::parse(R"({
	  "title":"Abrir","multiple":true,"defaultPath":"/home/u/Documents",
	  "filters":[{"name":"Tablas de datos","extensions":["csv","xlsx","parquet","sav"]}]})"));
	ASSERT_TRUE(open) << open.error().message;
	EXPECT_EQ(open->title, "Abrir");
	EXPECT_TRUE(open->multiple);
	EXPECT_FALSE(open->directory);
	EXPECT_EQ(open->default_path, "/home/u/Documents");
	ASSERT_EQ(open->filters.size(), 1u);
	EXPECT_EQ(open->filters[0].extensions, (std::vector<std::string>{"csv", "xlsx", "parquet", "sav"}));

	// The request asks for several files on purpose, to show that a save dialog ignores it.
	auto save = parse_dialog_request(DialogRequest::Kind::Save, Json::parse(R"({"defaultPath":"export.csv","multiple":true})"));
	ASSERT_TRUE(save);
	EXPECT_FALSE(save->multiple) << "a save dialog picks one file";
	EXPECT_TRUE(parse_dialog_request(DialogRequest::Kind::Open, Json::object()));
}

TEST(Dialogs, RefusesBadRequests) {
	// In order: a title that is not text, a flag that is not a boolean, filters that are not a
	// list, a filter without extensions, and an extension that is not text.
	for (const char* json : {R"({"title":3})", R"({"multiple":"yes"})", R"({"filters":{}})",
	                         R"({"filters":[{"name":"x"}]})", R"({"filters":[{"name":"x","extensions":[1]}]})"}) {
		auto request = parse_dialog_request(DialogRequest::Kind::Open, Json::parse(json));
		ASSERT_FALSE(request) << json;
		EXPECT_TRUE(request.error().message.starts_with("invalid dialog options: ")) << request.error().message;
	}
}

TEST(Dialogs, AnswerShapes) {
	DialogRequest one, many;
	many.multiple = true;
	// No path means cancelled, and the answer is null even where several files could be chosen,
	// not an empty list.
	EXPECT_EQ(dialog_answer(one, {}), Json(nullptr));
	EXPECT_EQ(dialog_answer(many, {}), Json(nullptr));
	// Without multiple, only the first path counts. With it, a single path still comes as a list,
	// so the shape depends on the request and not on how many were picked.
	EXPECT_EQ(dialog_answer(one, {"/a", "/b"}), Json("/a"));
	EXPECT_EQ(dialog_answer(many, {"/a"}), Json::array({"/a"}));
}

TEST(Dialogs, ScriptedAnswersAreAQueueAndRequestsAreLogged) {
	// The process id keeps test runs that overlap from sharing a folder.
	auto dir = fs::temp_directory_path() / ("mv-dialogs-" + std::to_string(::getpid()));
	fs::create_directories(dir);
	auto answers = dir / "answers.json";
	// The temporary stream closes at the end of this statement, so the file is complete before any
	// dialog reads it. The four entries serve the four calls that follow: a path, a cancel, a list
	// and a value that is no path.
	std::ofstream(answers) << R"(["/tmp/a.csv", null, ["/tmp/b.csv", "/tmp/c.csv"], 5])";
	ScriptedDialogs dialogs(answers);
	DialogRequest open;
	open.title = "first";
	DialogRequest many;
	many.multiple = true;
	Json seen;
	// seen is checked straight after, so show must call back before it returns.
	dialogs.show(open, [&](Json answer) { seen = std::move(answer); });
	EXPECT_EQ(seen, Json("/tmp/a.csv"));
	EXPECT_EQ(dialogs.next_answer(open), Json(nullptr));
	EXPECT_EQ(dialogs.next_answer(many), Json::array({"/tmp/b.csv", "/tmp/c.csv"}));
	EXPECT_EQ(dialogs.next_answer(open), Json(nullptr)) << "an answer that is not a path cancels";
	EXPECT_EQ(dialogs.next_answer(open), Json(nullptr)) << "with the list used up every dialog is cancelled";
	// Answers pushed later are taken by the next dialog.
	std::ofstream(answers) << R"(["/tmp/late.csv"])";
	// The earlier list was used up, so this answer can only come from reading the file again.
	EXPECT_EQ(dialogs.next_answer(open), Json("/tmp/late.csv"));
	EXPECT_EQ(dialogs.next_answer(open), Json(nullptr));
	fs::remove(answers);
	EXPECT_EQ(dialogs.next_answer(open), Json(nullptr)) << "no file: cancelled";

	std::ifstream log(dir / "answers.json.requests");
	std::string first;
	std::getline(log, first);
	// The first line belongs to the first request, the one made through show. Fields left at their
	// defaults are logged too, and the keys are sorted.
	EXPECT_EQ(first, R"({"defaultPath":"","directory":false,"filters":[],"kind":"open","multiple":false,"title":"first"})");
	fs::remove_all(dir);
}

TEST(Options, CommandLine) {
	auto none = parse_options({});
	ASSERT_TRUE(none);
	EXPECT_FALSE(none->automation);
	EXPECT_EQ(none->url_opener, "xdg-open");
	// Uses both spellings of a value: as the next argument and after an equals sign.
	auto all = parse_options({"--automation", "--test-dialog-answers", "/tmp/a.json", "--url-opener=/bin/stub"});
	ASSERT_TRUE(all) << all.error().message;
	EXPECT_TRUE(all->automation);
	EXPECT_EQ(all->test_dialog_answers, "/tmp/a.json");
	EXPECT_EQ(all->url_opener, "/bin/stub");
	struct Case {
		std::vector<std::string> args;
		const char* message;
	};
	// The last case shows that a bare file name is refused like an unknown option.
	for (const auto& [args, message] : {
	         Case{{"--automation=yes"}, "unknown option --automation=yes"},
	         Case{{"--test-dialog-answers"}, "the option --test-dialog-answers needs a value"},
	         Case{{"data.csv"}, "unknown option data.csv"},
	     }) {
		auto options = parse_options(args);
		ASSERT_FALSE(options);
		EXPECT_EQ(options.error().message, message);
	}
}

} // namespace
} // namespace murvanto::shell
