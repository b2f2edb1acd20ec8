/*
 * Checks what a store accepts as a saved view, and that an accepted view comes back from the
 * project file as it was saved. Each test opens a small CSV in a folder of its own and derives its
 * views from one valid default, mostly by a single change. Validation reports one fault, so views
 * with two faults pin down which check comes first. The later tests go through the project file: a
 * refused save must leave its bytes alone, and a view already stored is checked again when it is
 * loaded.
 */
#include <gtest/gtest.h>

#include <limits>

#include "data/project/project_file.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// Column names are matched by exact spelling: "age" is known, while "Age" is refused as an unknown
// column.
constexpr const char* kPeople = "name,age,joined\nAna,31,2020-01-05\nBo,42,2021-03-09\nCy,,2019-12-31\n";

// The view a new dataset starts with, as the front-end builds it.
Json default_view() {
	// Valid as it stands, which one of the accepting cases confirms. A refused variant is
	// therefore refused for what was changed in it.
	return Json::parse(R"({
	  "formatVersion": 1,
	  "workspace": {"mode": "table", "variablesVisible": true, "enrichmentsVisible": false, "pageOffset": 0},
	  "columns": {"order": ["name", "age", "joined"], "hidden": [], "widths": {}},
	  "filters": [],
	  "sorting": [],
	  "variablePanel": {"order": ["name", "age", "joined"], "expanded": [], "pinned": [], "hidden": [], "search": "",
	                    "relative": false, "sortModeByColumn": {}}
	})");
}

// The default view with one member replaced (a JSON pointer) or removed.
Json with(const std::string& pointer, std::optional<Json> value) {
	// Passing Json() and passing nullopt differ: the first sets the member to null, the second
	// takes it out. The pointer may also name a new member, such as "/plots", which the assignment
	// then creates.
	Json view = default_view();
	const Json::json_pointer at(pointer);
	if (value) {
		view[at] = *value;
	} else {
		// Erasing works on the parent object. For "/filters" the parent is the whole view and the
		// key is "filters"; for "/variablePanel/pinned" the parent is the panel.
		view[at.parent_pointer()].erase(at.back());
	}
	return view;
}

class SavedView : public ::testing::Test {
protected:
	void SetUp() override {
		write_file(dir_ / "people.csv", kPeople);
		store_ = open_ok(dir_ / "people.csv", dir_ / "s");
		// A fatal failure in SetUp keeps the test body from running, so the tests use store_
		// without checking it.
		ASSERT_TRUE(store_);
	}
	// Declared before store_, so the store is destroyed first, while its folder still exists.
	TempDir dir_;
	std::unique_ptr<DataStore> store_;
};

