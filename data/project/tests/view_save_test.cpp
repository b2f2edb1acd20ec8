// Saves of the view prepared under the store and written after it: they land
// in the order they were prepared, whatever order their writes start in,
// and a write needs nothing of the store.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "data/project/view_save.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

using testing::open_ok;
using testing::TempDir;
using testing::write_file;

constexpr const char* kPeople = "name,age\nAna,31\nBo,42\n";

// The page offset is the only difference between two views, so it tells which save landed last.
// The rest is just enough to pass validation.
Json view_at(int offset) {
	Json view = Json::parse(R"({"formatVersion":1,"filters":[],"sorting":[],
	    "columns":{"order":["name","age"]},"variablePanel":{"order":["age","name"]}})");
	view["workspace"] = Json{{"pageOffset", offset}};
	return view;
}

class ViewSaves : public ::testing::Test {
protected:
	void SetUp() override {
		write_file(dir_ / "people.csv", kPeople);
		store_ = open_ok(dir_ / "people.csv", dir_ / "s");
		ASSERT_TRUE(store_);
	}
	// Preparing takes the save's place in the order, so the order of these calls decides which
	// view lands last, whenever the writes start.
	ViewSave prepared(int offset) {
		auto save = store_->prepare_view_save(view_at(offset));
		EXPECT_TRUE(save) << save.error().text();
		return std::move(*save);
	}
	// Gives null when there is no view, so the comparison in the test fails instead of reading an
	// empty result.
	Json stored_view() {
		auto loaded = store_->load_view();
		EXPECT_TRUE(loaded && *loaded);
		return loaded && *loaded ? **loaded : Json();
	}
	TempDir dir_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(ViewSaves, ALaterSaveWaitsForAnEarlierOneAndLandsLast) {
	ViewSave first = prepared(1);
	ViewSave second = prepared(2);
	// Runs on another thread because it waits for the first save, which this thread has yet to
	// write. Called here directly, it would never return.
	auto later = std::async(std::launch::async, [&] { return std::move(second).write(); });
	// A timeout is the wanted result: the later write is still waiting after 200 ms.
	EXPECT_EQ(later.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
	    << "the later save wrote before the earlier one";
	auto earlier = std::move(first).write();
	ASSERT_TRUE(earlier) << earlier.error().text();
	auto last = later.get();
	ASSERT_TRUE(last) << last.error().text();
	EXPECT_EQ(stored_view(), view_at(2));
}

TEST_F(ViewSaves, AnUnwrittenSaveLetsTheNextOneGo) {
	{
		// Destroyed at the end of this scope without being written. That must give up its place,
		// or the next write would wait for good.
		ViewSave dropped = prepared(1);
	}
	ViewSave next = prepared(2);
	auto written = std::async(std::launch::async, [&] { return std::move(next).write(); });
	ASSERT_EQ(written.wait_for(std::chrono::minutes(5)), std::future_status::ready);
	ASSERT_TRUE(written.get());
	EXPECT_EQ(stored_view(), view_at(2));
}

TEST_F(ViewSaves, AWriteUnderTheStoreWaitsForEarlierSaves) {
	ViewSave first = prepared(1);
	// save_enrichments rewrites the same project file, so it has to wait its turn behind the
	// prepared view.
	auto enrichments = std::async(std::launch::async, [&] { return store_->save_enrichments(Json::parse(R"([{"id":"e"}])")); });
	EXPECT_EQ(enrichments.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
	ASSERT_TRUE(std::move(first).write());
	ASSERT_TRUE(enrichments.get());
	// Neither write lost the other's part of the project.
	auto project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->view, view_at(1));
	EXPECT_EQ((*project)->enrichments, Json::parse(R"([{"id":"e"}])"));
}

TEST_F(ViewSaves, TheWriteNeedsNoStore) {
	ASSERT_TRUE(store_->save_enrichments(Json::parse(R"([{"id":"kept"}])")));
	ViewSave save = prepared(7);
	// The store is gone between preparing and writing, so the save must itself carry all it needs,
	// including the enrichments stored earlier.
	store_.reset();
	auto written = std::move(save).write();
	ASSERT_TRUE(written) << written.error().text();
	EXPECT_TRUE(written->beside_source);
	store_ = open_ok(dir_ / "people.csv", dir_ / "s");
	EXPECT_EQ(stored_view(), view_at(7));
	auto project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->enrichments, Json::parse(R"([{"id":"kept"}])"));
}

TEST_F(ViewSaves, TheSourceIsCheckedAgainWhenTheWriteBegins) {
	ASSERT_TRUE(store_->save_view(view_at(1)));
	const std::string before = testing::read_file(store_->project_path());
	ViewSave save = prepared(2);
	// The save was prepared while the source still matched. Moving the modification time
	// afterwards must make the write fail and leave the project untouched.
	testing::shift_mtime(dir_ / "people.csv", 3'000'000'000);
	auto written = std::move(save).write();
	ASSERT_FALSE(written);
	EXPECT_EQ(written.error().kind, ErrorKind::SourceChanged);
	EXPECT_EQ(testing::read_file(store_->project_path()), before);
}

TEST_F(ViewSaves, RefusedViewsTakeNoPlace) {
	auto refused = store_->prepare_view_save(Json::object());
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "Unsupported view format version");
	// Had the refused view taken a place, this save would wait for a write that can never come.
	ASSERT_TRUE(store_->save_view(view_at(3)));
	EXPECT_EQ(stored_view(), view_at(3));
}

} // namespace
} // namespace murvanto::data
