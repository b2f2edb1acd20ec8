// The dataset commands through the front door, on real CSV files and real
// dataset and job stores in a temporary folder.
#include "app/frame/commands.hpp"
#include "app/commands/data_folder_errors.hpp"
#include "app/commands/dataset_commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/testing/test_calls.hpp"
#include "data/db/database.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::read_file;
using testing::text_of;
using testing::write_file;

// Stands in for the page's event channel: what is emitted is kept as one line of text, the event
// name, a space and the compact payload, so a test can compare a whole sequence with a plain list
// of strings. Both methods hold the mutex, so an emit from another thread cannot collide with a
// take.
class RecordingEvents final : public EventSink {
public:
	void emit(const std::string& event, const Json& payload) override {
		std::lock_guard<std::mutex> lock(mutex_);
		events_.push_back(event + " " + to_compact_json(payload));
	}
	std::vector<std::string> take() {
		std::lock_guard<std::mutex> lock(mutex_);
		// Hands over the list and leaves an empty one behind, so a test sees just what was sent
		// since its last take.
		return std::exchange(events_, {});
	}

private:
	std::mutex mutex_;
	std::vector<std::string> events_;
};

// id,score,city: ten rows, scores 10..100, cities cycling over three names.
std::string sample_csv() {
	// The city index is i % 3 with i starting at 1, so the cycle begins at Quito: Quito gets rows
	// 1, 4, 7 and 10, Cusco 2, 5 and 8, Lima 3, 6 and 9. The counts expected in the filter and
	// distribution tests rest on this layout.
	std::string text = "id,score,city\n";
	const char* cities[] = {"Lima", "Quito", "Cusco"};
	for (int i = 1; i <= 10; ++i) {
		text += std::to_string(i) + "," + std::to_string(i * 10) + "," + cities[i % 3] + "\n";
	}
	return text;
}

// Gives a test its own folder with "projects" for the stores and "data" for the source files, and
// a front door over them. Commands go in through ok() or error(), depending on the answer the test
// expects; events_ holds what was sent meanwhile.
class DatasetCommands : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		// The process id and the test name keep test runs side by side out of each other's
		// folders. The test name thus becomes part of the paths the commands see.
		dir_ = fs::temp_directory_path() / ("mv-dataset-commands-" + std::to_string(::getpid()) + "-" + info->name());
		// Process ids come round again, so a folder left by a run that broke off could still be
		// here, with old stores in it.
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		fs::create_directories(dir_ / "data");
		csv_ = dir_ / "data" / "people.csv";
		write_file(csv_, sample_csv());
		restart();
	}
	void TearDown() override {
		// The door was made over the service, so it goes first, then the service with its stores,
		// and the files under them last.
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	// A fresh process over the same storage.
	void restart() {
		// Drops the door before the service it was made over is replaced. The old service is let
		// go at the assignment, after the new one has been built, so a test that swaps the
		// projects folder resets both itself beforehand. The recorder is new too: events not yet
		// taken are gone.
		door_.reset();
		service_ = std::make_shared<AppService>(dir_ / "projects");
		events_ = std::make_shared<RecordingEvents>();
		door_ = make_dispatcher(service_, events_, command_table());
	}
	// The reply as it reaches the page, its members in the order written.
	OrderedJson ok(const std::string& command, Json args) {
		// For commands that must succeed. The checks are EXPECT because ASSERT cannot be used in a
		// function that returns a value; after a failure the caller goes on with a null reply, and
		// the message shows the real outcome.
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_TRUE(outcome.answered && outcome.reply) << command << ": " << text_of(outcome);
		EXPECT_EQ(outcome.answers, 1);
		return outcome.reply ? *outcome.reply : OrderedJson();
	}
	// For commands that must be refused. A reply or a missing answer comes back as text starting
	// with "unexpected: ", so the caller's comparison with the expected sentence fails and shows
	// what came instead.
	std::string error(const std::string& command, Json args) {
		auto outcome = call(*door_, command, std::move(args));
		EXPECT_EQ(outcome.answers, 1);
		if (!outcome.answered || outcome.reply) return "unexpected: " + text_of(outcome);
		return outcome.reply.error();
	}
	// Opens with a null sheet. With std::nullopt the "requestId" member is left out altogether,
	// which is how a test asks for an open without progress events.
	OrderedJson open(const fs::path& path, std::optional<std::string> request_id = "r1") {
		Json args = {{"path", path.string()}, {"sheet", nullptr}};
		if (request_id) args["requestId"] = *request_id;
		return ok("open_dataset", args);
	}
	// The columns are fixed, so this fits sources that have id, score and city; a test that needs
	// others overwrites the member afterwards. The default offset and limit take in the whole
	// sample.
	Json page_request(const std::string& id, Json filters, Json sorting, std::uint64_t offset = 0,
	                  std::uint32_t limit = 100) {
		return Json{{"request",
		             {{"datasetId", id},
		              {"columns", {"id", "score", "city"}},
		              {"filters", std::move(filters)},
		              {"sorting", std::move(sorting)},
		              {"offset", offset},
		              {"limit", limit}}}};
	}
	// The service reports and records the resolved path, while the temporary folder may itself be
	// reached through a link, so csv_ as written need not match. fs::canonical throws if the file
	// does not exist.
	std::string canonical_csv() const { return fs::canonical(csv_).string(); }
	// Builds the line RecordingEvents stores, with the payload members in alphabetical order. The
	// request id is pasted in without escaping, so it must be plain text.
	std::string event(const std::string& phase, const std::string& request_id = "r1") const {
		return "dataset-open-progress {\"phase\":\"" + phase + "\",\"requestId\":\"" + request_id + "\"}";
	}
	// The "selected" phase also carries the size of the source file, as a number and after the
	// request id.
	std::string selected(std::uint64_t bytes, const std::string& request_id = "r1") const {
		return "dataset-open-progress {\"phase\":\"selected\",\"requestId\":\"" + request_id +
		       "\",\"sourceBytes\":" + std::to_string(bytes) + "}";
	}

	fs::path dir_;
	// The path as the test wrote it, not resolved; expectations on reported paths use
	// canonical_csv() instead.
	fs::path csv_;
	std::shared_ptr<AppService> service_;
	std::shared_ptr<RecordingEvents> events_;
	// Declared after service_, and members are destroyed in reverse order, so the door also goes
	// first when the fixture itself is destroyed.
	std::unique_ptr<FrontDoor> door_;
};