// Each view must fail with the exact kind and text. Faults in the shape of a filter, a sort rule
// or a list of names are of kind Json, while unknown columns, bad widths and missing parts are of
// kind Message.
TEST_F(SavedView, ValidationRefusesInOrder) {
	struct Case {
		const char* what;
		Json view;
		ErrorKind kind;
		std::string message;
	};
	// Some cases hold two faults to show what is looked at first. With {"age":100,"zz":0} the
	// answer is the unknown column and not the width of 0, so a name is checked before its width.
	// The version has to be the integer 1: 1.0 and "1" are both refused.
	const Case cases[] = {
	    {"empty object", Json::object(), ErrorKind::Message, "Unsupported view format version"},
	    {"not an object", Json::array({1}), ErrorKind::Message, "Unsupported view format version"},
	    {"null", Json(), ErrorKind::Message, "Unsupported view format version"},
	    {"version 1.0", with("/formatVersion", Json(1.0)), ErrorKind::Message, "Unsupported view format version"},
	    {"version text", with("/formatVersion", Json("1")), ErrorKind::Message, "Unsupported view format version"},
	    {"version 2", with("/formatVersion", Json(2)), ErrorKind::Message, "Unsupported view format version"},
	    {"version missing", with("/formatVersion", std::nullopt), ErrorKind::Message,
	     "Unsupported view format version"},
	    {"no filters", with("/filters", std::nullopt), ErrorKind::Message, "Missing view filters"},
	    {"no sorting", with("/sorting", std::nullopt), ErrorKind::Message, "Missing view sorting"},
	    {"filters an object, sorting missing too",
	     [] {
		     // Two faults at once: filters of the wrong type and no sorting. The error is about
		     // the sequence, so filters are checked before sorting is looked for.
		     Json v = with("/filters", Json::object());
		     v.erase("sorting");
		     return v;
	     }(),
	     ErrorKind::Json, "invalid type: expected a sequence"},
	    {"filter of unknown kind", with("/filters", Json::parse(R"([{"kind":"boolean","column":"age"}])")),
	     ErrorKind::Json, "unknown variant `boolean`, expected one of `numeric`, `date`, `categorical`, "
	                      "`multivalued`, `text`"},
	    {"filter on unknown column", with("/filters", Json::parse(R"([{"kind":"categorical","column":"zzz",
	     "selected":[]}])")), ErrorKind::Message, "Unknown column: zzz"},
	    {"sort rule without desc", with("/sorting", Json::parse(R"([{"id":"age"}])")), ErrorKind::Json,
	     "missing field `desc`"},
	    {"sort on unknown column", with("/sorting", Json::parse(R"([{"id":"Age","desc":false}])")),
	     ErrorKind::Message, "Unknown column: Age"},
	    {"no variable panel", with("/variablePanel", std::nullopt), ErrorKind::Message,
	     "Missing view variablePanel"},
	    {"columns a list", with("/columns", Json::array()), ErrorKind::Message, "Missing view columns"},
	    {"columns checked before the panel",
	     [] {
		     // Again two faults. The answer names the columns although the panel is missing too.
		     Json v = with("/columns", Json::array());
		     v.erase("variablePanel");
		     return v;
	     }(),
	     ErrorKind::Message, "Missing view columns"},
	    {"order names a column twice", with("/columns/order", Json::parse(R"(["age","name","age"])")),
	     ErrorKind::Message, "Duplicate column: age"},
	    {"order names an unknown column", with("/columns/order", Json::parse(R"(["age","height"])")),
	     ErrorKind::Message, "Unknown column: height"},
	    {"duplicate found before unknown", with("/columns/hidden", Json::parse(R"(["x","x"])")), ErrorKind::Message,
	     "Unknown column: x"},
	    {"pinned holds a number", with("/variablePanel/pinned", Json::parse("[1]")), ErrorKind::Json,
	     "invalid type: integer `1`, expected a string"},
	    {"hidden null", with("/variablePanel/hidden", Json()), ErrorKind::Json,
	     "invalid type: null, expected a sequence"},
	    {"width 0", with("/columns/widths", Json::parse(R"({"age":0})")), ErrorKind::Message, "Invalid column width"},
	    {"width -5", with("/columns/widths", Json::parse(R"({"age":-5})")), ErrorKind::Message,
	     "Invalid column width"},
	    {"width 10000.5", with("/columns/widths", Json::parse(R"({"age":10000.5})")), ErrorKind::Message,
	     "Invalid column width"},
	    {"width as text", with("/columns/widths", Json::parse(R"({"age":"120"})")), ErrorKind::Message,
	     "Invalid column width"},
	    {"width of unknown column", with("/columns/widths", Json::parse(R"({"age":100,"zz":0})")),
	     ErrorKind::Message, "Unknown column: zz"},
	    {"widths in key order", with("/columns/widths", Json::parse(R"({"name":0,"age":-1,"joined":50})")),
	     ErrorKind::Message, "Invalid column width"},
	    {"infinite bound",
	     with("/filters", Json::array({{{"kind", "numeric"}, {"column", "age"},
	                                    {"min", std::numeric_limits<double>::infinity()}}})),
	     ErrorKind::Message, "Non-finite filter bound"},
	};
	for (const auto& c : cases) {
		auto checked = store_->validate_view(c.view);
		ASSERT_FALSE(checked) << c.what;
		EXPECT_EQ(checked.error().kind, c.kind) << c.what << ": " << checked.error().text();
		EXPECT_EQ(checked.error().text(), c.message) << c.what;
	}
}

TEST_F(SavedView, ValidationAccepts) {
	// The widths mark the edges of the range: 0.5 and 10000 pass here, while 0 and 10000.5 are
	// refused above. An empty columns object passes as well, so its lists may be absent, and a
	// member the check does not know, such as plots, may hold anything.
	const Json views[] = {
	    default_view(),
	    with("/columns", Json::object()),
	    with("/columns/widths", Json::parse(R"({"age":10000,"name":0.5,"joined":120})")),
	    with("/columns/widths", Json::array({-1})), // not an object: not checked
	    with("/variablePanel/pinned", Json::parse(R"(["joined"])")),
	    with("/filters", Json::parse(R"([{"kind":"numeric","column":"age","min":1},
	        {"kind":"text","column":"name","terms":["a"],"mode":"all","caseSensitive":false},
	        {"kind":"date","column":"joined","start":null,"end":"2021-01-01T00:00:00.000Z"}])")),
	    with("/sorting", Json::parse(R"([{"id":"age","desc":true},{"id":"name","desc":false}])")),
	    with("/plots", Json::parse(R"([{"anything":["goes"]}])")),
	};
	for (const auto& view : views) {
		auto checked = store_->validate_view(view);
		// The streamed message is evaluated only when the expectation fails, so error() is not
		// asked of a successful result.
		EXPECT_TRUE(checked) << to_compact_json(view) << ": " << checked.error().text();
	}
}

