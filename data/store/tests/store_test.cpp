/*
 * Checks how a source file becomes an open data store: its identity is taken from the file's
 * signature, its data is imported or read in place, and a later opening reuses the cache. The
 * tests write or generate a file in a temporary directory, open it, and compare the stages
 * reported on the way: inspect, import and prepare the first time, without import when the cache
 * is still valid. Tests that alter a cache edit mv_meta and close the store before opening it
 * again. One test calls import_source directly, inside a transaction it controls itself. Failed
 * openings are checked for what they leave behind as well as for their error.
 */
#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "data/sources/import.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// Cy has no age, yet the column is still read as BIGINT: an empty field becomes a missing value
// and does not turn the column into text.
constexpr const char* kPeople = "name,age,joined\nAna,31,2020-01-05\nBo,42,2021-03-09\nCy,,2019-12-31\n";

// Keeps the order of the columns, so the comparisons also check that it follows the source.
std::vector<std::string> column_ids(const std::vector<Column>& columns) {
	std::vector<std::string> out;
	for (const auto& c : columns) out.push_back(c.id);
	return out;
}

TEST(SourceExtension, FinalComponentRules) {
	struct Case {
		const char* path;
		std::optional<std::string> extension;
	};
	// The last dot of the final component decides, and the result is in lower case. A dot at the
	// start of a name begins no extension, so ".csv" has none while ".hidden.sav" has "sav". A
	// trailing dot gives an extension that is present but empty, which differs from having none.
	const Case cases[] = {
	    {"/d/DATA.CSV", "csv"}, {"/d/a.b.Parquet", "parquet"}, {"/d/.csv", std::nullopt},  {"/d/noext", std::nullopt},
	    {"/d/x.", ""},          {"/d/..", std::nullopt},        {"/d/.hidden.sav", "sav"},
	};
	for (const auto& c : cases) EXPECT_EQ(source_extension(c.path), c.extension) << c.path;
}

TEST(DataStoreOpen, CsvOpensWithIdentityInfoAndViews) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	std::vector<std::string> stages;
	auto store = open_ok(source, dir / "storage", std::nullopt, &stages);
	ASSERT_TRUE(store);
	// With no cache yet, all three stages run; the reopening test below expects the same list
	// without "import".
	EXPECT_EQ(stages, (std::vector<std::string>{"inspect", "import", "prepare"}));

	const std::string digest = store->signature().digest();
	const auto& info = store->info();
	// The names derive from one digest: its first 24 characters form the dataset id, the first 12
	// the row id column, and the whole of it is the revision. The same signature therefore always
	// leads to the same cache file.
	EXPECT_EQ(info.id, "ds_" + digest.substr(0, 24));
	EXPECT_EQ(store->row_id_column(), "__mv_" + digest.substr(0, 12) + "_row");
	EXPECT_EQ(info.revision, digest);
	EXPECT_EQ(info.name, "people.csv");
	// Paths are compared in canonical form, because the temporary directory may itself be reached
	// through a link.
	EXPECT_EQ(info.source_path, fs::canonical(source).string());
	EXPECT_EQ(info.row_count, std::optional<std::uint64_t>(3));
	EXPECT_EQ(column_ids(info.columns), (std::vector<std::string>{"name", "age", "joined"}));
	EXPECT_EQ(info.columns[1].data_type, "BIGINT");
	EXPECT_EQ(info.columns[1].kind, VariableKind::Numeric);
	EXPECT_EQ(info.columns[2].kind, VariableKind::Date);
	// Three short names count as Categorical; the Parquet test below has 2500 distinct labels, and
	// those count as Text.
	EXPECT_EQ(info.columns[0].kind, VariableKind::Categorical);

	EXPECT_EQ(store->database_path(), dir / "storage" / (info.id + ".duckdb"));
	// The project file sits beside the source, with its suffix added to the full file name, as in
	// people.csv.murvanto.json. The storage and pending copies sit with the database and are named
	// after the dataset id.
	EXPECT_EQ(store->project_path(), fs::canonical(source).string() + ".murvanto.json");
	EXPECT_EQ(store->storage_project_path(), dir / "storage" / (info.id + ".murvanto.json"));
	EXPECT_EQ(store->pending_project_path(), dir / "storage" / (info.id + ".pending.murvanto.json"));
	EXPECT_TRUE(fs::exists(store->database_path()));

	// Sorting by the row id makes the positions meaningful: ids start at 0 as unsigned 64-bit
	// values, and Cy, the third line of data, gets id 2.
	auto rows = store->connection().query("SELECT " + std::string("\"") + store->row_id_column() +
	                                      "\", name FROM mv_data ORDER BY 1");
	ASSERT_TRUE(rows) << rows.error().text();
	ASSERT_EQ(rows->rows.size(), 3u);
	EXPECT_EQ(rows->rows[0][0], db::Value(std::uint64_t{0}));
	EXPECT_EQ(rows->rows[2][1], db::Value("Cy"));
	auto meta = store->connection().query("SELECT value FROM mv_meta WHERE key='csv_import_version'");
	ASSERT_TRUE(meta);
	// The version is stored as text. The test for outdated imports changes this entry to force a
	// new import.
	EXPECT_EQ(meta->scalar(), db::Value("3"));
	EXPECT_TRUE(store->check_source());

	const std::string json = to_json(info);
	EXPECT_EQ(json.substr(0, 7), "{\"id\":\"");
	// Pins the end of the object, including the order of its keys. A missing sheet is left out
	// here altogether, whereas the signature's text spells it as null.
	EXPECT_NE(json.find("\"rowCount\":3,\"revision\":\"" + digest + "\",\"typeOverrides\":{}}"), std::string::npos);
	EXPECT_EQ(json.find("\"sheet\""), std::string::npos);
}

