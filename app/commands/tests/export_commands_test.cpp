// Dataset exports through the front door on a real CSV and a real store, and
// the publication procedure on its own.
#include "app/commands/export_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;
using testing::text_of;
using testing::write_file;

class ExportCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-export-commands-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "data");
		fs::create_directories(dir_ / "out");
		write_file(dir_ / "data" / "people.csv", "id,score,city\n1,10,Lima\n2,20,Quito\n3,30,Lima\n4,40,Cusco\n");
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		auto opened = call(*door_, "open_dataset", Json{{"path", (dir_ / "data" / "people.csv").string()}, {"sheet", nullptr}});
		ASSERT_TRUE(opened.reply) << text_of(opened);
		id_ = (*opened.reply)["id"];
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	Json request(const fs::path& path, const std::string& format, Json filters = Json::array(),
	             Json sorting = Json::array(), Json columns = Json{"city", "score"}) const {
		return Json{{"request",
		             {{"datasetId", id_},
		              {"path", path.string()},
		              {"format", format},
		              {"filters", std::move(filters)},
		              {"sorting", std::move(sorting)},
		              {"columns", std::move(columns)}}}};
	}
	// Nothing of an export may stay behind in the application storage.
	void expect_no_staging() const { EXPECT_TRUE(testing::staging_leftovers(dir_ / "projects").empty()); }

	fs::path dir_;
	std::string id_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(ExportCommands, WritesTheFilteredSortedViewAsCsvAndAnswersThePath) {
	const fs::path out = dir_ / "out" / "lima.csv";
	Json filters = Json::array({{{"kind", "categorical"}, {"column", "city"}, {"selected", {"Lima", "Cusco"}}}});
	Json sorting = Json::array({{{"id", "score"}, {"desc", true}}});
	auto outcome = call(*door_, "export_dataset", request(out, "csv", filters, sorting));
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	EXPECT_EQ(text_of(outcome), to_compact_json(Json(out.string())));
	EXPECT_EQ(read_file(out), "city,score\nCusco,40\nLima,30\nLima,10\n");
	expect_no_staging();
}

TEST_F(ExportCommands, ParquetExportReopensWithTheSameRows) {
	const fs::path out = dir_ / "out" / "all.parquet";
	auto outcome = call(*door_, "export_dataset", request(out, "parquet", Json::array(), Json::array(), Json{"id", "city"}));
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	auto reopened = call(*door_, "open_dataset", Json{{"path", out.string()}, {"sheet", nullptr}});
	ASSERT_TRUE(reopened.reply) << text_of(reopened);
	EXPECT_EQ((*reopened.reply)["rowCount"], 4);
	EXPECT_EQ((*reopened.reply)["columns"].size(), 2u);
}

TEST_F(ExportCommands, NeverReplacesAnExistingEntry) {
	const fs::path taken = dir_ / "out" / "taken.csv";
	write_file(taken, "keep me");
	const fs::path dangling = dir_ / "out" / "dangling.csv";
	fs::create_symlink(dir_ / "out" / "nowhere", dangling);
	for (const auto& path : {taken, dangling}) {
		auto outcome = call(*door_, "export_dataset", request(path, "csv"));
		EXPECT_EQ(text_of(outcome), "error: " + std::string(file_export::kDestinationTaken)) << path;
	}
	EXPECT_EQ(read_file(taken), "keep me");
	EXPECT_TRUE(fs::is_symlink(dangling));
	EXPECT_FALSE(fs::exists(dir_ / "out" / "nowhere"));
	expect_no_staging();
}

TEST_F(ExportCommands, StoreFailuresAndBadRequestsLeaveNothingBehind) {
	const fs::path out = dir_ / "out" / "x.csv";
	auto unknown = call(*door_, "export_dataset", request(out, "csv", Json::array(), Json::array(), Json{"nope"}));
	EXPECT_FALSE(unknown.reply);
	auto missing_folder = call(*door_, "export_dataset", request(dir_ / "absent" / "x.csv", "csv"));
	EXPECT_FALSE(missing_folder.reply);
	auto xlsx = call(*door_, "export_dataset", request(out, "xlsx"));
	EXPECT_NE(text_of(xlsx).find("`csv` or `parquet`"), std::string::npos) << text_of(xlsx);
	Json no_columns = request(out, "csv");
	no_columns["request"].erase("columns");
	auto absent = call(*door_, "export_dataset", no_columns);
	EXPECT_NE(text_of(absent).find("columns"), std::string::npos) << text_of(absent);
	EXPECT_FALSE(fs::exists(out));
	auto unopened = call(*door_, "export_dataset",
	                     Json{{"request",
	                           {{"datasetId", "ds_missing"},
	                            {"path", out.string()},
	                            {"format", "csv"},
	                            {"filters", Json::array()},
	                            {"sorting", Json::array()},
	                            {"columns", Json{"id"}}}}});
	EXPECT_EQ(text_of(unopened), "error: Abre primero el archivo de datos");
	expect_no_staging();
}

TEST(FileExport, PublishesWhatTheWriterWroteAndRefusesWhatIsNotAFile) {
	const fs::path dir = fs::temp_directory_path() / ("mv-file-export-" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	auto written = file_export::publish(dir / "projects", dir / "a.txt", [](const fs::path& staged) -> Status {
		write_file(staged, "hello");
		return {};
	});
	ASSERT_TRUE(written) << written.error().message;
	EXPECT_EQ(read_file(dir / "a.txt"), "hello");
	auto folder = file_export::publish(dir / "projects", dir / "b.txt", [](const fs::path& staged) -> Status {
		fs::create_directory(staged);
		return {};
	});
	ASSERT_FALSE(folder);
	EXPECT_EQ(folder.error().message, file_export::kNotRegular);
	// Another program takes the name while the export runs.
	auto raced = file_export::publish(dir / "projects", dir / "c.txt", [&](const fs::path& staged) -> Status {
		write_file(dir / "c.txt", "theirs");
		write_file(staged, "ours");
		return {};
	});
	ASSERT_FALSE(raced);
	EXPECT_EQ(raced.error().message, file_export::kDestinationTaken);
	EXPECT_EQ(read_file(dir / "c.txt"), "theirs");
	EXPECT_EQ(file_export::publication_error(EACCES).rfind("No se pudo publicar la exportación completa: ", 0), 0u);
	EXPECT_TRUE(fs::is_empty(dir / "projects"));

	auto staging = file_export::volume_staging_directory(dir / "d.txt");
	ASSERT_TRUE(staging) << staging.error().message;
	EXPECT_EQ(staging->parent_path(), dir);
	EXPECT_EQ(fs::status(*staging).permissions() & fs::perms::all, fs::perms::owner_all);
	fs::remove_all(*staging);
	EXPECT_EQ(file_export::volume_staging_directory("d.txt").error().message, file_export::kBadDestination);
	fs::remove_all(dir);
}

} // namespace
} // namespace murvanto::app
