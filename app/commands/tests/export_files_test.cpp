// What an export leaves on disk: the permissions of the file it publishes,
// and no staging folder, whatever became of earlier exports.
#include "app/commands/export_commands.hpp"
#include "app/commands/export_staging.hpp"
#include "app/frame/startup.hpp"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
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

// Checks what exports leave behind: file modes under different umasks, and whether staging folders
// of dead exports are swept while those in use stay. The fixture opens a small CSV through the
// dispatcher; plant_leftovers and expect_only_lookalikes work as a pair around an export or a
// start-up, with the same folder and prefix. A staging folder is known by its prefix and six
// letters or digits, and a lock tells a running export's folder from an abandoned one.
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
	// Expected modes are 0666 with the umask's bits cleared: 0666 & ~027 gives 0640.
	const Case cases[] = {{022, "csv", 0644}, {002, "parquet", 0664}, {027, "csv", 0640}, {077, "parquet", 0600}};
	int round = 0;
	for (const auto& c : cases) {
		const fs::path out = dir_ / "out" / ("export-" + std::to_string(++round) + "." + c.format);
		// The umask belongs to the whole process, so it is put back before the ASSERT, which could
		// otherwise return with it still changed.
		const mode_t previous = ::umask(c.umask);
		auto outcome = call(*door_, "export_dataset", request(out.string(), c.format));
		::umask(previous);
		ASSERT_TRUE(outcome.reply) << text_of(outcome);
		EXPECT_EQ(mode_of(out), c.expected) << std::oct << c.umask;
	}

	// A umask of 0 clears nothing, so the 0600 found below must have been set by the code that
	// saves the view.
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

// Entries shaped like the leftovers of killed exports, and some that only
// look alike.
void plant_leftovers(const fs::path& folder, std::string_view prefix) {
	const std::string p(prefix);
	// Six letters or digits after the prefix, and not empty, so the removal has to be recursive.
	fs::create_directories(folder / (p + "a1B2c3") / "inner");
	std::ofstream(folder / (p + "a1B2c3") / "completed-export") << std::string(1000, 'x');
	fs::create_directories(folder / (p + "zzzzzz"));
	// From here on the entries must survive: a tail of five characters, one of seven, one with
	// punctuation, a plain file, and a link to a folder.
	fs::create_directories(folder / (p + "short"));
	fs::create_directories(folder / (p + "seven77"));
	fs::create_directories(folder / (p + "a-b_c!"));
	std::ofstream(folder / (p + "file00")) << "a file, not a folder";
	fs::create_directories(folder / "kept-target");
	fs::create_directory_symlink(folder / "kept-target", folder / (p + "link00"));
}

void expect_only_lookalikes(const fs::path& folder, std::string_view prefix) {
	const std::string p(prefix);
	EXPECT_FALSE(fs::exists(folder / (p + "a1B2c3")));
	EXPECT_FALSE(fs::exists(folder / (p + "zzzzzz")));
	for (const char* kept : {"short", "seven77", "a-b_c!", "file00", "link00"}) {
		// symlink_status looks at the link itself rather than its target.
		EXPECT_TRUE(fs::exists(fs::symlink_status(folder / (p + kept)))) << kept;
	}
	EXPECT_TRUE(fs::is_directory(folder / "kept-target"));
}

TEST_F(ExportFiles, LeftoversOfKilledExportsGoBeforeTheNextExport) {
	plant_leftovers(dir_ / "projects", file_export::kStoragePrefix);
	plant_leftovers(dir_ / "out", file_export::kVolumePrefix);
	// The storage prefix beside the destination is not ours to remove there.
	fs::create_directories(dir_ / "out" / "export-q1w2e3");
	auto outcome = call(*door_, "export_dataset", request((dir_ / "out" / "a.csv").string()));
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	expect_only_lookalikes(dir_ / "projects", file_export::kStoragePrefix);
	expect_only_lookalikes(dir_ / "out", file_export::kVolumePrefix);
	EXPECT_TRUE(fs::is_directory(dir_ / "out" / "export-q1w2e3"));
}

TEST_F(ExportFiles, FoldersHeldByARunningExportStay) {
	fs::create_directories(dir_ / "projects");
	// Held by this process...
	auto held = file_export::StagingFolder::create(dir_ / "projects", file_export::kStoragePrefix);
	ASSERT_TRUE(held) << held.error().message;
	EXPECT_EQ(fs::status(held->path()).permissions() & fs::perms::all, fs::perms::owner_all);
	// ...and locked by another program's export.
	const fs::path locked = dir_ / "out" / ".murvanto-export-L0cked";
	fs::create_directories(locked);
	const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	// A flock belongs to the open file description, so a second open of the folder conflicts with
	// it even inside this process. That lets the test stand in for another program.
	ASSERT_EQ(::flock(fd, LOCK_EX), 0);
	auto outcome = call(*door_, "export_dataset", request((dir_ / "out" / "b.csv").string()));
	ASSERT_TRUE(outcome.reply) << text_of(outcome);
	EXPECT_TRUE(fs::is_directory(held->path()));
	EXPECT_TRUE(fs::is_directory(locked));
	::close(fd);
	// Once the descriptor is closed the same folder counts as a leftover, and the count of 1 shows
	// nothing else in `out` did.
	EXPECT_EQ(file_export::remove_leftovers(dir_ / "out", file_export::kVolumePrefix), 1u);
	EXPECT_FALSE(fs::exists(locked));
	// A held folder goes with its export.
	const fs::path path = held->path();
	{ auto done = std::move(*held); }
	// Moving the folder into `done` passed on its ownership, and the end of that block removed it.
	// The path was copied first because held is moved from.
	EXPECT_FALSE(fs::exists(path));
}

TEST_F(ExportFiles, StartUpRemovesTheStorageLeftovers) {
	const fs::path data = dir_ / "data-home";
	plant_leftovers(data / "projects", file_export::kStoragePrefix);
	// No export is run: setup alone has to sweep the storage folder under the data path.
	auto service = setup(StartupPaths{data, dir_});
	ASSERT_TRUE(service) << service.error().message;
	expect_only_lookalikes(data / "projects", file_export::kStoragePrefix);
}

TEST_F(ExportFiles, APathHoldingANulIsRefused) {
	// Treated as a C string this path would end at a.csv and an export could appear there; the
	// empty `out` folder rules that out.
	const std::string path = (dir_ / "out" / "a.csv").string() + std::string(1, '\0') + "b.csv";
	EXPECT_EQ(text_of(call(*door_, "export_dataset", request(path))), "error: Ruta de exportación no válida.");
	EXPECT_TRUE(fs::is_empty(dir_ / "out"));
	for (const auto& entry : fs::directory_iterator(dir_ / "projects")) {
		EXPECT_FALSE(file_export::is_staging_name(entry.path().filename().native(), file_export::kStoragePrefix));
	}
}

} // namespace
} // namespace murvanto::app
