// Project files the opening cannot use never make a dataset unopenable: they
// are kept aside under another name, the dataset opens, and its notice says
// what was kept where. The project of an earlier version of an edited source
// hands its view and column types on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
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

// Three data rows, with Cy's age left empty. The tests that edit the source append a fourth row to
// this text, so the columns stay the same while the content and the row count change.
constexpr const char* kPeople = "name,age,joined\nAna,31,2020-01-05\nBo,42,2021-03-09\nCy,,2019-12-31\n";

// Only the width of "age" varies, so a test can save a distinctive number and look for it after
// reopening. Both order lists name exactly the columns of kPeople, because a view naming any other
// column would be refused on saving.
Json view_with_width(int width) {
	return Json::parse(R"({
	  "formatVersion": 1,
	  "workspace": {"mode": "table", "variablesVisible": true, "enrichmentsVisible": false, "pageOffset": 0},
	  "columns": {"order": ["name", "age", "joined"], "hidden": [], "widths": {"age": )" +
	                   std::to_string(width) + R"(}},
	  "filters": [],
	  "sorting": [],
	  "variablePanel": {"order": ["name", "age", "joined"], "expanded": [], "pinned": [], "hidden": [], "search": "",
	                    "relative": false, "sortModeByColumn": {}}
	})");
}

// Goes by the name alone, so a folder or a FIFO that was set aside counts like a file. It looks
// only at the top level of the folder. The order of directory entries is unspecified, which is why
// callers check that there is exactly one before they use front().
std::vector<fs::path> kept_copies(const fs::path& folder) {
	std::vector<fs::path> out;
	for (const auto& entry : fs::directory_iterator(folder)) {
		if (entry.path().filename().native().find(".kept-") != std::string::npos) out.push_back(entry.path());
	}
	return out;
}

// SetUp writes the source but opens nothing, so a test decides what lies at the project's path
// before the opening that it examines. The storage folder is the same for every open() of a test,
// as it would be for a user who opens the same file again.
class ProjectRecovery : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "people.csv";
		write_file(source_, kPeople);
		// Worked out from the source path before any store exists, so the tests can read, damage
		// or replace the project while no store is open.
		project_ = beside_source_project_path(source_, std::nullopt);
	}
	std::unique_ptr<DataStore> open() { return open_ok(source_, dir_ / "storage"); }

	TempDir dir_;
	fs::path source_;
	fs::path project_;
};

TEST_F(ProjectRecovery, AnEditedSourceOpensWithItsEarlierViewAndTypes) {
	{
		// The inner scope closes this store before its project file is patched and the source is
		// edited.
		auto store = open();
		ASSERT_TRUE(store->save_view(view_with_width(222)));
	}
	// A column type chosen earlier, as the type change writes it.
	Json stored = Json::parse(testing::read_file(project_));
	// One entry names a real column and the other a column the source lacks. After the reopening
	// only "age" may be left among the overrides, while the kept copy must still hold both.
	stored["columnTypes"] = Json{{"age", "categorical"}, {"gone", "text"}};
	stored["typeRevision"] = 1;
	write_file(project_, to_pretty_json(stored));

	// Adds one row under the same header. The project no longer describes this file, yet its view
	// and the type of "age" still fit the columns.
	write_file(source_, std::string(kPeople) + "Di,55,2022-07-01\n");
	auto store = open();
	ASSERT_TRUE(store->info().notice);
	const auto kept = kept_copies(dir_.path());
	// Has to stop the test on failure, since front() on an empty vector is undefined.
	ASSERT_EQ(kept.size(), 1u);
	// The files by their names, without the folders.
	EXPECT_EQ(*store->info().notice,
	          "El archivo de datos cambió desde que se guardó su proyecto people.csv.murvanto.json; el proyecto "
	          "anterior se conserva como " + kept.front().filename().string() +
	              ". Se recuperaron la vista y los tipos de columna.");
	// Dropping "gone" concerns only the newly opened dataset. The copy set aside keeps what the
	// old project said.
	EXPECT_EQ(Json::parse(testing::read_file(kept.front()))["columnTypes"], stored["columnTypes"]);
	// Three original rows and Di make 4, so the data comes from the edited file and not from what
	// was stored for the earlier one.
	EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(4));
	// The types that still name a column, and the view, carried over.
	EXPECT_EQ(store->info().type_overrides, (std::map<std::string, VariableKind>{{"age", VariableKind::Categorical}}));
	auto view = store->load_view();
	// The load can fail, or succeed with no view. error() may be asked for only in the first case,
	// so the message chooses between the two.
	ASSERT_TRUE(view && *view) << (view ? "no view" : view.error().text());
	EXPECT_EQ((**view)["columns"]["widths"]["age"], 222);

	// Once the opening has answered with its notice (the service then says
	// so), the next finds a project of its own: no notice, same view.
	ASSERT_TRUE(store->forget_shown_notice());
	// Closes the first store, so the next opening works from what is on disk.
	store.reset();
	auto again = open();
	EXPECT_FALSE(again->info().notice);
	EXPECT_EQ(again->info().type_overrides.size(), 1u);
	// Still the one copy from the first reopening: the second set nothing more aside.
	EXPECT_EQ(kept_copies(dir_.path()).size(), 1u);
}

