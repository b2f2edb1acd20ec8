// Dataset exports through the front door on a real CSV and a real store, and
// the publication procedure on its own.
#include "app/commands/export_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/frame/commands.hpp"
#include "app/testing/test_calls.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;
using testing::text_of;
using testing::write_file;

// Tests exports from two sides: fixture tests send JSON requests through the dispatcher and then
// look at the disk, and plain tests call the publication functions directly. The fixture opens a
// four-row CSV in a private folder and keeps the dataset id that later requests carry. An export
// is written to a staging place first, then published under its final name without replacing
// anything there. Failures are checked by the message answered and by what remains in the
// destination and storage folders.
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
		// A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
		// empty id_.
		ASSERT_TRUE(opened.reply) << text_of(opened);
		id_ = (*opened.reply)["id"];
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	// The default columns name city before score, the reverse of the CSV, so an expected
	// `city,score` header also proves the requested order is kept.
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
	// Quito (20) is filtered out; the scores left, 10, 30 and 40, come out descending as 40, 30,
	// 10.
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
	// The link's target does not exist, so fs::exists would report this name as free although an
	// entry holds it.
	fs::create_symlink(dir_ / "out" / "nowhere", dangling);
	for (const auto& path : {taken, dangling}) {
		auto outcome = call(*door_, "export_dataset", request(path, "csv"));
		EXPECT_EQ(text_of(outcome), "error: " + std::string(file_export::kDestinationTaken)) << path;
	}
	EXPECT_EQ(read_file(taken), "keep me");
	EXPECT_TRUE(fs::is_symlink(dangling));
	// Opening the link for an ordinary write would have created its target.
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

TEST_F(ExportCommands, ARelativePathIsRefused) {
	// A relative path would be resolved against the working directory, so that is where a wrongly
	// written file would turn up.
	const fs::path here = fs::current_path();
	for (const char* path : {"relative-export.csv", "./relative-export.csv", "out/relative-export.csv"}) {
		Json args = request(dir_ / "unused.csv", "csv");
		args["request"]["path"] = path;
		EXPECT_EQ(text_of(call(*door_, "export_dataset", args)), "error: " + std::string(file_export::kBadDestination))
		    << path;
		EXPECT_FALSE(fs::exists(here / path)) << path;
	}
	expect_no_staging();
}

// Another volume than the application storage's: a tmpfs when the machine
// has one mounted apart.
TEST_F(ExportCommands, AnExportToAnotherVolume) {
	struct stat storage {}, other {};
	const fs::path shm = "/dev/shm";
	// Different st_dev values mean different file systems, and neither a hard link nor a rename
	// works between two of them. Without a second, writable one there is nothing to test.
	if (::stat(dir_.c_str(), &storage) != 0 || ::stat(shm.c_str(), &other) != 0 || storage.st_dev == other.st_dev ||
	    ::access(shm.c_str(), W_OK) != 0) {
		GTEST_SKIP() << "no writable folder on another volume";
	}
	const fs::path folder = shm / ("mv-export-volume-" + std::to_string(::getpid()));
	fs::remove_all(folder);
	fs::create_directories(folder);
	const fs::path out = folder / "lima.csv";
	auto outcome = call(*door_, "export_dataset", request(out, "csv"));
	EXPECT_EQ(text_of(outcome), to_compact_json(Json(out.string())));
	EXPECT_EQ(read_file(out), "city,score\nLima,10\nQuito,20\nLima,30\nCusco,40\n");
	// The folder on the destination's volume went with the export.
	std::vector<fs::path> left;
	for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
	// directory_iterator also lists names starting with a dot, so a hidden staging folder would
	// make this fail.
	EXPECT_EQ(left, (std::vector<fs::path>{"lima.csv"}));
	expect_no_staging();
	// Taken on that volume too.
	EXPECT_EQ(text_of(call(*door_, "export_dataset", request(out, "csv"))),
	          "error: " + std::string(file_export::kDestinationTaken));
	// TearDown deletes dir_ alone, and this folder lies outside it.
	fs::remove_all(folder);
}

