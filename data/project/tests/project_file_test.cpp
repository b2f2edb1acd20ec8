/*
 * Exercises the project rules through a real DataStore opened on a two-row CSV in a temporary
 * folder. Tests either save through the store or write project files straight to its paths with
 * chosen save times, then look at which copy load_project returns. Two of them drop the store and
 * open it again, since restoring and migrating a project happen on opening. The last test needs no
 * store and checks the value, text and naming functions alone.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "common/clock.hpp"
#include "common/sha256.hpp"
#include "data/sql/quote.hpp"
#include "data/project/project_file.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::ReadOnlyDir;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class ProjectFiles : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "src" / "data.csv";
		// The whole numbers make `score` a BIGINT column, which later tests rely on when they put
		// DOUBLE in its place.
		write_file(source_, "name,score\nAna,3\nBo,4\n");
		store_ = open_ok(source_, dir_ / "storage");
		// A fatal failure in SetUp keeps the test body from running, so the tests may use store_
		// without checking it.
		ASSERT_TRUE(store_);
	}

	ProjectFile project_with_view(Json view) const { return store_->current_project(std::move(view), Json::array()); }

	// Goes around save_project, which picks the path and the time itself: here the given
	// saved_at_ns lands in the file unchanged. A failed ASSERT returns from this helper only, and
	// the calling test goes on.
	void write_project(const fs::path& path, const ProjectFile& project) const {
		auto value = project_to_value(project);
		ASSERT_TRUE(value) << value.error().text();
		ASSERT_TRUE(write_json_atomic(path, *value));
	}

	Json loaded_view() const {
		auto loaded = store_->load_project();
		EXPECT_TRUE(loaded) << loaded.error().text();
		// The string "none" stands for a failed load or for no project at all, and so stays
		// distinct from the null view of a project that exists.
		if (!loaded || !*loaded) return Json("none");
		return (*loaded)->view;
	}

	// Members are destroyed in reverse order, so the store is closed before its folder goes away.
	// Keep dir_ first.
	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(ProjectFiles, FirstSaveGoesBesideTheSourceInSortedPrettyJson) {
	auto none = store_->load_project();
	ASSERT_TRUE(none);
	// The load succeeds and holds an empty optional: having no project is not an error.
	EXPECT_FALSE(*none);

	// Read before the save, so that the written time can be bounded from both sides below.
	const auto before = unix_time_ns();
	auto saved = store_->save_project(project_with_view(Json{{"sorting", Json::array()}, {"filters", Json::array()}}));
	ASSERT_TRUE(saved) << saved.error().text();
	EXPECT_EQ(saved->path, store_->project_path().string());
	EXPECT_TRUE(saved->beside_source);
	EXPECT_FALSE(saved->warning);
	EXPECT_EQ(to_json(*saved), "{\"path\":" + json_string(saved->path) + ",\"besideSource\":true}");
	EXPECT_EQ(store_->project_path().filename(), "data.csv.murvanto.json");

	const std::string text = read_file(store_->project_path());
	ASSERT_FALSE(text.empty());
	EXPECT_EQ(text.back(), '\n');
	EXPECT_EQ(text.substr(0, 18), "{\n  \"columnTypes\":");
	std::vector<std::string> keys;
	auto parsed = Json::parse(text);
	for (auto it = parsed.begin(); it != parsed.end(); ++it) keys.push_back(it.key());
	EXPECT_EQ(keys, (std::vector<std::string>{"columnTypes", "columns", "datasetId", "derivedColumns", "enrichments",
	                                          "formatVersion", "resultColumns", "savedAtNs", "source", "typeRevision",
	                                          "view"}));
	// The parsed object iterates in sorted order whatever the text holds, so the order in the file
	// is checked on the text itself. In byte order the capital T of `columnTypes` comes before the
	// small s of `columns`.
	EXPECT_LT(text.find("\"columnTypes\""), text.find("\"columns\""));
	EXPECT_NE(text.find("\n    \"filters\": []"), std::string::npos) << text;
	const auto saved_at = parsed["savedAtNs"].get<std::uint64_t>();
	EXPECT_GE(saved_at, before);
	EXPECT_LE(saved_at, unix_time_ns());
	// Exactly read and write for the owner, with no bit set for group or others.
	EXPECT_EQ((fs::status(store_->project_path()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

	auto loaded = store_->load_project();
	ASSERT_TRUE(loaded && *loaded);
	EXPECT_EQ((*loaded)->saved_at_ns, saved_at);
	EXPECT_EQ((*loaded)->view["filters"], Json::array());
}

TEST_F(ProjectFiles, NewestOfActiveAndPendingWinsAndSavesStayMonotonic) {
	ASSERT_TRUE(store_->save_project(project_with_view("beside")));
	auto beside = store_->load_project();
	ASSERT_TRUE(beside && *beside);

	// A pending file from a clock far ahead, as after a fallback save.
	ProjectFile ahead = project_with_view("pending");
	// As nanoseconds since 1970 this falls in the year 2255, well past the running clock.
	ahead.saved_at_ns = 9'000'000'000'000'000'000ull;
	write_project(store_->pending_project_path(), ahead);
	EXPECT_EQ(loaded_view(), Json("pending"));

	// The next save beside the source still comes out newer.
	ASSERT_TRUE(store_->save_project(project_with_view("after")));
	auto after = store_->load_project();
	ASSERT_TRUE(after && *after);
	EXPECT_EQ((*after)->view, Json("after"));
	// The clock lies behind the pending time, so the save takes the newest stored time plus one:
	// 9000000000000000000 becomes 9000000000000000001. With the plain clock the pending copy would
	// have stayed newer and hidden this save.
	EXPECT_EQ((*after)->saved_at_ns, ahead.saved_at_ns + 1);

	// Equal times: the active (beside-source) file counts.
	ProjectFile tie = project_with_view("tie");
	tie.saved_at_ns = ahead.saved_at_ns + 1;
	write_project(store_->pending_project_path(), tie);
	EXPECT_EQ(loaded_view(), Json("after"));
}

TEST_F(ProjectFiles, StorageProjectIsReadWhenNothingLiesBesideTheSource) {
	ProjectFile stored = project_with_view("storage");
	stored.saved_at_ns = 5;
	write_project(store_->storage_project_path(), stored);
	EXPECT_EQ(loaded_view(), Json("storage"));
	auto saved = store_->save_project(project_with_view("beside"));
	ASSERT_TRUE(saved);
	EXPECT_TRUE(saved->beside_source);
	EXPECT_EQ(loaded_view(), Json("beside"));
	// The storage copy remains on disk with its old view. It is no longer read because a file
	// beside the source goes before it.
	EXPECT_NE(read_file(store_->storage_project_path()).find("\"storage\""), std::string::npos);
}

TEST_F(ProjectFiles, UnwritableSourceFolderFallsBackToPendingFile) {
	// A copy beside the source must exist first, so that "fallback" is seen to win by its later
	// time and not for want of another copy.
	ASSERT_TRUE(store_->save_project(project_with_view("first")));
	{
		ReadOnlyDir locked(source_.parent_path());
		// Permission bits do not stop a process running as root, so the test cannot show anything
		// there.
		if (!locked.effective()) GTEST_SKIP() << "cannot make a folder read-only here";
		auto saved = store_->save_project(project_with_view("fallback"));
		ASSERT_TRUE(saved) << saved.error().text();
		EXPECT_FALSE(saved->beside_source);
		EXPECT_EQ(saved->path, store_->pending_project_path().string());
		EXPECT_EQ(saved->warning,
		          "No se pudo escribir junto al archivo original. Los ajustes están guardados en este equipo: " +
		              store_->pending_project_path().string());
		EXPECT_EQ(loaded_view(), Json("fallback"));
		// Counted in the folder that took the fallback copy: the temporary file must have been
		// renamed into place, not left next to it.
		std::size_t temp_files = 0;
		for (const auto& entry : fs::directory_iterator(store_->pending_project_path().parent_path())) {
			if (entry.path().filename().string().starts_with(".tmp")) ++temp_files;
		}
		EXPECT_EQ(temp_files, 0u);

		// From here to the end of the block both folders refuse writes, so the save fails and its
		// message has to carry both reasons.
		ReadOnlyDir storage_locked(store_->pending_project_path().parent_path());
		auto neither = store_->save_project(project_with_view("lost"));
		ASSERT_FALSE(neither);
		EXPECT_TRUE(neither.error().text().starts_with("No se pudo guardar junto al original (")) << neither.error().text();
		EXPECT_NE(neither.error().text().find(") ni en este equipo ("), std::string::npos);
		EXPECT_TRUE(neither.error().text().ends_with(").")) << neither.error().text();
	}
	// The failed save has changed neither copy, so "fallback" is still the newest view.
	EXPECT_EQ(loaded_view(), Json("fallback"));
	ASSERT_TRUE(store_->save_project(project_with_view("back")));
	EXPECT_EQ(loaded_view(), Json("back"));
}

// Writes each text by hand over the project path and expects the load to accept it or to fail with
// the given kind. The texts reuse the store's own source and columns, so a refused case differs
// from a readable project only in what its label names.
TEST_F(ProjectFiles, ReadingRules) {
	const std::string id = store_->info().id;
	auto value = project_to_value(store_->current_project(Json(), Json()));
	ASSERT_TRUE(value);
	const std::string source = to_compact_json((*value)["source"]);
	const std::string columns = to_compact_json((*value)["columns"]);
	// Left without its closing brace: the cases add their own ending, and the text as it stands
	// serves as the malformed one.
	const std::string head = "{\"formatVersion\":1,\"datasetId\":\"" + id + "\",\"source\":" + source;
	struct Case {
		const char* label;
		std::string text;
		// Empty when the text must load. An empty `message` beside a kind means that only the kind
		// is compared.
		std::optional<ErrorKind> error;
		std::string message;
	};
	std::string other_columns = columns;
	// Changes the type of `score` and nothing else. The document still parses, so the refusal is
	// SourceChanged and not a Json error.
	other_columns.replace(other_columns.find("BIGINT"), 6, "DOUBLE");
	const Case cases[] = {
	    {"four keys", head + ",\"columns\":" + columns + "}", std::nullopt, ""},
	    {"extra key and duplicate inside the view",
	     head + ",\"columns\":" + columns + ",\"extra\":1,\"view\":{\"a\":1,\"a\":2},\"columnTypes\":{\"score\":\"text\"}}",
	     std::nullopt, ""},
	    {"version 2", "{\"formatVersion\":2,\"datasetId\":\"" + id + "\",\"source\":" + source + ",\"columns\":" + columns + "}",
	     ErrorKind::Message, "Unsupported project format version"},
	    {"other column type", head + ",\"columns\":" + other_columns + "}", ErrorKind::SourceChanged,
	     "Source changed; reopen the file to create a new dataset revision"},
	    {"other dataset", "{\"formatVersion\":1,\"datasetId\":\"ds_x\",\"source\":" + source + ",\"columns\":" + columns + "}",
	     ErrorKind::SourceChanged, "Source changed; reopen the file to create a new dataset revision"},
	    {"missing columns", head + "}", ErrorKind::Json, "missing field `columns`"},
	    {"repeated record key", head + ",\"columns\":" + columns + ",\"typeRevision\":1,\"typeRevision\":2}",
	     ErrorKind::Json, "duplicate field `typeRevision`"},
	    {"null savedAtNs", head + ",\"columns\":" + columns + ",\"savedAtNs\":null}", ErrorKind::Json, ""},
	    {"derived with extra key",
	     head + ",\"columns\":" + columns + ",\"derivedColumns\":[{\"id\":\"a\",\"name\":\"A\",\"expression\":\"1\",\"x\":1}]}",
	     ErrorKind::Json, ""},
	    {"malformed", head, ErrorKind::Json, ""},
	};
	for (const auto& c : cases) {
		write_file(store_->project_path(), c.text);
		auto loaded = store_->load_project();
		if (!c.error) {
			ASSERT_TRUE(loaded) << c.label << ": " << loaded.error().text();
			ASSERT_TRUE(*loaded) << c.label;
			// Accepted texts stop here, since the save below is expected to fail and would replace
			// the file.
			continue;
		}
		ASSERT_FALSE(loaded) << c.label;
		EXPECT_EQ(loaded.error().kind, *c.error) << c.label << ": " << loaded.error().text();
		if (!c.message.empty()) {
			EXPECT_EQ(loaded.error().text(), c.message) << c.label;
		}
		// Saves fail the same way and leave the file alone.
		auto saved = store_->save_project(project_with_view(Json()));
		ASSERT_FALSE(saved) << c.label;
		EXPECT_EQ(read_file(store_->project_path()), c.text) << c.label;
	}

	write_file(store_->project_path(), head + ",\"columns\":" + columns + ",\"extra\":1,\"view\":{\"a\":1,\"a\":2}}");
	auto loaded = store_->load_project();
	ASSERT_TRUE(loaded && *loaded);
	const ProjectFile& project = **loaded;
	// Of the key `a` given twice, the last value is kept; the members missing from the text come
	// back at their defaults.
	EXPECT_EQ(project.view, (Json{{"a", 2}}));
	EXPECT_TRUE(project.enrichments.is_null());
	EXPECT_EQ(project.saved_at_ns, 0u);
	EXPECT_TRUE(project.column_types.empty());
	EXPECT_EQ(project.type_revision, 0u);
	ASSERT_TRUE(store_->save_project(project));
	// An unknown key is dropped on reading, so the next save writes the document without it.
	EXPECT_EQ(read_file(store_->project_path()).find("\"extra\""), std::string::npos);
}

// No project exists yet, and loading still fails where it could have answered that nothing is
// saved: the source is checked first. A moved modification time is enough, with the content
// unchanged.
TEST_F(ProjectFiles, ChangedSourceStopsLoadAndSaveBeforeAnyWrite) {
	testing::shift_mtime(source_, 1000);
	auto loaded = store_->load_project();
	ASSERT_FALSE(loaded);
	EXPECT_EQ(loaded.error().kind, ErrorKind::SourceChanged);
	auto saved = store_->save_project(project_with_view(Json()));
	ASSERT_FALSE(saved);
	EXPECT_EQ(saved.error().kind, ErrorKind::SourceChanged);
	EXPECT_FALSE(fs::exists(store_->project_path()));
}

TEST_F(ProjectFiles, ReopenedDatasetRestoresItsProject) {
	// This view has no formatVersion and would not pass validate_view; saving and loading a whole
	// project carry it as it is.
	ProjectFile project = project_with_view(Json{{"columns", {"score"}}});
	project.enrichments = Json::array({Json{{"id", "e1"}}});
	project.column_types = {{"score", VariableKind::Categorical}};
	project.type_revision = 1;
	ASSERT_TRUE(store_->save_project(project));
	const std::string revision_before = store_->info().revision;
	// The first store is closed before the second opens, so what comes back can only have been
	// read from disk.
	store_.reset();

	store_ = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(store_);
	EXPECT_EQ(store_->info().type_overrides.at("score"), VariableKind::Categorical);
	EXPECT_EQ(store_->info().columns[1].kind, VariableKind::Categorical);
	// The restored type override counts in the revision, which therefore differs although the
	// source file is the same.
	EXPECT_NE(store_->info().revision, revision_before);
	auto loaded = store_->load_project();
	ASSERT_TRUE(loaded && *loaded);
	EXPECT_EQ((*loaded)->view, (Json{{"columns", {"score"}}}));
	EXPECT_EQ((*loaded)->enrichments, project.enrichments);
}

TEST_F(ProjectFiles, ProjectsWrittenBeforeACsvReimportAreMigrated) {
	// An older import described the columns differently; its project names them so.
	std::vector<Column> old_columns = store_->source_columns();
	old_columns[1].data_type = "DOUBLE";
	ProjectFile project = project_with_view("old");
	project.columns = old_columns;
	project.saved_at_ns = 77;
	write_project(store_->project_path(), project);
	// A pending file already on the current columns is left as it is.
	ProjectFile current = project_with_view("pending");
	// Older than the 77 of the copy beside the source, so the order between the two can be checked
	// after the migration.
	current.saved_at_ns = 50;
	write_project(store_->pending_project_path(), current);
	const std::string foreign_text = read_file(store_->pending_project_path());
	// Sets the store's own metadata back to an older import, with the DOUBLE column list and
	// import version 2, so that the next opening imports the CSV again and carries the projects
	// over.
	ASSERT_TRUE(store_->connection().execute("UPDATE mv_meta SET value=" + plots::quote_literal(to_json(old_columns)) +
	                                         " WHERE key='source_columns'; UPDATE mv_meta SET value='2' WHERE "
	                                         "key='csv_import_version'"));
	store_.reset();

	store_ = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(store_);
	auto text = read_file(store_->project_path());
	auto migrated = project_from_json(text);
	ASSERT_TRUE(migrated);
	EXPECT_EQ(migrated->columns, store_->source_columns());
	// Carrying a copy over keeps its time. 77 still beats the pending 50, which is why "old" is
	// the view loaded at the end.
	EXPECT_EQ(migrated->saved_at_ns, 77u);
	EXPECT_EQ(read_file(store_->pending_project_path()), foreign_text);
	EXPECT_EQ(loaded_view(), Json("old"));
}

TEST(ProjectValue, LargeTimesAndDerivedText) {
	ProjectFile project;
	// The first value that no longer fits in 64 bits. The cast must come before the shift, because
	// shifting an int by 64 places is undefined.
	project.saved_at_ns = static_cast<unsigned __int128>(1) << 64;
	auto value = project_to_value(project);
	ASSERT_FALSE(value);
	EXPECT_EQ(value.error().text(), "number out of range");
	// Two definitions show the comma between elements, and the quotes inside the first name show
	// the escaping.
	EXPECT_EQ(derived_definitions_text({{"a", "A \"1\"", "x + 1"}, {"b", "B", "y"}}),
	          "[{\"id\":\"a\",\"name\":\"A \\\"1\\\"\",\"expression\":\"x + 1\"},{\"id\":\"b\",\"name\":\"B\","
	          "\"expression\":\"y\"}]");
	EXPECT_EQ(beside_source_project_path("/d/book.xlsx", std::string("Hoja 1")).string(),
	          "/d/book.xlsx.sheet-" + sha256_hex("Hoja 1") + ".murvanto.json");
}

} // namespace
} // namespace murvanto::data