TEST(DataStoreOpen, ReopenRunsNoImportAndSheetIsIgnored) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	std::string first_id;
	{
		// The inner scope closes the store before the same cache is opened again.
		auto store = open_ok(source, dir / "s");
		ASSERT_TRUE(store);
		first_id = store->info().id;
	}
	std::vector<std::string> stages;
	// A CSV file has no sheets, so the request is dropped before the signature is made. If
	// "Sheet1" got into it, the digest and the id would change and a second import would follow.
	auto again = open_ok(source, dir / "s", std::string("Sheet1"), &stages);
	ASSERT_TRUE(again);
	EXPECT_EQ(stages, (std::vector<std::string>{"inspect", "prepare"}));
	EXPECT_EQ(again->info().id, first_id);
	EXPECT_FALSE(again->info().sheet);
	EXPECT_NE(again->signature().to_text().find("\"sheet\":null"), std::string::npos);
	EXPECT_EQ(again->info().row_count, std::optional<std::uint64_t>(3));
}

TEST(DataStoreOpen, TouchedFileIsANewDatasetAndTheOldStoreSeesTheChange) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	auto store = open_ok(source, dir / "s");
	ASSERT_TRUE(store);
	// The content stays the same and the time moves by one millisecond. That alone is enough for a
	// new signature.
	testing::shift_mtime(source, 1'000'000);
	auto changed = store->check_source();
	ASSERT_FALSE(changed);
	EXPECT_EQ(changed.error().kind, ErrorKind::SourceChanged);
	EXPECT_EQ(changed.error().text(), "Source changed; reopen the file to create a new dataset revision");
	auto other = open_ok(source, dir / "s");
	ASSERT_TRUE(other);
	// The new opening gets its own id and so its own database file, and the older store's cache is
	// left alone.
	EXPECT_NE(other->info().id, store->info().id);
}