// What the notice says was recovered agrees with it: one thing alone takes
// the singular, a list or a plural thing the plural.
TEST_F(ProjectRecovery, TheRecoveredPartOfTheNoticeAgreesWithWhatItLists) {
	const Json formula = {{"id", "f1"}, {"name", "Doble"}, {"expression", "age * 2"}};
	const Json other = {{"id", "f2"}, {"name", "Triple"}, {"expression", "age * 3"}};
	struct Case {
		const char* label;
		bool view;
		bool types;
		Json formulas;
		const char* sentence;
	};
	// The verb follows the whole list and not its last item: "1 columna calculada" alone takes
	// "recuperó", but together with the view it takes "recuperaron".
	const Case cases[] = {
	    {"the view alone", true, false, Json::array(), "Se recuperó la vista."},
	    {"the column types alone", false, true, Json::array(), "Se recuperaron los tipos de columna."},
	    {"one formula alone", false, false, Json::array({formula}), "Se recuperó 1 columna calculada."},
	    {"two formulas", false, false, Json::array({formula, other}), "Se recuperaron 2 columnas calculadas."},
	    {"the view and the types", true, true, Json::array(), "Se recuperaron la vista y los tipos de columna."},
	    {"the view and a formula", true, false, Json::array({formula}), "Se recuperaron la vista y 1 columna calculada."},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		// A folder for each case keeps the storage, the project and the kept copies of one case
		// out of the next.
		TempDir dir;
		const fs::path source = dir / "people.csv";
		const fs::path project = beside_source_project_path(source, std::nullopt);
		write_file(source, kPeople);
		{
			auto store = open_ok(source, dir / "storage");
			// Saved even in the cases without a view, because this is what writes the project file
			// that is edited below. The view is then set to null where the case wants none.
			ASSERT_TRUE(store->save_view(view_with_width(222)));
		}
		Json stored = Json::parse(testing::read_file(project));
		if (!c.view) stored["view"] = nullptr;
		if (c.types) stored["columnTypes"] = Json{{"age", "categorical"}};
		stored["derivedColumns"] = c.formulas;
		write_file(project, to_pretty_json(stored));

		write_file(source, std::string(kPeople) + "Di,55,2022-07-01\n");
		auto store = open_ok(source, dir / "storage");
		// A missing notice becomes an empty text, so the search below fails with a message instead
		// of reading an empty optional.
		const std::string notice = store->info().notice.value_or("");
		// The marker stops where "recuperó" and "recuperaron" part, so it finds either form.
		// Skipping its first two characters, the full stop and the space, leaves the sentence. As
		// substr runs to the end, nothing may follow that sentence in the notice.
		const auto at = notice.find(". Se recuper");
		ASSERT_NE(at, std::string::npos) << notice;
		EXPECT_EQ(notice.substr(at + 2), c.sentence);
	}
}