TEST_F(DatasetCommands, FirstOpenReportsEveryPhaseAndRecordsTheSource) {
	// Nothing has been opened in this folder yet, so there is no record and the answer is JSON
	// null, not an error.
	EXPECT_EQ(to_compact_json(ok("get_last_source", Json::object())), "null");
	OrderedJson info = open(csv_);
	EXPECT_EQ(info["name"], "people.csv");
	EXPECT_EQ(info["sourcePath"], canonical_csv());
	EXPECT_FALSE(info.contains("sheet"));
	EXPECT_EQ(info["rowCount"], 10);
	EXPECT_EQ(info["columns"].size(), 3u);
	EXPECT_EQ(to_compact_json(info["typeOverrides"]), "{}");
	const std::string id = info["id"];
	EXPECT_EQ(id.rfind("ds_", 0), 0u);
	// The prefix "ds_" and 24 more characters.
	EXPECT_EQ(id.size(), 27u);

	// The size is read before the comparison because the "selected" event must carry exactly this
	// number.
	const auto bytes = fs::file_size(csv_);
	std::vector<std::string> expected = {selected(bytes), event("inspect"), event("import"), event("prepare"),
	                                     event("restore"), event("ready")};
	auto events = events_->take();
	// The store imports a CSV; drop "import" if this source was mapped in place.
	if (std::find(events.begin(), events.end(), event("import")) == events.end()) {
		// Index 2 is "import", after "selected" and "inspect".
		expected.erase(expected.begin() + 2);
	}
	EXPECT_EQ(events, expected);

	// Written compactly, members in this order, no final newline.
	Json path_text = canonical_csv();
	// Reads the file itself, so the comparison covers the exact bytes and not just the JSON value.
	EXPECT_EQ(read_file(dir_ / "projects" / "last-source.json"),
	          "{\"path\":" + to_compact_json(path_text) + ",\"sheet\":null}");
	// No temporary file may stay beside the record once the open has been answered.
	EXPECT_FALSE(fs::exists(dir_ / "projects" / "last-source.tmp"));
	EXPECT_EQ(to_compact_json(ok("get_last_source", Json::object())),
	          "{\"path\":" + to_compact_json(path_text) + ",\"sheet\":null}");
	// The job store is a file of its own, named after the dataset id, and exists as soon as the
	// dataset is open.
	EXPECT_TRUE(fs::exists(dir_ / "projects" / (id + ".jobs.sqlite")));
	EXPECT_EQ(ok("get_dataset", {{"datasetId", id}}), info);

	// Without a request id an open sends nothing at all.
	fs::path other = dir_ / "data" / "other.csv";
	// A header and one row, at a path not opened before, so the silence checked below is that of a
	// full first open and not of a reuse.
	write_file(other, "x\n1\n");
	EXPECT_EQ(open(other, std::nullopt)["rowCount"], 1);
	EXPECT_TRUE(events_->take().empty());
}

TEST_F(DatasetCommands, ReopeningTheSameFileReusesItsSession) {
	Json first = open(csv_);
	// Clears the phases of the first open, so the next take shows the reopening alone.
	events_->take();
	Json again = open(csv_, "r2");
	EXPECT_EQ(again, first);
	// A reuse goes from "prepare" straight to "ready": no "inspect", "import" or "restore", since
	// the session is already there.
	EXPECT_EQ(events_->take(), (std::vector<std::string>{selected(fs::file_size(csv_), "r2"), event("prepare", "r2"),
	                                                       event("ready", "r2")}));
	// Through a symbolic link and a relative component: the canonical path matches.
	fs::create_symlink(csv_, dir_ / "link.csv");
	// This call also leaves "sheet" out instead of sending null, and must find the same session.
	Json linked = ok("open_dataset", {{"path", (dir_ / "data" / ".." / "link.csv").string()}});
	EXPECT_EQ(linked["id"], first["id"]);
	// Without a request id nothing is sent.
	EXPECT_TRUE(events_->take().empty());
}

TEST_F(DatasetCommands, AChangedFileGetsANewSessionAndTheStaleOneKeepsItsId) {
	Json first = open(csv_);
	const std::string old_id = first["id"];
	events_->take();
	// One more row changes the file's content and size while its path stays the same, so the path
	// alone must not be enough to reuse the session.
	write_file(csv_, sample_csv() + "11,110,Lima\n");
	Json second = open(csv_);
	const std::string new_id = second["id"];
	EXPECT_NE(new_id, old_id);
	EXPECT_EQ(second["rowCount"], 11);
	auto events = events_->take();
	// ASSERT, because the lines below index into the list and would read past the end of a shorter
	// one.
	ASSERT_GE(events.size(), 6u);
	EXPECT_EQ(events[0], selected(fs::file_size(csv_)));
	// The sequence starts like a reuse, with "prepare" right after "selected", and then turns to
	// "inspect" as a first open does. What comes between that and "restore" is left unchecked.
	EXPECT_EQ(events[1], event("prepare"));
	EXPECT_EQ(events[2], event("inspect"));
	EXPECT_EQ(events[events.size() - 2], event("restore"));
	EXPECT_EQ(events.back(), event("ready"));

	// The stale session still answers its description, but not its rows.
	EXPECT_EQ(ok("get_dataset", {{"datasetId", old_id}})["id"], old_id);
	// Rows are refused for the old id even though its description is still served: they would no
	// longer match the file on disk.
	EXPECT_EQ(error("query_page", page_request(old_id, Json::array(), Json::array())),
	          "Source changed; reopen the file to create a new dataset revision");
	EXPECT_EQ(ok("query_page", page_request(new_id, Json::array(), Json::array()))["filteredCount"], 11);
	// A third open finds the newer session whichever of the two it meets
	// first, without opening the store of an open dataset a second time.
	events_->take();
	EXPECT_EQ(open(csv_)["id"], new_id);
	EXPECT_EQ(events_->take(),
	          (std::vector<std::string>{selected(fs::file_size(csv_)), event("prepare"), event("ready")}));
}