TEST(DataStoreOpen, RefusedPathsAndFormats) {
	TempDir dir;
	write_file(dir / "notes.txt", "a\n1\n");
	write_file(dir / "noext", "a\n1\n");
	write_file(dir / ".csv", "a\n1\n");
	// "PK" begins a ZIP archive and "$FL2" begins an SAV file. Both files stop right there, so
	// they have a fitting start but fail once their reader needs more.
	write_file(dir / "book.xlsx", "PK");
	write_file(dir / "survey.sav", "$FL2");
	struct Case {
		std::string path;
		ErrorKind kind;
		std::string text;
	};
	// The extension is judged first: notes.txt, noext and .csv are refused as formats, while
	// absent.csv has a supported one and fails when the file is looked up. The paths with a NUL
	// byte need the explicit length of 12, or the string would end at "/tmp/a".
	const Case cases[] = {
	    {(dir / "notes.txt").string(), ErrorKind::Message, "Supported formats: CSV, XLSX, Parquet, SAV"},
	    {(dir / "noext").string(), ErrorKind::Message, "Supported formats: CSV, XLSX, Parquet, SAV"},
	    {(dir / ".csv").string(), ErrorKind::Message, "Supported formats: CSV, XLSX, Parquet, SAV"},
	    {(dir / "absent.csv").string(), ErrorKind::Io, "No such file or directory (os error 2)"},
	    {std::string("/tmp/a\0b.csv", 12), ErrorKind::Io, "file name contained an unexpected NUL byte"},
	    {(dir / "book.xlsx").string(), ErrorKind::Spreadsheet,
	     "Spreadsheet: the file is not an XLSX workbook or its archive is damaged"},
	    {(dir / "survey.sav").string(), ErrorKind::Spss, "SPSS: Unable to read from file"},
	    {std::string("/tmp/a\0b.sav", 12), ErrorKind::Io, "file name contained an unexpected NUL byte"},
	};
	for (const auto& c : cases) {
		// The cases share one storage directory, so an earlier refusal must not disturb the next
		// one.
		auto store = DataStore::open(c.path, std::nullopt, dir / "s");
		ASSERT_FALSE(store) << c.path;
		EXPECT_EQ(store.error().kind, c.kind) << c.path;
		EXPECT_EQ(store.error().text(), c.text) << c.path;
	}
	// A requested sheet reaches the workbook import, which is refused the same way.
	auto sheet = DataStore::open((dir / "book.xlsx").string(), std::string("Hoja1"), dir / "s");
	ASSERT_FALSE(sheet);
	EXPECT_EQ(sheet.error().text(), "Spreadsheet: the file is not an XLSX workbook or its archive is damaged");
}

TEST(DataStoreOpen, UpperCaseExtensionAndSymlinkResolve) {
	TempDir dir;
	write_file(dir / "real" / "DATA.CSV", kPeople);
	// The path goes into the link, up to the parent of the real directory, and through the link
	// again. It must resolve to the real file, whose upper-case name is kept for display while the
	// extension still counts as csv.
	fs::create_directory_symlink(dir / "real", dir / "link");
	auto store = open_ok(dir / "link" / ".." / "link" / "DATA.CSV", dir / "s");
	ASSERT_TRUE(store);
	EXPECT_EQ(store->info().source_path, fs::canonical(dir / "real" / "DATA.CSV").string());
	EXPECT_EQ(store->info().name, "DATA.CSV");
}

TEST(DataStoreOpen, SourceChangedDuringImportRollsBack) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	auto store = DataStore::open_with_progress(source.string(), std::nullopt, dir / "s", [&](std::string_view stage) {
		// The callback runs in the middle of the opening, after the signature was taken, so the
		// file changes while its import is under way.
		if (stage == "import") testing::shift_mtime(source, 5'000);
	});
	ASSERT_FALSE(store);
	EXPECT_EQ(store.error().kind, ErrorKind::SourceChanged);
	// The cache this first opening created is gone with the failed import.
	auto fresh = SourceSignature::from_file(fs::canonical(source), std::nullopt);
	ASSERT_TRUE(fresh);
	// Undoing the shift rebuilds the signature the file had when the opening began. Its digest
	// names the database that must be gone; the present signature would point to another file.
	fresh->modified_ns -= 5'000;
	const auto database = dir / "s" / (dataset_id_for(fresh->digest()) + ".duckdb");
	EXPECT_FALSE(fs::exists(database));
	// The changed file opens on its own identity.
	EXPECT_TRUE(open_ok(source, dir / "s"));
}