// A FAT file system, which has no hard links, when this machine can make and
// mount one (root, the formatting tool and the kernel's driver).
TEST_F(ExportCommands, AnExportToAFileSystemWithoutHardLinks) {
	if (::geteuid() != 0 || std::system("command -v mkfs.vfat >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "cannot make a FAT image here";
	}
	const fs::path image = dir_ / "fat.img";
	const fs::path mount = dir_ / "fat";
	fs::create_directories(mount);
	{
		// The inner block closes the stream before mkfs.vfat opens the image. Seeking to 8388607
		// and writing one byte makes a file of 8388608 bytes, 8 MiB, without writing the rest.
		std::ofstream out(image, std::ios::binary);
		out.seekp(8 * 1024 * 1024 - 1);
		out.put('\0');
	}
	const std::string made = "mkfs.vfat '" + image.string() + "' >/dev/null 2>&1";
	const std::string mounted = "mount -o loop -t vfat '" + image.string() + "' '" + mount.string() + "' >/dev/null 2>&1";
	if (std::system(made.c_str()) != 0 || std::system(mounted.c_str()) != 0) {
		GTEST_SKIP() << "cannot mount a FAT image here";
	}
	const fs::path out = mount / "lima.csv";
	auto outcome = call(*door_, "export_dataset", request(out, "csv"));
	// From the mount to the umount the checks are EXPECT, not ASSERT: a fatal failure would return
	// and leave the image mounted.
	EXPECT_EQ(text_of(outcome), to_compact_json(Json(out.string())));
	EXPECT_EQ(read_file(out), "city,score\nLima,10\nQuito,20\nLima,30\nCusco,40\n");
	EXPECT_EQ(text_of(call(*door_, "export_dataset", request(out, "csv"))),
	          "error: " + std::string(file_export::kDestinationTaken));
	std::vector<fs::path> left;
	for (const auto& entry : fs::directory_iterator(mount)) left.push_back(entry.path().filename());
	EXPECT_EQ(left, (std::vector<fs::path>{"lima.csv"}));
	const std::string unmounted = "umount '" + mount.string() + "'";
	// Must come before TearDown, since a mount point in use cannot be removed with the rest of
	// dir_. The directory iterator above has already ended; an open one would keep the mount busy.
	EXPECT_EQ(std::system(unmounted.c_str()), 0);
	expect_no_staging();
}

// Behaves like a failed system call: sets errno and returns -1, which is how the fake steps below
// report their reason.
int refuse_with(int error_number) {
	errno = error_number;
	return -1;
}

// Fake link and rename steps make each fallback reachable on an ordinary file system. Each case
// tries a free name, a taken file and a dangling link.
TEST(FileExport, WhereHardLinksAreRefusedARenameOrACopyPublishes) {
	const fs::path dir = fs::temp_directory_path() / ("mv-file-export-steps-" + std::to_string(::getpid()));
	fs::remove_all(dir);
	fs::create_directories(dir);
	using Step = int (*)(const char*, const char*);
	// EPERM and EOPNOTSUPP are how link reports missing hard link support; EINVAL and ENOSYS are
	// how a rename with flags reports unsupported flags or a missing system call. EACCES is a real
	// denial.
	const Step no_link = [](const char*, const char*) { return refuse_with(EPERM); };
	const Step link_unsupported = [](const char*, const char*) { return refuse_with(EOPNOTSUPP); };
	const Step no_flags = [](const char*, const char*) { return refuse_with(EINVAL); };
	const Step rename_unknown = [](const char*, const char*) { return refuse_with(ENOSYS); };
	const Step link_denied = [](const char*, const char*) { return refuse_with(EACCES); };
	struct Case {
		const char* what;
		file_export::PublishSteps steps;
		int expected; // for a free destination
	};
	// A step refused for a missing feature hands over to the next: EPERM from the link, then
	// EINVAL from the rename, still gives 0 through the copy. In the last case EACCES comes back
	// even though a working rename follows, so a denial must not trigger the fallback.
	const Case cases[] = {
	    {"hard link", {}, 0},
	    {"rename without replacing", {no_link, file_export::system_rename_no_replace}, 0},
	    {"rename, link not supported", {link_unsupported, file_export::system_rename_no_replace}, 0},
	    {"exclusive create and copy", {no_link, no_flags}, 0},
	    {"copy, rename unknown", {no_link, rename_unknown}, 0},
	    {"a refusal that is no missing feature", {link_denied, file_export::system_rename_no_replace}, EACCES},
	};
	int index = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		const fs::path staged = dir / ("staged-" + std::to_string(index));
		const fs::path destination = dir / ("free-" + std::to_string(index));
		const fs::path taken = dir / ("taken-" + std::to_string(index));
		++index;
		write_file(staged, "complete");
		EXPECT_EQ(file_export::publish_no_replace(staged, destination, c.steps), c.expected);
		if (c.expected == 0) {
			EXPECT_EQ(read_file(destination), "complete");
			EXPECT_FALSE(fs::exists(staged));
			// Success used up the staged file, so it is written again for the two attempts that
			// must fail.
			write_file(staged, "complete");
		} else {
			EXPECT_FALSE(fs::exists(destination));
		}
		// A taken name is never replaced, whichever step publishes.
		write_file(taken, "theirs");
		// Cases that can publish answer EEXIST for a taken name; the denied link answers EACCES
		// here too, since its fake fails whatever the destination.
		EXPECT_EQ(file_export::publish_no_replace(staged, taken, c.steps), c.expected == 0 ? EEXIST : c.expected);
		EXPECT_EQ(read_file(taken), "theirs");
		EXPECT_EQ(read_file(staged), "complete");
		// A dangling link holds the name as well.
		const fs::path dangling = dir / ("dangling-" + std::to_string(index));
		fs::create_symlink(dir / "nowhere", dangling);
		EXPECT_EQ(file_export::publish_no_replace(staged, dangling, c.steps), c.expected == 0 ? EEXIST : c.expected);
		EXPECT_TRUE(fs::is_symlink(dangling));
		// An exclusive create fails on a link; a plain create would follow it and make the target.
		EXPECT_FALSE(fs::exists(dir / "nowhere"));
	}
	// The whole procedure over a file system without hard links.
	const file_export::PublishSteps fat_like{no_link, no_flags};
	auto written = file_export::publish(
	    dir / "projects", dir / "whole.txt",
	    [](const fs::path& staged) -> Status {
		    write_file(staged, "hello");
		    return {};
	    },
	    fat_like);
	ASSERT_TRUE(written) << written.error().message;
	EXPECT_EQ(read_file(dir / "whole.txt"), "hello");
	// The test never makes this folder and is_empty throws on a missing path, so publish must have
	// created it and then removed its own staging.
	EXPECT_TRUE(fs::is_empty(dir / "projects"));
	fs::remove_all(dir);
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
	// The writer reports success but leaves a folder at the staged path, so the refusal comes from
	// publish looking at the result.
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
	// rfind with position 0 tests for a prefix; the reason after the colon is left unchecked.
	EXPECT_EQ(file_export::publication_error(EACCES).rfind("No se pudo publicar la exportación completa: ", 0), 0u);
	EXPECT_TRUE(fs::is_empty(dir / "projects"));

	auto staging = file_export::volume_staging_directory(dir / "d.txt");
	ASSERT_TRUE(staging) << staging.error().message;
	EXPECT_EQ(staging->parent_path(), dir);
	// The mask leaves out set-group-ID, which a new folder may inherit from its parent.
	EXPECT_EQ(fs::status(*staging).permissions() & fs::perms::all, fs::perms::owner_all);
	fs::remove_all(*staging);
	EXPECT_EQ(file_export::volume_staging_directory("d.txt").error().message, file_export::kBadDestination);
	fs::remove_all(dir);
}

} // namespace
} // namespace murvanto::app