// The data folder on a disk with no room, on a read-only disk, or made
// immutable: a first opening answers one sentence that names no internal
// path, a second the same, and once the folder can be written again the same
// program opens the file and pages it. Needs the right to mount (as root);
// skipped without it.
TEST_F(DatasetCommands, AFirstOpenInAFullOrUnwritableDataFolderIsSaidPlainly) {
	const fs::path projects = dir_ / "projects";
	struct Case {
		const char* name;
		// With a null pointer nothing is mounted and the case runs on the ordinary folder.
		const char* mount_options; // a small disk of its own, or none
		bool filled;               // every byte of that disk taken
		bool immutable;
		std::string_view message;
	};
	const Case cases[] = {
	    {"full", "size=64k", true, false, data_folder::kNoRoomToOpen},
	    {"read-only", "ro,size=1m", false, false, data_folder::kNotWritable},
	    {"immutable", nullptr, false, true, data_folder::kNotWritable},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// The program of the case before is closed before its folder goes.
		door_.reset();
		// The service must let go of its files before the folder is emptied and mounted over.
		service_.reset();
		fs::remove_all(projects);
		fs::create_directories(projects);
		// The skip leaves the whole test at once, so without the right to mount the immutable case
		// is not tried either.
		if (c.mount_options && ::mount("tmpfs", projects.c_str(), "tmpfs", 0, c.mount_options) != 0) {
			GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
		}
		if (c.filled) {
			// Even the database's first page finds no room.
			std::ofstream filler(projects / "filler", std::ios::binary);
			// A stream buffers what it is given, so the loop flushes after each block to make a
			// full disk show at once. The 64k disk holds 65536 / 4096 = 16 such blocks; the loop
			// ends at the first write or flush that fails.
			const std::string block(4096, 'x');
			while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
			}
		}
		// Opened after the mount, so the descriptor refers to the folder the service will see. It
		// stays open because the immutable flag is taken off again through it.
		const int fd = ::open(projects.c_str(), O_RDONLY | O_DIRECTORY);
		int flags = c.immutable ? FS_IMMUTABLE_FL : 0;
		// The descriptor is checked first, so ioctl is not called with a bad one. This case has no
		// mount, so closing the descriptor is all the clean-up the skip needs.
		if (c.immutable && (fd < 0 || ::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)) {
			if (fd >= 0) ::close(fd);
			GTEST_SKIP() << "cannot make a folder immutable here";
		}
		// Starts on the folder while it is still unwritable: the service must come up all the
		// same, and the refusal must come from the open command.
		restart();
		// Both answers are kept and compared further down, after the folder has been released. The
		// second call checks that the first failure left nothing behind that changes the sentence.
		const std::string first = error("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
		const std::string again = error("open_dataset", {{"path", csv_.string()}, {"sheet", nullptr}});
		// An immutable folder can be neither written nor emptied, so the flag has to go before the
		// open below and before the folder is removed.
		if (c.immutable) {
			flags = 0;
			(void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
		}
		if (fd >= 0) ::close(fd);
		// The service is still running on this disk, and a plain unmount is refused while files
		// are in use. Detaching takes the disk off the path at once, and the empty ordinary folder
		// beneath it shows again.
		if (c.mount_options) ::umount2(projects.c_str(), MNT_DETACH);
		EXPECT_EQ(first, c.message);
		EXPECT_EQ(again, c.message);
		// The same program, the folder writable again.
		const std::string id = open(csv_, std::nullopt)["id"];
		// The page is limited to 3 rows, but the count covers the rows that match, so it is still
		// 10.
		EXPECT_EQ(ok("query_page", page_request(id, Json::array(), Json::array(), 0, 3))["filteredCount"], 10);
	}
}

// A file whose comment lines among its rows are blanked in a copy (a "#"
// stands in its values too): the copy goes to the data folder, where the
// dataset's database goes, not to the system's temporary folder (in memory
// on many systems): a full temporary folder stops nothing, and a data folder
// without room for the copy gives the sentence of a full data folder. Needs
// the right to mount (as root); skipped without it.
TEST_F(DatasetCommands, TheCopyOfAFileWithCommentLinesTakesItsRoomInTheDataFolder) {
	const fs::path projects = dir_ / "projects";
	const fs::path temporary = dir_ / "tmp";
	fs::create_directories(temporary);
	if (::mount("tmpfs", temporary.c_str(), "tmpfs", 0, "size=64k") != 0) {
		GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
	}
	{
		// Every byte of the temporary folder taken.
		std::ofstream filler(temporary / "filler", std::ios::binary);
		// Filled block by block as in the test above, until a write or flush fails.
		const std::string block(4096, 'x');
		while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
		}
	}
	// 6 MB of rows and a remark among them.
	const fs::path remarks = dir_ / "data" / "remarks.csv";
	{
		std::ofstream out(remarks, std::ios::binary);
		// 2000 rows of a little over 3006 bytes make about 6 MB, three times the 2 MB disk mounted
		// further down, so a copy cannot fit there. The "#" inside the value must not make a row
		// count as a remark.
		const std::string value = "note #" + std::string(3000, 'x');
		out << "id,note\n";
		for (int i = 0; i < 2000; ++i) out << i << ',' << value << '\n';
		out << "# source: league site\n";
	}
	const char* was = std::getenv("TMPDIR");
	// Copied because setenv may invalidate the pointer getenv returned; after that, "was" serves
	// just to tell a variable that was set from one that was not.
	const std::string previous = was ? was : "";
	::setenv("TMPDIR", temporary.c_str(), 1);
	// The variable holds for the whole process, and SetUp finds its folder through it, so it is
	// put back straight after this open and before the result is looked at.
	const auto opened = open(remarks, std::nullopt);
	if (was) {
		::setenv("TMPDIR", previous.c_str(), 1);
	} else {
		::unsetenv("TMPDIR");
	}
	::umount2(temporary.c_str(), MNT_DETACH);
	// The 2000 rows with ids 0 to 1999; the remark at the end does not count as one.
	EXPECT_EQ(opened["rowCount"], 2000);

	// A data folder too small for the copy.
	door_.reset();
	// Closes the stores of the first open before their folder is removed and a small disk is
	// mounted in its place.
	service_.reset();
	fs::remove_all(projects);
	fs::create_directories(projects);
	if (::mount("tmpfs", projects.c_str(), "tmpfs", 0, "size=2m") != 0) {
		GTEST_SKIP() << "cannot mount a small disk here: " << std::strerror(errno);
	}
	restart();
	const std::string refused = error("open_dataset", {{"path", remarks.string()}, {"sheet", nullptr}});
	// Here the service is closed before the unmount, as nothing more is asked of it, and the
	// sentence is compared once the disk is gone.
	door_.reset();
	service_.reset();
	::umount2(projects.c_str(), MNT_DETACH);
	EXPECT_EQ(refused, data_folder::kNoRoomToOpen);
}