// Only an earlier state of the data file itself makes the notice say the data
// file changed; a project that no longer matches an unchanged file changed
// itself, by hand or by being copied from another file.
TEST_F(ProjectRecovery, TheNoticeSaysWhichFileNoLongerMatches) {
	std::string valid;
	constexpr const char* kDataChanged = "El archivo de datos cambió desde que se guardó su proyecto ";
	constexpr const char* kProjectChanged =
	    "El proyecto people.csv.murvanto.json no coincide con el archivo de datos; el proyecto anterior se conserva "
	    "como ";
	// Starts from the last valid project text and alters only its "source" part, leaving the data
	// file alone. It reads "valid" when it is called, so it uses the text saved for the current
	// case.
	auto with_source = [&](const std::function<void(Json&)>& edit) {
		Json value = Json::parse(valid);
		edit(value["source"]);
		write_file(project_, to_pretty_json(value));
	};
	struct Case {
		const char* label;
		std::function<void()> change;
		bool data_changed;
	};
	// A changed modification time counts as a changed data file even when the content is the same.
	// The other three cases leave the data file alone and make the project's record of it wrong:
	// its size, its sample hash or its path.
	const Case cases[] = {
	    {"the data file edited", [&] { write_file(source_, std::string(kPeople) + "Di,55,2022-07-01\n"); }, true},
	    {"the data file touched", [&] { testing::shift_mtime(source_, 5'000'000'000LL); }, true},
	    {"the recorded size edited by hand",
	     [&] { with_source([](Json& source) { source["bytes"] = source["bytes"].get<std::uint64_t>() + 1; }); }, false},
	    {"the recorded sample edited by hand",
	     [&] { with_source([](Json& source) { source["sample_hash"] = std::string(64, '0'); }); }, false},
	    {"copied from another file's project",
	     [&] {
		     with_source([&](Json& source) { source["path"] = (dir_.path() / "other.csv").string(); });
	     },
	     false},
	};
	for (const auto& c : cases) {
		// Each case starts again from nothing. A kept copy left from the case before would break
		// the count of one below, and an old project or storage folder would affect the first
		// opening.
		for (const auto& old : kept_copies(dir_.path())) fs::remove_all(old);
		fs::remove_all(project_);
		write_file(source_, kPeople);
		fs::remove_all(dir_.path() / "storage");
		{
			auto fresh = open();
			ASSERT_TRUE(fresh->save_view(view_with_width(150))) << c.label;
			// Read again for each case, because the source has just been rewritten and the project
			// must describe that file before one detail is altered.
			valid = testing::read_file(project_);
		}
		c.change();
		auto store = open();
		ASSERT_TRUE(store) << c.label;
		const std::string notice = store->info().notice.value_or("");
		const auto kept = kept_copies(dir_.path());
		ASSERT_EQ(kept.size(), 1u) << c.label;
		if (c.data_changed) {
			EXPECT_TRUE(notice.starts_with(kDataChanged)) << c.label << ": " << notice;
		} else {
			// The full stop after the name shows that the kept copy is given by its bare name and
			// that the sentence ends there.
			EXPECT_TRUE(notice.starts_with(std::string(kProjectChanged) + kept.front().filename().string() + "."))
			    << c.label << ": " << notice;
			EXPECT_EQ(notice.find("El archivo de datos cambió"), std::string::npos) << c.label << ": " << notice;
		}
		EXPECT_EQ(notice.find(dir_.path().string()), std::string::npos) << c.label << ": " << notice;
		// Carried over either way.
		auto view = store->load_view();
		ASSERT_TRUE(view && *view) << c.label;
		EXPECT_EQ((**view)["columns"]["widths"]["age"], 150) << c.label;
	}
}

// Unlike an outdated project, these hand nothing on: the dataset opens without a view. Each case
// damages what lies at the project's path, opens the dataset, reads the notice and then saves
// twice.
TEST_F(ProjectRecovery, UnusableProjectFilesAreKeptAsideAndTheDatasetOpens) {
	std::string valid;
	{
		auto store = open();
		ASSERT_TRUE(store->save_view(view_with_width(150)));
		// Taken once for all cases, which holds because no case touches the data file.
		valid = testing::read_file(project_);
	}
	// Returns the altered text and writes nothing. Every call parses the valid project afresh, so
	// edits do not add up from case to case.
	auto edited = [&](const std::function<void(Json&)>& edit) {
		Json value = Json::parse(valid);
		edit(value);
		return to_pretty_json(value);
	};
	struct Case {
		const char* label;
		std::function<void()> damage;
		const char* reason; // part of the notice
	};
	const Case cases[] = {
	    {"invalid JSON", [&] { write_file(project_, "{\"formatVersion\": 1,"); }, "(parse error at line 1, column 21"},
	    {"empty", [&] { write_file(project_, ""); }, "unexpected end of input"},
	    {"wrong types", [&] { write_file(project_, edited([](Json& v) { v["formatVersion"] = "1"; })); }, "u32"},
	    {"dataset id edited", [&] { write_file(project_, edited([](Json& v) { v["datasetId"] = "ds-other"; })); },
	     "another dataset"},
	    {"columns edited", [&] { write_file(project_, edited([](Json& v) { v["columns"][0]["name"] = "x"; })); },
	     "columns"},
	    {"saved time at the end of its range",
	     [&] {
		     write_file(project_, edited([](Json& v) { v["savedAtNs"] = std::numeric_limits<std::uint64_t>::max(); }));
	     },
	     "savedAtNs"},
	    {"a folder at its name", [&] { fs::create_directories(project_ / "inside"); }, "directory"},
	    {"a FIFO at its name", [&] { ASSERT_EQ(::mkfifo(project_.c_str(), 0600), 0); }, kNotARegularFile},
	    {"more formulas than an opening recreates",
	     [&] {
		     write_file(project_, edited([](Json& v) {
			     // Counting from 0 to 128 gives 129 formulas, one more than the limit of 128 that
			     // the notice names.
			     for (int i = 0; i < 129; ++i) {
				     v["derivedColumns"].push_back(
				         {{"id", "f" + std::to_string(i)}, {"name", "F"}, {"expression", "age * 2"}});
			     }
		     }));
	     },
	     "(Demasiadas columnas guardadas: 129 fórmulas, el límite es 128)"},
	    {"more result columns than an opening recreates",
	     [&] {
		     write_file(project_, edited([](Json& v) {
			     // Gives 1001 columns, one over the limit of 1000.
			     for (int i = 0; i < 1001; ++i) {
				     v["resultColumns"].push_back(
				         {{"id", "r" + std::to_string(i)}, {"name", "R"}, {"dataType", "VARCHAR"}, {"kind", "text"}});
			     }
		     }));
	     },
	     "(Demasiadas columnas guardadas: 1001 columnas de enriquecimiento, el límite es 1000)"},
	};
	for (const auto& c : cases) {
		// remove_all is needed because a kept copy may be a folder with something in it. It also
		// accepts a path that does not exist.
		for (const auto& old : kept_copies(dir_.path())) fs::remove_all(old);
		fs::remove_all(project_);
		c.damage();
		auto store = open();
		ASSERT_TRUE(store) << c.label;
		ASSERT_TRUE(store->info().notice) << c.label;
		const std::string& notice = *store->info().notice;
		EXPECT_TRUE(notice.starts_with("No se pudo usar el archivo de proyecto people.csv.murvanto.json ("))
		    << c.label << ": " << notice;
		EXPECT_NE(notice.find(c.reason), std::string::npos) << c.label << ": " << notice;
		// No folder is named, the kept copy by its name alone.
		EXPECT_EQ(notice.find(dir_.path().string()), std::string::npos) << c.label << ": " << notice;
		ASSERT_EQ(kept_copies(dir_.path()).size(), 1u) << c.label;
		// The " y" after the name shows that the sentence goes on, so the name is complete and has
		// no folder before it.
		EXPECT_NE(notice.find("se conserva como " + kept_copies(dir_.path()).front().filename().string() + " y"),
		          std::string::npos)
		    << c.label << ": " << notice;
		// symlink_status does not follow links, so even a dangling link left at the path would
		// count as something there.
		EXPECT_FALSE(fs::exists(fs::symlink_status(project_))) << c.label;
		// Defaults, and saving works again.
		auto view = store->load_view();
		ASSERT_TRUE(view) << c.label << ": " << view.error().text();
		EXPECT_FALSE(*view) << c.label;
		// The first save creates a project where none is left, and the second replaces an existing
		// one.
		auto saved = store->save_view(view_with_width(180));
		ASSERT_TRUE(saved) << c.label << ": " << saved.error().text();
		ASSERT_TRUE(store->save_view(view_with_width(190))) << c.label;
	}
}

} // namespace
} // namespace murvanto::data