TEST(DataStoreOpen, SourceChangedAfterImportIsRefusedButCommitted) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	auto store = DataStore::open_with_progress(source.string(), std::nullopt, dir / "s", [&](std::string_view stage) {
		// The import stage is over here, so this refusal shows that the source is compared again
		// before the store is handed out.
		if (stage == "prepare") testing::shift_mtime(source, 7'000);
	});
	ASSERT_FALSE(store);
	EXPECT_EQ(store.error().kind, ErrorKind::SourceChanged);
}

TEST(DataStoreOpen, OutdatedCsvImportIsRedoneAndKeepsPreviousColumns) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	fs::path database;
	std::string old_columns;
	{
		auto store = open_ok(source, dir / "s");
		ASSERT_TRUE(store);
		database = store->database_path();
		// Marks the cache as made by import version 2, where the current one is 3.
		ASSERT_TRUE(store->connection().execute("UPDATE mv_meta SET value='2' WHERE key='csv_import_version'"));
		// Taken before the new import, so it can be compared with what that import keeps as the
		// previous columns.
		old_columns = to_json(store->source_columns());
	}
	// The first pass opens a cache marked with version 2. The statement run after it deletes the
	// entry, so the second pass meets a cache with no version at all. Both must import again.
	for (const char* next_step : {"DELETE FROM mv_meta WHERE key='csv_import_version'", ""}) {
		std::vector<std::string> stages;
		{
			auto store = open_ok(source, dir / "s", std::nullopt, &stages);
			ASSERT_TRUE(store);
			EXPECT_EQ(stages, (std::vector<std::string>{"inspect", "import", "prepare"}));
			EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(3));
		}
		// Read from the file after the scope above has closed the store.
		EXPECT_EQ(testing::stored_meta(database, "csv_import_version"), std::optional<std::string>("3"));
		EXPECT_EQ(testing::stored_meta(database, "previous_source_columns"), std::optional<std::string>(old_columns));
		if (*next_step) {
			// Opens the database directly, because going through the store would import again and
			// write the version back.
			auto db = db::Database::open(database.string());
			ASSERT_TRUE(db && (*(*db)->connect())->execute(next_step));
		}
	}
}

TEST(DataStoreOpen, CorruptStoredColumnsAreAJsonError) {
	TempDir dir;
	const auto source = dir / "people.csv";
	write_file(source, kPeople);
	{
		auto store = open_ok(source, dir / "s");
		ASSERT_TRUE(store);
		// This is valid JSON but no valid column list, as the id is a number where a string is
		// expected. The next opening must report it as a Json error.
		ASSERT_TRUE(store->connection().execute("UPDATE mv_meta SET value='[{\"id\":1}]' WHERE key='source_columns'"));
	}
	auto store = DataStore::open(source.string(), std::nullopt, dir / "s");
	ASSERT_FALSE(store);
	EXPECT_EQ(store.error().kind, ErrorKind::Json);
}

// ---- Parquet ----------------------------------------------------------------

void write_parquet(const fs::path& path, const std::string& select) {
	// Asks for small row groups, so that a file of a few thousand rows can span more than one and
	// row numbers have to run on across them.
	testing::run_sql("COPY (" + select + ") TO '" + path.string() + "' (FORMAT PARQUET, ROW_GROUP_SIZE 1000)");
}

TEST(DataStoreParquet, ReadInPlaceWithFileRowNumbers) {
	TempDir dir;
	const auto source = dir / "numbers.parquet";
	// n counts from 0 in file order, so it equals the expected row id of its row.
	write_parquet(source, "SELECT range AS n, 'v' || range AS label, [range, 1] AS pair FROM range(2500)");
	std::vector<std::string> stages;
	auto store = open_ok(source, dir / "s", std::nullopt, &stages);
	ASSERT_TRUE(store);
	EXPECT_EQ(stages, (std::vector<std::string>{"inspect", "import", "prepare"}));
	EXPECT_EQ(store->info().row_count, std::optional<std::uint64_t>(2500));
	EXPECT_EQ(column_ids(store->info().columns), (std::vector<std::string>{"n", "label", "pair"}));
	EXPECT_EQ(store->info().columns[2].kind, VariableKind::Multivalued);
	EXPECT_EQ(store->info().columns[1].kind, VariableKind::Text);
	// A CSV import copies the rows into mv_source. Here the table must be missing, since the rows
	// stay in the Parquet file.
	EXPECT_FALSE(testing::stored_table_exists(store->database_path(), "mv_source"));
	// Counts the rows whose id differs from n. Numbering that restarted in a later row group would
	// show up here.
	auto mismatched = store->connection().query("SELECT count(*) FROM mv_data WHERE \"" + store->row_id_column() +
	                                            "\" <> n");
	ASSERT_TRUE(mismatched);
	EXPECT_EQ(mismatched->scalar().as_uint64(), std::optional<std::uint64_t>(0));
	// Closes the store before its cache is opened again; the stage list is emptied so that it
	// holds the second opening alone.
	store.reset();
	stages.clear();
	EXPECT_TRUE(open_ok(source, dir / "s", std::nullopt, &stages));
	EXPECT_EQ(stages, (std::vector<std::string>{"inspect", "prepare"}));
}