TEST_F(DatasetCommands, PagesWithFiltersAndSorting) {
	const std::string id = open(csv_)["id"];
	Json all = ok("query_page", page_request(id, Json::array(), Json::array(), 0, 3));
	EXPECT_EQ(all["filteredCount"], 10);
	// A page carries the revision of the dataset it was read from, the same one get_dataset
	// reports.
	EXPECT_EQ(all["datasetRevision"], ok("get_dataset", {{"datasetId", id}})["revision"]);
	ASSERT_EQ(all["rows"].size(), 3u);
	// A row id is the dataset id, a colon and the row's position in the source counted from 0, so
	// the row with id 1 ends in ":0".
	EXPECT_EQ(all["rows"][0]["id"], id + ":0");
	EXPECT_EQ(to_compact_json(all["rows"][0]["values"]), R"({"city":"Quito","id":1,"score":10})");

	// The filters must both hold, and the numeric range includes its two ends: 30 and 90 are among
	// the five matches.
	Json filters = Json::parse(R"([{"kind":"numeric","column":"score","min":30,"max":90},
	                               {"kind":"categorical","column":"city","selected":["Lima","Cusco"]}])");
	Json sorting = Json::parse(R"([{"id":"score","desc":true}])");
	// Descending, the matches score 90, 80, 60, 50 and 30. Offset 1 skips the 90 and limit 2 takes
	// 80 and 60. The 60 is source row 6, so its id ends in ":5": sorting and filtering do not
	// renumber rows.
	Json page = ok("query_page", page_request(id, filters, sorting, 1, 2));
	// Scores 30..90 in Lima (3, 6, 9) or Cusco (5, 8): 5 rows; by score descending from the second.
	EXPECT_EQ(page["filteredCount"], 5);
	ASSERT_EQ(page["rows"].size(), 2u);
	EXPECT_EQ(page["rows"][0]["values"]["score"], 80);
	EXPECT_EQ(page["rows"][1]["values"]["score"], 60);
	EXPECT_EQ(page["rows"][1]["id"], id + ":5");

	// The lower-case term has to match inside "Quito", which holds because caseSensitive is false
	// and part of a word is enough.
	Json text = Json::parse(R"([{"kind":"text","column":"city","terms":["qui"],"mode":"any","caseSensitive":false}])");
	// Quito is the city of rows 1, 4, 7 and 10.
	EXPECT_EQ(ok("query_page", page_request(id, text, Json::array()))["filteredCount"], 4);
}

TEST_F(DatasetCommands, DistributionsOfTheFilteredSelection) {
	const std::string id = open(csv_)["id"];
	Json request = {{"request",
	                 {{"datasetId", id},
	                  {"columns", {"city", "score"}},
	                  {"filters", Json::parse(R"([{"kind":"categorical","column":"city","selected":["Lima"]}])")},
	                  {"sampling", {{"mode", "full"}}},
	                  {"statistics", {"score"}}}}};
	Json result = ok("get_distributions", request);
	EXPECT_EQ(result["totalRows"], 10);
	// The analysis covers the whole dataset; the filter decides just which of those rows count as
	// selected, here the three of Lima.
	EXPECT_EQ(result["analyzedRows"], 10);
	EXPECT_EQ(result["selectedCount"], 3);
	EXPECT_EQ(result["sampled"], false);
	EXPECT_FALSE(result.contains("deferredReason"));
	ASSERT_EQ(result["variables"].size(), 2u);
	const Json& city = result["variables"][0];
	EXPECT_EQ(city["column"], "city");
	EXPECT_EQ(city["kind"], "categorical");
	// The request names "score" alone under "statistics", so the city variable comes without them.
	EXPECT_FALSE(city.contains("statistics"));
	// Sums over the bins, so the check does not depend on their order: the background must add up
	// to the 10 analysed rows and the foreground to the 3 selected.
	std::uint64_t background = 0;
	std::uint64_t foreground = 0;
	for (const auto& bin : city["bins"]) {
		background += bin["background"].get<std::uint64_t>();
		foreground += bin["foreground"].get<std::uint64_t>();
	}
	EXPECT_EQ(background, 10u);
	EXPECT_EQ(foreground, 3u);
	const Json& score = result["variables"][1];
	ASSERT_TRUE(score.contains("statistics"));
	// Statistics describe the selection, 3 rows, not the 10 rows behind it.
	EXPECT_EQ(score["statistics"]["count"], 3);
	// Without sampling the automatic mode applies.
	request["request"].erase("sampling");
	// The automatic row count is reported in both modes and must be the same, whether or not it
	// was the one applied.
	EXPECT_EQ(ok("get_distributions", request)["automaticRows"], result["automaticRows"]);
}