TEST_F(SavedView, SavedAndLoadedBack) {
	// Before the first save, loading succeeds and gives an empty optional. Having no view is not
	// an error.
	auto none = store_->load_view();
	ASSERT_TRUE(none) << none.error().text();
	EXPECT_FALSE(*none);

	Json view = default_view();
	// A member the check does not know must come back whole. Its keys are written here as b, then
	// a, so that the compact text below can show the sorted order.
	view["zeta"] = Json::parse(R"({"b":1,"a":[2.5,"x",null]})");
	view["filters"] = Json::parse(R"([{"kind":"numeric","column":"age","max":40}])");
	view["variablePanel"]["metadata"] = Json::parse(R"({"age":{"name":"Edad","role":"x"}})");
	auto saved = store_->save_view(view);
	ASSERT_TRUE(saved) << saved.error().text();
	EXPECT_TRUE(saved->beside_source);
	EXPECT_EQ(saved->path, store_->project_path().string());

	auto loaded = store_->load_view();
	ASSERT_TRUE(loaded) << loaded.error().text();
	ASSERT_TRUE(*loaded);
	EXPECT_EQ(**loaded, view);
	// Stored through the sorted value tree: keys come back in byte order.
	EXPECT_EQ(to_compact_json((**loaded)["zeta"]), R"({"a":[2.5,"x",null],"b":1})");

	// The rest of the project is the store's own state, and enrichments are kept.
	auto project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->columns, store_->source_columns());
	EXPECT_EQ((*project)->enrichments, Json::array());
	// Changes the enrichments through a copy of the whole project. The later save_view must then
	// replace the view and leave them as they are.
	ProjectFile with_enrichments = **project;
	with_enrichments.enrichments = Json::parse(R"([{"id":"e1"}])");
	ASSERT_TRUE(store_->save_project(with_enrichments));
	ASSERT_TRUE(store_->save_view(default_view()));
	project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->enrichments, Json::parse(R"([{"id":"e1"}])"));
	EXPECT_EQ((*project)->view, default_view());
}

TEST_F(SavedView, FailedSaveWritesNothing) {
	ASSERT_TRUE(store_->save_view(default_view()));
	// The whole text of the file is compared after each refusal, so even a partial write or a new
	// saved time would show.
	const std::string before = testing::read_file(store_->project_path());
	auto refused = store_->save_view(with("/columns/order", Json::parse(R"(["nope"])")));
	ASSERT_FALSE(refused);
	EXPECT_EQ(refused.error().text(), "Unknown column: nope");
	EXPECT_EQ(testing::read_file(store_->project_path()), before);

	// Only the modification time moves and the content stays the same. That alone makes the store
	// refuse a valid view, with the kind SourceChanged.
	testing::shift_mtime(dir_ / "people.csv", 3'000'000'000);
	auto changed = store_->save_view(default_view());
	ASSERT_FALSE(changed);
	EXPECT_EQ(changed.error().kind, ErrorKind::SourceChanged);
	EXPECT_EQ(testing::read_file(store_->project_path()), before);
}

TEST_F(SavedView, StoredViewIsRecheckedOnLoad) {
	// A project edited by hand to name a column the dataset lacks.
	ProjectFile project = store_->current_project(with("/sorting", Json::parse(R"([{"id":"gone","desc":true}])")),
	                                              Json::array());
	// save_project accepts this view although it sorts by an unknown column, so the check in
	// save_view does not protect what is already stored. That is why load_view has to check again.
	ASSERT_TRUE(store_->save_project(project));
	const std::string stored = testing::read_file(store_->project_path());
	auto loaded = store_->load_view();
	ASSERT_FALSE(loaded);
	EXPECT_EQ(loaded.error().text(), "Unknown column: gone");
	// A load that fails leaves the file as it was, so the refused view is still there to be looked
	// at.
	EXPECT_EQ(testing::read_file(store_->project_path()), stored);

	// The next good save replaces it.
	ASSERT_TRUE(store_->save_view(default_view()));
	loaded = store_->load_view();
	ASSERT_TRUE(loaded && *loaded);
	EXPECT_EQ(**loaded, default_view());

	// A project written by another writer with no view yet: no view.
	ASSERT_TRUE(store_->save_project(store_->current_project(Json(), Json::array())));
	// A null view in the project reads as no view, although validate_view refuses null when it is
	// given one directly.
	loaded = store_->load_view();
	ASSERT_TRUE(loaded);
	EXPECT_FALSE(*loaded);
}

} // namespace
} // namespace murvanto::data