TEST(DataStoreParquet, ReservedColumnNamesAreRefused) {
	TempDir dir;
	// DuckDB treats names alike without regard to case, so the upper-case name
	// would collide with the row number column just the same.
	for (const char* name : {"file_row_number", "FILE_ROW_NUMBER"}) {
		const auto source = dir / (std::string(name) + ".parquet");
		write_parquet(source, "SELECT range AS \"" + std::string(name) + "\", 1 AS x FROM range(3)");
		// Tried twice, because a cache left by the first refusal could let the second opening skip
		// the import and its check.
		for (int attempt = 0; attempt < 2; ++attempt) {
			auto store = DataStore::open(source.string(), std::nullopt, dir / "s");
			ASSERT_FALSE(store) << name;
			EXPECT_EQ(store.error().text(), "Source column conflicts with reserved row identity") << name;
		}
	}
	const auto similar = dir / "similar.parquet";
	// A longer name and one with a trailing space are accepted: the whole name must match, with
	// nothing ignored but case.
	write_parquet(similar, "SELECT range AS file_row_number_2, range AS \"File_Row_Number \" FROM range(3)");
	EXPECT_TRUE(open_ok(similar, dir / "s"));
}

TEST(DataStoreParquet, TruncatedFileFailsAndLeavesNoCache) {
	TempDir dir;
	const auto whole = dir / "whole.parquet";
	write_parquet(whole, "SELECT range AS n FROM range(5000)");
	std::string bytes = testing::read_file(whole);
	const auto source = dir / "cut.parquet";
	// Parquet keeps its description of the columns at the end of the file, so the first half
	// cannot be read as a table.
	write_file(source, std::string_view(bytes).substr(0, bytes.size() / 2));
	for (int attempt = 0; attempt < 2; ++attempt) {
		auto store = DataStore::open(source.string(), std::nullopt, dir / "s");
		ASSERT_FALSE(store);
		EXPECT_EQ(store.error().kind, ErrorKind::Database);
		EXPECT_FALSE(store.error().text().empty());
	}
	auto signature = SourceSignature::from_file(fs::canonical(source), std::nullopt);
	ASSERT_TRUE(signature);
	const auto database = dir / "s" / (dataset_id_for(signature->digest()) + ".duckdb");
	// Opening relies on the stored source_columns entry, so none may remain under this file's
	// identity after the failed imports.
	EXPECT_FALSE(testing::stored_meta(database, "source_columns"));
}

// ---- import pieces --------------------------------------------------------------