// A Parquet file of times of day (TIME and, kept in UTC, TIME WITH TIME
// ZONE): 01:00, 05:00, 09:00, 17:00 and an empty cell.
TEST_F(DatasetCommands, DistributionsOfTimesOfDay) {
	const fs::path source = dir_ / "data" / "clock.parquet";
	{
		// An in-memory database writes the file. The block closes it before the service opens the
		// result.
		auto db = data::db::Database::open(":memory:");
		ASSERT_TRUE(db) << db.error().text();
		auto conn = (*db)->connect();
		ASSERT_TRUE(conn) << conn.error().text();
		auto written = (*conn)->execute(
		    "COPY (SELECT t::TIME AS t, (t || '+00')::TIMETZ AS tz FROM (VALUES ('01:00:00'), ('05:00:00'), "
		    "('09:00:00'), ('17:00:00'), (NULL)) v(t)) TO '" +
		    source.string() + "' (FORMAT PARQUET)");
		ASSERT_TRUE(written) << written.error().text();
	}
	const std::string id = open(source)["id"];
	// The filter gives times of day as moments on 1970-01-01, so 04:00 to 10:00 selects 05:00 and
	// 09:00. The request has no "statistics" member, and then both columns get them, unlike a
	// request that lists some.
	Json request = {{"request",
	                 {{"datasetId", id},
	                  {"columns", {"t", "tz"}},
	                  {"filters", Json::parse(R"([{"kind":"date","column":"tz","start":"1970-01-01T04:00:00.000Z",
	                                              "end":"1970-01-01T10:00:00.000Z"}])")},
	                  {"sampling", {{"mode", "full"}}}}}};
	Json result = ok("get_distributions", request);
	EXPECT_EQ(result["analyzedRows"], 5);
	EXPECT_EQ(result["selectedCount"], 2);
	for (const Json& variable : result["variables"]) {
		SCOPED_TRACE(variable["column"].get<std::string>());
		EXPECT_EQ(variable["kind"], "date");
		// Half-hour bins from 01:00 to 17:00, in milliseconds after midnight.
		const Json& bins = variable["bins"];
		// From 01:00 to 17:00 is 16 hours, so 32 half-hour bins, and one more at the end for the
		// empty cell.
		ASSERT_EQ(bins.size(), 33u);
		// 01:00 is 1 x 3600 x 1000 = 3600000 milliseconds and 01:30 is 5400000; the last timed bin
		// ends at 17 x 3600000 = 61200000.
		EXPECT_EQ(bins[0]["left"], 3600000);
		EXPECT_EQ(bins[0]["right"], 5400000);
		EXPECT_EQ(bins[31]["right"], 61200000);
		// Bin 8 starts 8 half hours after 01:00, at 05:00. That time lies inside the filter, so it
		// counts in the foreground too.
		EXPECT_EQ(bins[8]["background"], 1);
		EXPECT_EQ(bins[8]["foreground"], 1);
		// The bin of missing cells has a null value in place of a range.
		EXPECT_EQ(bins[32]["value"], nullptr);
		EXPECT_EQ(bins[32]["background"], 1);
		// Over the selection, 05:00 and 09:00.
		const Json& statistics = variable["statistics"];
		EXPECT_EQ(statistics["count"], 2);
		// The empty cell is outside the filter, so it is not missing from the selection, though it
		// has its own bin above.
		EXPECT_EQ(statistics["missing"], 0);
		EXPECT_EQ(statistics["min"], "05:00:00");
		// Halfway between the two selected times, 05:00 and 09:00, and written as a time of day
		// rather than as milliseconds.
		EXPECT_EQ(statistics["median"], "07:00:00");
		EXPECT_EQ(statistics["max"], "09:00:00");
	}
}

TEST_F(DatasetCommands, SavesAndLoadsTheView) {
	const std::string id = open(csv_)["id"];
	// A dataset without a saved view answers null, not an error.
	EXPECT_EQ(to_compact_json(ok("load_view", {{"datasetId", id}})), "null");
	// "zExtra" is there to show that a member the view format does not use comes back unchanged,
	// with its mixed values.
	Json view = Json::parse(R"({"formatVersion":1,"filters":[{"kind":"numeric","column":"score","min":20}],
	    "sorting":[{"id":"city","desc":false}],"columns":{"order":["city","id","score"],"widths":{"city":120}},
	    "variablePanel":{"open":true},"zExtra":[1,2.5,"x"]})");
	Json save = ok("save_view", {{"datasetId", id}, {"view", view}});
	EXPECT_EQ(save["besideSource"], true);
	EXPECT_FALSE(save.contains("warning"));
	EXPECT_TRUE(fs::exists(save["path"].get<std::string>()));
	// Compares the whole view, so a member dropped or altered on the way would show.
	EXPECT_EQ(ok("load_view", {{"datasetId", id}}), view);
	// The store judges the view; a bad one is refused with its sentence.
	EXPECT_EQ(error("save_view", {{"datasetId", id}, {"view", nullptr}}), "Unsupported view format version");
	Json unknown = view;
	// A copy of the good view with one column the dataset does not have, so the column name is the
	// sole reason to refuse it.
	unknown["columns"]["order"] = {"nope"};
	EXPECT_EQ(error("save_view", {{"datasetId", id}, {"view", unknown}}), "Unknown column: nope");
	// A new process opening the same file finds the view again.
	restart();
	// The open must come first, as a new service has no session for the id. The unchanged file
	// gets the same dataset id, which is what ties it to the saved view. That the view is intact
	// also shows that the two refused saves did not replace it.
	EXPECT_EQ(open(csv_)["id"], id);
	EXPECT_EQ(ok("load_view", {{"datasetId", id}}), view);
}

