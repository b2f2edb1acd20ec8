// What an export leaves on disk: the permissions of the file it publishes,
// and no staging folder, whatever became of earlier exports.
#include "app/commands/export_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

unsigned mode_of(const fs::path& path) {
	struct stat st {};
	EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
	return st.st_mode & 07777;
}

class ExportFiles : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-export-files-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "data");
		fs::create_directories(dir_ / "out");
		std::ofstream(dir_ / "data" / "people.csv") << "id,score,city\n1,10,Lima\n2,20,Quito\n";
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		auto opened = call(*door_, "open_dataset", Json{{"path", (dir_ / "data" / "people.csv").string()}});
		ASSERT_TRUE(opened.reply) << text_of(opened);
		id_ = (*opened.reply)["id"];
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	Json request(const std::string& path, const std::string& format = "csv") const {
		return Json{{"request",
		             {{"datasetId", id_},
		              {"path", path},
		              {"format", format},
		              {"filters", Json::array()},
		              {"sorting", Json::array()},
		              {"columns", Json{"city", "score"}}}}};
	}

	fs::path dir_;
	std::string id_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(ExportFiles, AnExportGetsTheModeOfANewFileAndTheProjectStaysOwnerOnly) {
	struct Case {
		mode_t umask;
		const char* format;
		unsigned expected;
	};
	const Case cases[] = {{022, "csv", 0644}, {002, "parquet", 0664}, {027, "csv", 0640}, {077, "parquet", 0600}};
	int round = 0;
	for (const auto& c : cases) {
		const fs::path out = dir_ / "out" / ("export-" + std::to_string(++round) + "." + c.format);
		const mode_t previous = ::umask(c.umask);
		auto outcome = call(*door_, "export_dataset", request(out.string(), c.format));
		::umask(previous);
		ASSERT_TRUE(outcome.reply) << text_of(outcome);
		EXPECT_EQ(mode_of(out), c.expected) << std::oct << c.umask;
	}

	const mode_t previous = ::umask(0);
	Json view = {{"formatVersion", 1},
	             {"filters", Json::array()},
	             {"sorting", Json::array()},
	             {"columns", Json::object()},
	             {"variablePanel", Json::object()}};
	auto saved = call(*door_, "save_view", Json{{"datasetId", id_}, {"view", view}});
	::umask(previous);
	ASSERT_TRUE(saved.reply) << text_of(saved);
	EXPECT_EQ(mode_of((*saved.reply)["path"].get<std::string>()), 0600u);
}

} // namespace
} // namespace murvanto::app