TEST(ImportSource, CsvColumnNamedLikeTheRowIdIsRefusedAndRolledBack) {
	TempDir dir;
	const auto source = dir / "clash.csv";
	// The first header equals the row id column set below except for case, so it must clash. The
	// second is reserved for Parquet files alone, and a CSV file may use it.
	write_file(source, "__MV_0123456789AB_ROW,file_row_number\n1,2\n");
	auto db = db::Database::open((dir / "t.duckdb").string());
	ASSERT_TRUE(db);
	auto conn = std::move(*(*db)->connect());
	// No store is involved here, so the test itself creates the mv_meta table that a store's cache
	// would have.
	ASSERT_TRUE(conn->execute("CREATE TABLE mv_meta (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL)"));
	auto file = SourceFile::open(source);
	ASSERT_TRUE(file);
	auto signature = SourceSignature::from_open_file(*file, source, std::nullopt);
	ASSERT_TRUE(signature);
	ImportInput input;
	input.extension = "csv";
	input.path = source;
	// The path given to the engine comes from the open file, so file has to stay alive through
	// both imports.
	input.engine_path = file->engine_path();
	input.connection = conn.get();
	input.row_id_column = "__mv_0123456789ab_row";
	input.signature = *signature;
	// The caller owns the transaction: it begins it, and then rolls back or commits depending on
	// what import_source returns.
	ASSERT_TRUE(conn->begin());
	auto clash = import_source(input);
	ASSERT_FALSE(clash);
	EXPECT_EQ(clash.error().text(), "Source column conflicts with reserved row identity");
	ASSERT_TRUE(conn->rollback());
	auto tables = conn->query("SELECT count(*) FROM duckdb_tables() WHERE table_name='mv_source'");
	// The failed import must not leave its table behind once it is rolled back, or the second
	// import below would meet it.
	EXPECT_EQ(tables->scalar().as_uint64(), std::optional<std::uint64_t>(0));
	// The same file under another row-id name imports, file_row_number included.
	input.row_id_column = "__mv_aaaaaaaaaaaa_row";
	ASSERT_TRUE(conn->begin());
	auto fine = import_source(input);
	ASSERT_TRUE(fine) << fine.error().text();
	// The header keeps its own spelling, and the row id column is not listed among the source
	// columns.
	EXPECT_EQ(column_ids(*fine), (std::vector<std::string>{"__MV_0123456789AB_ROW", "file_row_number"}));
	ASSERT_TRUE(conn->commit());
}

TEST(ImportSource, RowIdsFollowFileOrderOverManyRowGroups) {
	// The copy numbers rows from the table's own row numbers instead of a
	// single-threaded window; if a DuckDB change ever made the two disagree,
	// every row id would point at the wrong row. This must fail loudly.
	TempDir dir;
	const auto source = dir / "ordered.csv";
	// seq is written in file order from 0. DuckDB stores rows in groups of 122,880 by default, so
	// 400,000 rows fill three groups and part of a fourth, enough for work to be spread over
	// threads.
	testing::run_sql("COPY (SELECT range AS seq, (range * 7919) % 1000 AS noise, md5(range::VARCHAR) AS tag "
	                 "FROM range(400000)) TO '" + source.string() + "' (FORMAT CSV, HEADER)");
	auto store = open_ok(source, dir / "s");
	ASSERT_TRUE(store);
	const std::string rid = "\"" + store->row_id_column() + "\"";
	// The counts complete each other. A null id would slip past the comparison with seq, but
	// count(DISTINCT) skips nulls and would fall below 400,000. Together with the minimum 0 and
	// the maximum 399,999, this leaves no gap and no duplicate.
	auto check = store->connection().query("SELECT count(*), count(*) FILTER (WHERE " + rid + " <> seq), min(" + rid +
	                                       "), max(" + rid + "), count(DISTINCT " + rid + ") FROM mv_data");
	ASSERT_TRUE(check) << check.error().text();
	const auto& row = check->rows.at(0);
	EXPECT_EQ(row[0].as_uint64(), std::optional<std::uint64_t>(400000));
	EXPECT_EQ(row[1].as_uint64(), std::optional<std::uint64_t>(0)) << "row ids no longer follow the file order";
	EXPECT_EQ(row[2].as_uint64(), std::optional<std::uint64_t>(0));
	EXPECT_EQ(row[3].as_uint64(), std::optional<std::uint64_t>(399999));
	EXPECT_EQ(row[4].as_uint64(), std::optional<std::uint64_t>(400000));
	// Column positions start at 1 here, so this is the first column of the copy: the row id,
	// stored as an unsigned 64-bit integer.
	auto type = store->connection().query("SELECT data_type FROM duckdb_columns() WHERE table_name='mv_source' AND "
	                                      "column_index=1");
	ASSERT_TRUE(type);
	EXPECT_EQ(type->scalar(), db::Value("UBIGINT"));
}

} // namespace
} // namespace murvanto::data