TEST_F(DatasetCommands, StorageFigures) {
	OrderedJson info = open(csv_);
	const std::string id = info["id"];
	const auto bytes = fs::file_size(csv_);
	Json storage = ok("dataset_storage", {{"datasetId", id}});
	EXPECT_EQ(storage["sourceBytes"], bytes);
	// The cache is the dataset's database and, when there is one, the write-ahead log beside it.
	// The job store in the same folder is not counted.
	fs::path database = dir_ / "projects" / (id + ".duckdb");
	std::uint64_t expected = fs::file_size(database);
	if (fs::exists(database.string() + ".wal")) expected += fs::file_size(database.string() + ".wal");
	EXPECT_EQ(storage["cacheBytes"], expected);
	EXPECT_GT(expected, 0u);
	// The recorded size stays even after the file grows.
	write_file(csv_, sample_csv() + "11,110,Lima\n");
	EXPECT_EQ(ok("dataset_storage", {{"datasetId", id}})["sourceBytes"], bytes);
}

TEST_F(DatasetCommands, LastSourceFileContents) {
	// The test writes this file behind the service's back and does not restart it, so the command
	// has to read the disk on each call for the answers to change.
	fs::path file = dir_ / "projects" / "last-source.json";
	write_file(file, "null");
	EXPECT_EQ(to_compact_json(ok("get_last_source", Json::object())), "null");
	write_file(file, "{}");
	EXPECT_EQ(to_compact_json(ok("get_last_source", Json::object())), "{}");
	// JSON that breaks off must give an error and not pass for "nothing opened yet". The wording
	// is left open.
	write_file(file, "{\"path\":");
	EXPECT_FALSE(error("get_last_source", Json::object()).empty());
}

TEST_F(DatasetCommands, UnknownDatasetsAndBadArguments) {
	// It has the prefix of a real dataset id, so the refusal is about the dataset not being open
	// and not about the shape of the id.
	const std::string unknown = "ds_000000000000000000000000";
	for (const char* command : {"get_dataset", "dataset_storage", "load_view"}) {
		EXPECT_EQ(error(command, {{"datasetId", unknown}}), "Abre primero el archivo de datos") << command;
	}
	// An empty object is no valid view, yet the answer is about the dataset: the session is looked
	// up before the view is judged.
	EXPECT_EQ(error("save_view", {{"datasetId", unknown}, {"view", Json::object()}}),
	          "Abre primero el archivo de datos");
	EXPECT_EQ(error("query_page", page_request(unknown, Json::array(), Json::array())),
	          "Abre primero el archivo de datos");
	EXPECT_EQ(error("get_distributions",
	                {{"request", {{"datasetId", unknown}, {"columns", Json::array()}, {"filters", Json::array()}}}}),
	          "Abre primero el archivo de datos");

	// Arguments are given as JSON text, so wrong types and missing members can be written just as
	// a page might send them.
	struct Case {
		const char* command;
		const char* args;
		const char* expected;
	};
	// Dataset "d" is not open, yet the sentences speak of the arguments: decoding comes before the
	// session lookup. With two bad members, as in the row with "columns":5 and "limit":"x", the
	// one on columns is reported. A whole number written as 20.0 is still refused where an integer
	// is due.
	const Case cases[] = {
	    {"query_page", "{}",
	     "invalid args `request` for command `query_page`: command query_page missing required key request"},
	    {"query_page", R"({"request":{"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0}})",
	     "invalid args `request` for command `query_page`: missing field `limit`"},
	    {"query_page", R"({"request":{"datasetId":"d","columns":[],"filters":[],"offset":0,"limit":1}})",
	     "invalid args `request` for command `query_page`: missing field `sorting`"},
	    {"query_page",
	     R"({"request":{"datasetId":"d","columns":[],"filters":[],"sorting":null,"offset":0,"limit":1}})",
	     "invalid args `request` for command `query_page`: invalid type: null, expected a sequence"},
	    {"query_page",
	     R"({"request":{"datasetId":"d","columns":[],"filters":[],"sorting":[],"offset":0,"limit":20.0}})",
	     "invalid args `request` for command `query_page`: invalid type: floating point `20.0`, expected u32"},
	    {"query_page", R"({"request":{"datasetId":"d","columns":5,"filters":[],"sorting":[],"offset":0,"limit":"x"}})",
	     "invalid args `request` for command `query_page`: invalid type: integer `5`, expected a sequence"},
	    {"get_distributions", R"({"request":{"datasetId":"d","columns":[],"filters":[],"sampling":{"mode":"Full"}}})",
	     "invalid args `request` for command `get_distributions`: unknown variant `Full`, expected one of `auto`, "
	     "`full`, `rows`"},
	    {"save_view", R"({"datasetId":"d"})",
	     "invalid args `view` for command `save_view`: command save_view missing required key view"},
	    {"load_view", R"({"datasetId":7})",
	     "invalid args `datasetId` for command `load_view`: invalid type: integer `7`, expected a string"},
	    {"open_dataset", R"({"sheet":"x"})",
	     "invalid args `path` for command `open_dataset`: command open_dataset missing required key path"},
	    {"open_dataset", R"({"path":"/x.csv","sheet":3})",
	     "invalid args `sheet` for command `open_dataset`: invalid type: integer `3`, expected a string"},
	    {"list_sheets", "{}",
	     "invalid args `path` for command `list_sheets`: command list_sheets missing required key path"},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.args);
		EXPECT_EQ(error(c.command, Json::parse(c.args)), c.expected);
	}
}

