// A page read does not wait for the write of a saved view: the store is
// held only while the view is checked, and the file is written after it.
// Saves of one dataset still land one at a time, the later one last.
#include "app/frame/commands.hpp"
#include "app/service/open_dataset.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <unistd.h>

#include "app/testing/test_calls.hpp"
#include "data/project/save_line.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {
namespace {

namespace fs = std::filesystem;
using testing::call;
using testing::text_of;

// Holds the first write of a dataset's project at its start until released.
class WriteGate {
public:
	// The hook is static and captures this object, so it must not outlive the gate; the destructor
	// clears it.
	explicit WriteGate(std::string dataset_id) : dataset_id_(std::move(dataset_id)) {
		data::SaveLine::set_turn_hook([this](const std::string& id) {
			std::unique_lock<std::mutex> lock(mutex_);
			// Counted before the filter, so turns() includes the held save and saves of other
			// datasets.
			++turns_;
			// Once reached_ is set, later turns pass straight through; only the first one for this
			// dataset is held.
			if (id != dataset_id_ || reached_) return;
			reached_ = true;
			cv_.notify_all();
			// Waiting gives up the mutex, so the test can still call wait_reached, turns and
			// release while the save is held.
			cv_.wait(lock, [&] { return released_; });
		});
	}
	// The gate is opened before the hook is removed, so that a save waiting in it can go on.
	~WriteGate() {
		release();
		data::SaveLine::set_turn_hook({});
	}
	// Returns as soon as the save arrives, or false once the bound has passed.
	bool wait_reached(std::chrono::milliseconds bound) {
		std::unique_lock<std::mutex> lock(mutex_);
		return cv_.wait_for(lock, bound, [&] { return reached_; });
	}
	// The release lasts: a save that arrives afterwards does not wait.
	void release() {
		std::lock_guard<std::mutex> lock(mutex_);
		released_ = true;
		cv_.notify_all();
	}
	int turns() {
		std::lock_guard<std::mutex> lock(mutex_);
		return turns_;
	}

private:
	std::string dataset_id_;
	std::mutex mutex_;
	std::condition_variable cv_;
	bool reached_ = false;
	bool released_ = false;
	int turns_ = 0;
};

class ViewSaveWait : public ::testing::Test {
protected:
	void SetUp() override {
		const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
		dir_ = fs::temp_directory_path() / ("mv-view-save-" + std::to_string(::getpid()) + "-" + info->name());
		fs::remove_all(dir_);
		fs::create_directories(dir_ / "projects");
		// The stream is a temporary, closed at the end of the statement, so the file is complete
		// before it is opened as a dataset.
		std::ofstream(dir_ / "people.csv") << "name,score\nana,1\nbea,2\ncid,3\ndan,4\n";
		service_ = std::make_shared<AppService>(dir_ / "projects");
		door_ = make_dispatcher(service_, nullptr, command_table());
		auto opened = call(*door_, "open_dataset", Json{{"path", (dir_ / "people.csv").string()}});
		ASSERT_TRUE(opened.reply) << text_of(opened);
		id_ = (*opened.reply)["id"].get<std::string>();
	}
	void TearDown() override {
		door_.reset();
		service_.reset();
		fs::remove_all(dir_);
	}
	// Views differ only in pageOffset, so the loaded view tells which save was written last.
	Json view_at(int offset) const {
		return Json{{"formatVersion", 1},
		            {"filters", Json::array()},
		            {"sorting", Json::array()},
		            {"columns", {{"order", {"name", "score"}}}},
		            {"variablePanel", Json::object()},
		            {"workspace", {{"mode", "table"}, {"pageOffset", offset}}}};
	}
	std::future<testing::Outcome> save_async(int offset) {
		// The async policy is needed: a deferred call would not run until get(), and the gate
		// would never be reached.
		return std::async(std::launch::async, [this, offset] {
			return call(*door_, "save_view", Json{{"datasetId", id_}, {"view", view_at(offset)}});
		});
	}
	// Offset 2 with limit 2 asks for the last two of the four rows, while filteredCount still
	// reports 4.
	Json page_request() const {
		return {{"request",
		         {{"datasetId", id_},
		          {"columns", {"name", "score"}},
		          {"filters", Json::array()},
		          {"sorting", Json::array()},
		          {"offset", 2},
		          {"limit", 2}}}};
	}

	fs::path dir_;
	std::shared_ptr<AppService> service_;
	std::unique_ptr<FrontDoor> door_;
	std::string id_;
};

TEST_F(ViewSaveWait, APageAnswersWhileASaveIsWritingAndTheLaterSaveLandsLast) {
	WriteGate gate(id_);
	auto first = save_async(2);
	// Five minutes is only an upper bound for slow machines; the wait ends when the save reaches
	// the gate.
	ASSERT_TRUE(gate.wait_reached(std::chrono::minutes(5)));

	auto paged = call(*door_, "query_page", page_request());
	ASSERT_TRUE(paged.answered) << "the page waited for the save's write";
	ASSERT_TRUE(paged.reply) << text_of(paged);
	EXPECT_EQ((*paged.reply)["filteredCount"], 4);
	ASSERT_EQ((*paged.reply)["rows"].size(), 2u);
	// Nothing is written yet: the held save has not begun its file.
	auto loaded = call(*door_, "load_view", Json{{"datasetId", id_}});
	ASSERT_TRUE(loaded.answered && loaded.reply) << text_of(loaded);
	EXPECT_TRUE(loaded.reply->is_null());

	// A save made meanwhile waits for the one before it.
	auto second = save_async(4);
	// The second save must still be pending after 300 ms, and a count of 1 shows that it has not
	// been given its turn.
	EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
	EXPECT_EQ(gate.turns(), 1);

	gate.release();
	const auto first_outcome = first.get();
	const auto second_outcome = second.get();
	ASSERT_TRUE(first_outcome.reply) << text_of(first_outcome);
	ASSERT_TRUE(second_outcome.reply) << text_of(second_outcome);
	EXPECT_EQ((*first_outcome.reply)["besideSource"], true);
	// Each save took one turn, the second only after the first was let go.
	EXPECT_EQ(gate.turns(), 2);
	loaded = call(*door_, "load_view", Json{{"datasetId", id_}});
	ASSERT_TRUE(loaded.reply) << text_of(loaded);
	EXPECT_EQ(*loaded.reply, view_at(4));
}

TEST_F(ViewSaveWait, ARefusedViewIsAnsweredWithoutWaitingForAWrite) {
	WriteGate gate(id_);
	auto first = save_async(2);
	ASSERT_TRUE(gate.wait_reached(std::chrono::minutes(5)));
	// Only the column order is made invalid, so the refusal can come from that check alone. It
	// must arrive while the other save still holds its turn.
	Json unknown = view_at(3);
	unknown["columns"]["order"] = {"nope"};
	auto refused = call(*door_, "save_view", Json{{"datasetId", id_}, {"view", unknown}});
	ASSERT_TRUE(refused.answered) << "a refused view waited for another save's write";
	EXPECT_EQ(text_of(refused), "error: Unknown column: nope");
	gate.release();
	// The held save still succeeds once released; the refused view did not disturb it.
	ASSERT_TRUE(first.get().reply);
}

} // namespace
} // namespace murvanto::app
