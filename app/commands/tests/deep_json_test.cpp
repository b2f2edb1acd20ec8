// JSON from outside nested past the depth bound, and views too large to save:
// refused with their sentences before anything copies them, and the program
// keeps answering.
#include "app/frame/commands.hpp"
#include "app/commands/dataset_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "common/json/depth.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// `levels` arrays around a number, built by moves from the inside out.
Json nested(std::size_t levels) {
	Json value = 1;
	for (std::size_t i = 0; i < levels; ++i) {
		Json outer = Json::array();
		outer.push_back(std::move(value));
		value = std::move(outer);
	}
	return value;
}

// A valid view whose extra member nests `levels` arrays: the view itself
// nests one level more.
Json view_with(Json extra) {
	Json view = Json::object();
	view["formatVersion"] = 1;
	view["filters"] = Json::array();
	view["sorting"] = Json::array();
	view["columns"] = Json::object();
	view["variablePanel"] = Json::object();
	view["zExtra"] = std::move(extra);
	return view;
}

class DeepJson : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-deep-json-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		csv_ = dir_ / "scores.csv";
		std::ofstream(csv_) << "name,score\nana,1\nbea,2\n";
		restart();
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	void restart() {
		door_.reset();
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
	}
	std::string open() {
		auto outcome = call(*door_, "open_dataset", Json{{"path", csv_.string()}});
		EXPECT_TRUE(outcome.reply) << text_of(outcome);
		return outcome.reply ? (*outcome.reply)["id"].get<std::string>() : "";
	}
	testing::Outcome save(const std::string& id, Json view) {
		Json args = Json::object();
		args["datasetId"] = id;
		args["view"] = std::move(view);
		return call(*door_, "save_view", std::move(args));
	}

	fs::path dir_;
	fs::path csv_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(DeepJson, ADeeplyNestedSaveViewIsRefusedAndTheProgramStaysUp) {
	const std::string id = open();
	const std::string refusal =
	    "error: Los argumentos del comando save_view están anidados a más de 128 niveles; no se procesaron.";
	// An open dataset, and one that does not exist: the arguments are refused
	// before the lookup.
	for (const std::string& dataset : {id, std::string("ds_000000000000000000000000")}) {
		auto outcome = save(dataset, view_with(nested(50'000)));
		EXPECT_EQ(outcome.answers, 1);
		EXPECT_EQ(text_of(outcome), refusal) << dataset;
	}
	// One level past the bound: the arguments object, the view and 127 arrays.
	EXPECT_EQ(text_of(save(id, view_with(nested(kMaxJsonDepth - 1)))), refusal);
	EXPECT_EQ(text_of(call(*door_, "get_dataset", Json{{"datasetId", id}})).substr(0, 7), "{\"id\":\"");

	// At the bound the view is saved, and its project file reads back.
	Json deepest = view_with(nested(kMaxJsonDepth - 2));
	auto saved = save(id, deepest);
	ASSERT_TRUE(saved.reply) << text_of(saved);
	auto loaded = call(*door_, "load_view", Json{{"datasetId", id}});
	ASSERT_TRUE(loaded.reply) << text_of(loaded);
	EXPECT_FALSE(nests_deeper_than(*loaded.reply, kMaxJsonDepth - 1));
	EXPECT_TRUE(*loaded.reply == deepest);
}

TEST_F(DeepJson, AViewPastFourMebibytesIsRefusedWithItsSentence) {
	const std::string id = open();
	auto first = save(id, view_with(Json("small")));
	ASSERT_TRUE(first.reply) << text_of(first);
	const fs::path project = (*first.reply)["path"].get<std::string>();
	const auto before = fs::file_size(project);

	// The compact text around the string.
	const std::size_t around = to_compact_json(view_with(Json(""))).size();
	auto at_cap = save(id, view_with(Json(std::string(dataset::kMaxSavedViewBytes - around, 'x'))));
	EXPECT_TRUE(at_cap.reply) << text_of(at_cap).substr(0, 200);
	auto over = save(id, view_with(Json(std::string(dataset::kMaxSavedViewBytes - around + 1, 'x'))));
	EXPECT_EQ(text_of(over), "error: La vista es demasiado grande para guardarla: su texto supera 4 MiB.");
	// The refused view wrote nothing: the file still holds the one at the cap.
	EXPECT_GT(fs::file_size(project), before);
	auto loaded = call(*door_, "load_view", Json{{"datasetId", id}});
	ASSERT_TRUE(loaded.reply);
	EXPECT_EQ((*loaded.reply)["zExtra"].get<std::string>().size(), dataset::kMaxSavedViewBytes - around);
}

TEST_F(DeepJson, AProjectFileNestedPastTheBoundIsRefusedByName) {
	const std::string id = open();
	auto saved = save(id, view_with(Json("small")));
	ASSERT_TRUE(saved.reply) << text_of(saved);
	const fs::path project = (*saved.reply)["path"].get<std::string>();

	// The project object, the view and 127 arrays: 129 levels.
	std::ifstream in(project);
	Json document = Json::parse(in);
	in.close();
	document["view"]["zExtra"] = nested(kMaxJsonDepth - 1);
	std::ofstream(project, std::ios::trunc) << to_pretty_json(document);

	// The opening keeps the file aside, names it and why, and opens with defaults.
	restart();
	auto reopened = call(*door_, "open_dataset", Json{{"path", csv_.string()}});
	ASSERT_TRUE(reopened.reply) << text_of(reopened);
	const std::string notice = (*reopened.reply).value("notice", "");
	// By its file name: the notice names no folders.
	EXPECT_NE(notice.find("Project file " + project.filename().string() + " is nested more than 128 levels deep"),
	          std::string::npos)
	    << notice;
	EXPECT_FALSE(fs::exists(project));
	fs::path kept;
	for (const auto& entry : fs::directory_iterator(project.parent_path())) {
		if (entry.path().filename().native().find(".kept-") != std::string::npos) kept = entry.path();
	}
	ASSERT_FALSE(kept.empty());
	// The same text read as a command payload is refused by the parser alone.
	std::ifstream again(kept);
	auto parsed = parse_json_strict(std::string(std::istreambuf_iterator<char>(again), {}));
	ASSERT_FALSE(parsed);
	EXPECT_EQ(parsed.error().message, "JSON text nested more than 128 levels deep");
}

} // namespace
} // namespace murvanto::app