TEST_F(DatasetCommands, RefusalsOfTheBodies) {
	const std::string id = open(csv_)["id"];
	events_->take();
	// One more than the largest page allowed; the request is refused, not cut down to 10000.
	EXPECT_EQ(error("query_page", page_request(id, Json::array(), Json::array(), 0, 10001)),
	          "Page limit exceeds 10000");
	Json unknown_column = page_request(id, Json::array(), Json::array());
	unknown_column["request"]["columns"] = {"nope"};
	EXPECT_EQ(error("query_page", unknown_column), "Unknown column: nope");
	// A file that does not exist: the operating system's sentence, and no
	// phase after "selected".
	std::string missing = error("open_dataset", {{"path", (dir_ / "data" / "missing.csv").string()},
	                                             {"requestId", "r9"}});
	// Looks just for the system's words, so what stands around them may change.
	EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
	auto events = events_->take();
	ASSERT_EQ(events.size(), 1u);
	// The size of a missing file is unknown, and the event says so with a null rather than leaving
	// the member out.
	EXPECT_EQ(events[0], "dataset-open-progress {\"phase\":\"selected\",\"requestId\":\"r9\",\"sourceBytes\":null}");
	// Unsupported format: the store's sentence.
	write_file(dir_ / "data" / "notes.txt", "hello\n");
	EXPECT_EQ(error("open_dataset", {{"path", (dir_ / "data" / "notes.txt").string()}}),
	          "Supported formats: CSV, XLSX, Parquet, SAV");
	// The ending promises a workbook but the content is plain text, so the sentence has to come
	// from reading the file and not from its name.
	write_file(dir_ / "data" / "book.xlsx", "not a zip");
	EXPECT_EQ(error("list_sheets", {{"path", (dir_ / "data" / "book.xlsx").string()}}),
	          "Spreadsheet: the file is not an XLSX workbook or its archive is damaged");
	// A web address in any letter case goes to the remote import, which needs
	// the remote-file layer's place (none in this service).
	EXPECT_EQ(error("open_dataset", {{"path", "HTTPS://example.org/a.parquet"}}),
	          "No está disponible la extensión Parquet remota de esta instalación.");
}

TEST_F(DatasetCommands, WorkbooksAndSpssFilesOpenIntoTabsAndPageLikeCsv) {
	const fs::path book = dir_ / "data" / "book.xlsx";
	// Collects what the outside tools print, which becomes the failure message if a fixture cannot
	// be made.
	std::string log;
	ASSERT_TRUE(data::testing::run_python("import openpyxl\nwb = openpyxl.Workbook()\nwb.active.title = 'First'\n"
	                                      "wb.active.append(['x'])\nwb.active.append([1])\n"
	                                      "ws = wb.create_sheet('Second')\nws.append(['id', 'score', 'city'])\n"
	                                      "for i in range(12):\n    ws.append([i, i * 1.5, 'Lima' if i % 2 else 'Quito'])\n"
	                                      "wb.save(" + data::testing::py_path(book) + ")\n",
	                                      &log))
	    << log;
	EXPECT_EQ(ok("list_sheets", {{"path", book.string()}}), Json({"First", "Second"}));
	Json args = {{"path", book.string()}, {"sheet", "Second"}};
	OrderedJson info = ok("open_dataset", args);
	EXPECT_EQ(info["sheet"], "Second");
	// The first sheet has a single row, so 12 shows that the named sheet was read. Its header row
	// is not counted.
	EXPECT_EQ(info["rowCount"], 12);
	const std::string id = info["id"];
	Json filters = Json::parse(R"([{"kind":"categorical","column":"city","selected":["Lima"]}])");
	// Lima stands where i is odd: 1, 3, 5, 7, 9 and 11, six rows.
	EXPECT_EQ(ok("query_page", page_request(id, filters, Json::array()))["filteredCount"], 6);
	Json request = {{"request",
	                 {{"datasetId", id},
	                  {"columns", {"city", "score"}},
	                  {"filters", filters},
	                  {"sampling", {{"mode", "full"}}},
	                  {"statistics", {"score"}}}}};
	EXPECT_EQ(ok("get_distributions", request)["selectedCount"], 6);

	const fs::path sav = dir_ / "data" / "survey.sav";
	ASSERT_TRUE(data::testing::run_pspp("DATA LIST LIST /id (F2) score (F4.1) city (A8).\nBEGIN DATA\n1 2.5 Lima\n2 3 Quito\n3 4 Lima\nEND DATA.\n"
	                                    "VARIABLE LABELS score 'Score'.\nVALUE LABELS id 1 'one'.\nSAVE OUTFILE='" + sav.string() + "'.\n",
	                                    &log))
	    << log;
	Json survey = open(sav);
	EXPECT_EQ(survey["rowCount"], 3);
	// The displayed name joins the variable name and its label, while the page request below still
	// asks for plain "score".
	EXPECT_EQ(survey["columns"][1]["name"], "score \u00B7 Score");
	// The ids are numbers, but the variable carries a value label, and the column comes out as
	// categorical.
	EXPECT_EQ(survey["columns"][0]["kind"], "categorical");
	EXPECT_EQ(survey["columns"][0]["spss"]["valueLabels"], Json({{"1", "one"}}));
	// The filter made for the workbook is used again: Lima is the city of rows 1 and 3.
	EXPECT_EQ(ok("query_page", page_request(survey["id"], filters, Json::array()))["filteredCount"], 2);
}

TEST_F(DatasetCommands, APoisonedStoreIsUnavailableToEveryBody) {
	const std::string id = open(csv_)["id"];
	// Takes the session straight from the service, since no command can poison a store from
	// outside.
	auto session = service_->session(id);
	ASSERT_TRUE(session);
	{
		// The block gives the lock back before the commands run, as they need the store
		// themselves.
		auto store = (*session)->store()->lock();
		ASSERT_TRUE(store);
		store->poison();
	}
	for (const char* command : {"get_dataset", "dataset_storage", "load_view"}) {
		EXPECT_EQ(error(command, {{"datasetId", id}}), "Almacén local no disponible") << command;
	}
	// The view is invalid too, but the unavailable store is what gets reported.
	EXPECT_EQ(error("save_view", {{"datasetId", id}, {"view", Json::object()}}), "Almacén local no disponible");
	EXPECT_EQ(error("query_page", page_request(id, Json::array(), Json::array())), "Almacén local no disponible");
	EXPECT_EQ(error("get_distributions",
	                {{"request", {{"datasetId", id}, {"columns", Json::array()}, {"filters", Json::array()}}}}),
	          "Almacén local no disponible");
	// The poisoned session is skipped by the search and the file opened again;
	// its dataset id is taken, so the same session answers, which cannot be read.
	EXPECT_EQ(error("open_dataset", {{"path", csv_.string()}}), "Almacén local no disponible");
}

// A confined platform's permissions: paths naming "denied" cannot be granted;
// every granted access counts as open until its last holder lets it go.
class CountingBackend final : public Backend {
public:
	// The counter is shared with the test, which can still read it after the backend has moved
	// into the service.
	explicit CountingBackend(std::shared_ptr<int> open) : open_(std::move(open)) {}
	Result<std::string> capture(std::string_view path) override {
		// Looks at the whole path, folders included. The fixture puts the test's name in the
		// folder, so a test using this backend must not have "denied" in its name, or even its
		// granted files would be refused.
		if (path.find("denied") != std::string_view::npos) return fail("Permiso denegado para " + std::string(path));
		return "bm:" + std::string(path);
	}
	Result<ResolvedBookmark> resolve(std::string_view bookmark) override {
		// Counts up when made and down when destroyed, so the counter equals the number of
		// accesses held at that moment. It keeps its own share of the counter and can outlive the
		// backend.
		struct Scope final : AccessScope {
			// The parameter hides the member of the same name and has been moved from by now, so
			// the count has to go through this->open.
			explicit Scope(std::shared_ptr<int> open) : open(std::move(open)) { ++*this->open; }
			~Scope() override { --*open; }
			std::shared_ptr<int> open;
		};
		// Strips the three characters "bm:" that capture put in front, which gives back the
		// original path.
		return ResolvedBookmark{std::string(bookmark.substr(3)), std::make_unique<Scope>(open_), false};
	}

private:
	std::shared_ptr<int> open_;
};

TEST_F(DatasetCommands, ARefusedPermissionSendsNothingAndAGrantedOneLivesWithTheSession) {
	auto open_accesses = std::make_shared<int>(0);
	// SetUp has already built a service without this backend; it is replaced here, door first. The
	// recorder stays the same, so the new door reports to it.
	door_.reset();
	service_ = std::make_shared<AppService>(dir_ / "projects", std::make_unique<CountingBackend>(open_accesses));
	door_ = make_dispatcher(service_, events_, command_table());
	fs::path denied = dir_ / "data" / "denied.csv";
	// The file exists and is a good CSV, so the permission is the one thing that can stop the
	// open.
	write_file(denied, sample_csv());
	EXPECT_EQ(error("open_dataset", {{"path", denied.string()}, {"requestId", "r1"}}),
	          "Permiso denegado para " + denied.string());
	EXPECT_EQ(error("list_sheets", {{"path", denied.string()}}), "Permiso denegado para " + denied.string());
	// Permission is asked for before the first event, so not even "selected" goes out.
	EXPECT_TRUE(events_->take().empty());
	EXPECT_EQ(*open_accesses, 0);

	OrderedJson info = open(csv_);
	EXPECT_EQ(info["sourcePath"], canonical_csv());
	// The body's share is gone; the session keeps the access open.
	EXPECT_EQ(*open_accesses, 1);
	// The phases of a first open, "import" among them: a backend that grants access changes
	// nothing in the sequence.
	EXPECT_EQ(events_->take().size(), 6u);
}

// Checks the callbacks by themselves, without a service: the five that come from record_sender or
// phase_sender share one recorder, and just the three made with a request id may leave a line in
// it.
TEST(ProgressCallbacks, RecordsBecomeEventsOnlyWithARequestId) {
	auto events = std::make_shared<RecordingEvents>();
	record_sender(events, "q")(OpenProgress{"download", 10, 200});
	// An unknown received count is left out of the payload, unlike the size in "selected", which
	// is sent as null.
	record_sender(events, "q")(OpenProgress{"download", std::nullopt, 200});
	// Turns a receiver of full records into one that takes a phase name; the event then has no
	// byte counts.
	phase_to_record(record_sender(events, "q"))("inspect");
	record_sender(events, std::nullopt)(OpenProgress{"download", 1, 2});
	phase_sender(events, std::nullopt)("ready");
	silent_progress()("ready");
	EXPECT_EQ(events->take(),
	          (std::vector<std::string>{
	              R"(dataset-open-progress {"phase":"download","receivedBytes":10,"requestId":"q","totalBytes":200})",
	              R"(dataset-open-progress {"phase":"download","requestId":"q","totalBytes":200})",
	              R"(dataset-open-progress {"phase":"inspect","requestId":"q"})"}));
}

// The scheme must stand at the very start, with both slashes, and be http or https in any letter
// case. A space in front, a single slash, a scheme further along a local path or another scheme
// does not count as remote.
TEST(RemoteSourceTest, OnlyALeadingWebScheme) {
	EXPECT_TRUE(is_remote_source("http://a/b.parquet"));
	EXPECT_TRUE(is_remote_source("HtTpS://a"));
	EXPECT_FALSE(is_remote_source(" https://a"));
	EXPECT_FALSE(is_remote_source("https:/a"));
	EXPECT_FALSE(is_remote_source("/tmp/http://x"));
	EXPECT_FALSE(is_remote_source("ftp://a"));
}

} // namespace
} // namespace murvanto::app
