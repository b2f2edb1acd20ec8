/*
 * Checks the import of SPSS system files from end to end. PSPP writes ordinary files from syntax,
 * ReadStat's writer makes one that PSPP would not, and each is opened as a store whose rows and
 * column metadata are compared with what was put in. The last test skips files and feeds
 * dictionary entries straight to metadata_columns. Most expectations depend on kSurvey, so its
 * data, labels and missing values must change together with them.
 */
#include <gtest/gtest.h>

#include <readstat.h>

#include <fcntl.h>
#include <unistd.h>

#include "data/sources/spss.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::run_pspp;
using testing::TempDir;

using C = std::optional<std::string>;

// Appends the SAVE command to the syntax and runs it in PSPP. save_options goes before the closing
// period, so it needs a leading space. A failed run is reported with PSPP's log, but the path is
// still returned and the caller carries on to the opening.
fs::path pspp_file(const TempDir& dir, const std::string& name, const std::string& syntax, const std::string& save_options = "") {
	const fs::path path = dir / name;
	std::string log;
	EXPECT_TRUE(run_pspp(syntax + "\nSAVE OUTFILE='" + path.string() + "'" + save_options + ".\n", &log)) << log;
	return path;
}

// Reads the imported table as text, one optional per cell, with NULL as nullopt. Ordering by the
// row id column matters, since the tests address rows by position and SQL promises no order
// without it. After a failed query it returns no rows, so callers check the size before indexing.
std::vector<std::vector<C>> all_rows(DataStore& store) {
	std::string sql = "SELECT ";
	const auto& columns = store.info().columns;
	for (size_t i = 0; i < columns.size(); ++i) {
		sql += std::string(i ? "," : "") + "CAST(" + plots::quote_identifier(columns[i].id) + " AS VARCHAR)";
	}
	sql += " FROM mv_data ORDER BY " + plots::quote_identifier(store.row_id_column());
	auto result = store.connection().query(sql);
	EXPECT_TRUE(result) << result.error().text();
	std::vector<std::vector<C>> out;
	if (!result) return out;
	for (const auto& row : result->rows) {
		std::vector<C> cells;
		for (const auto& v : row) cells.push_back(v.as_text());
		out.push_back(std::move(cells));
	}
	return out;
}

// The pointer refers into the given vector and lasts only as long as that does; nullptr means
// there is no such id, so callers assert before reading further.
const Column* find(const std::vector<Column>& columns, const std::string& id) {
	for (const auto& column : columns) {
		if (column.id == id) return &column;
	}
	return nullptr;
}

// Row 2 holds a score of 98, inside its declared missing range, and a note longer than 255 bytes;
// row 3 leaves most cells blank but has the declared missing city none. The label of city is only
// spaces, to see that it counts as no label.
const std::string kSurvey = R"(
DATA LIST LIST /id (F4) sex (F1) score (F8.2) city (A12) born (DATE11) seen (DATETIME28.6) took (TIME8) level (F2) note (A300).
BEGIN DATA
1 1 3.5 "Oslo" 02-JAN-2024 "02-JAN-2024 03:04:05" 01:02:03 1 "short"
2 2 98 "Zürich" 29-FEB-2000 "31-DEC-1999 23:59:59.5" 00:00:01 2 "a long string past two hundred and fifty-five bytes: xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxEND"
3 . . "none" . . . . ""
END DATA.
VARIABLE LABELS score 'Score in points' city '   ' born 'Birth date'.
VALUE LABELS sex 1 'male' 2 'female' /city 'Oslo' 'capital'.
MISSING VALUES score (97 THRU 99) /city ('none', 'n/a') /level (9).
VARIABLE LEVEL id score (SCALE) /level (ORDINAL) /took (SCALE).
)";

TEST(SpssImport, VariablesValuesAndMetadata) {
	TempDir dir;
	// The same survey is saved plain and with ZCOMPRESSED, and both must give identical results.
	// Each has its own storage folder.
	for (const std::string& name : {std::string("survey.sav"), std::string("survey-z.sav")}) {
		SCOPED_TRACE(name);
		const auto path = pspp_file(dir, name, kSurvey, name.ends_with("-z.sav") ? " /ZCOMPRESSED" : "");
		auto store = open_ok(path, dir / ("s-" + name));
		ASSERT_TRUE(store);
		const auto& columns = store->info().columns;
		std::vector<std::string> typed;
		for (const auto& c : columns) typed.push_back(c.id + ":" + c.data_type + ":" + std::string(to_string(c.kind)));
		// sex and level are numbers in the file but arrive as categorical text, as labelled or
		// ordinal codes, whereas id and score, declared SCALE, stay DOUBLE.
		EXPECT_EQ(typed, (std::vector<std::string>{"id:DOUBLE:numeric", "sex:VARCHAR:categorical", "score:DOUBLE:numeric",
		                                           "city:VARCHAR:categorical", "born:DATE:date", "seen:TIMESTAMP:date",
		                                           "took:BIGINT:numeric", "level:VARCHAR:categorical", "note:VARCHAR:categorical"}));
		const auto rows = all_rows(*store);
		ASSERT_EQ(rows.size(), 3u);
		// value_or lets a missing note fail the checks below instead of throwing. The END marker
		// shows that the tail arrived, not merely more than 255 bytes.
		const std::string long_note = rows[1][8].value_or("");
		EXPECT_GT(long_note.size(), 255u);
		EXPECT_TRUE(long_note.ends_with("END"));
		// The duration is in microseconds: 01:02:03 is 3600 + 120 + 3 = 3723 seconds, hence
		// 3723000000. The code for sex is 1 while id is 1.0, since codes become text without a
		// decimal part.
		EXPECT_EQ(rows[0], (std::vector<C>{"1.0", "1", "3.5", "Oslo", "2024-01-02", "2024-01-02 03:04:05", "3723000000", "1", "short"}));
		// User-missing values stay values; their declaration travels as metadata.
		EXPECT_EQ(rows[1][2], C("98.0"));
		EXPECT_EQ(rows[1][3], C("Zürich"));
		EXPECT_EQ(rows[1][4], C("2000-02-29"));
		EXPECT_EQ(rows[1][5], C("1999-12-31 23:59:59.5"));
		// Blank numbers and dates become NULL, but a blank string stays an empty string, and none
		// is kept although it is declared missing.
		EXPECT_EQ(rows[2], (std::vector<C>{"3.0", std::nullopt, std::nullopt, "none", std::nullopt, std::nullopt,
		                                   std::nullopt, std::nullopt, ""}));

		const Column* score = find(columns, "score");
		ASSERT_TRUE(score && score->spss);
		EXPECT_EQ(score->name, "score \u00B7 Score in points");
		EXPECT_EQ(score->spss->label, C("Score in points"));
		// A range of missing values is one entry with two dots between its ends, not a list of the
		// numbers in it.
		EXPECT_EQ(score->spss->missing_values, std::vector<std::string>{"97..99"});
		EXPECT_FALSE(score->spss->categorical);
		const Column* sex = find(columns, "sex");
		ASSERT_TRUE(sex && sex->spss);
		EXPECT_EQ(sex->name, "sex");
		EXPECT_EQ(sex->spss->value_labels, (std::map<std::string, std::string>{{"1", "male"}, {"2", "female"}}));
		EXPECT_TRUE(sex->spss->categorical);
		const Column* city = find(columns, "city");
		ASSERT_TRUE(city && city->spss);
		EXPECT_EQ(city->name, "city");
		EXPECT_EQ(city->spss->label, std::nullopt);
		EXPECT_EQ(city->spss->missing_values, (std::vector<std::string>{"none", "n/a"}));
		EXPECT_EQ(city->spss->value_labels, (std::map<std::string, std::string>{{"Oslo", "capital"}}));
		const Column* level = find(columns, "level");
		ASSERT_TRUE(level && level->spss);
		EXPECT_EQ(level->spss->missing_values, std::vector<std::string>{"9"});
		EXPECT_TRUE(level->spss->categorical);
		EXPECT_EQ(find(columns, "born")->name, "born \u00B7 Birth date");
		// The staging table is gone; the metadata row stays with the cache.
		auto staged = store->connection().query("SELECT count(*) FROM information_schema.tables WHERE table_name='mv_sav'");
		ASSERT_TRUE(staged);
		EXPECT_EQ(staged->scalar().as_int64(), std::optional<std::int64_t>(0));
	}
}

// In ISO-8859-1 the letter ü is the single byte FC, in UTF-8 it is C3 BC, so bytes passed through
// unconverted would not match. Both a cell and a variable label are checked, as both carry text in
// the file's encoding.
TEST(SpssImport, TextInTheFilesDeclaredEncodingArrivesAsUtf8) {
	TempDir dir;
	const auto path = dir / "latin1.sav";
	std::string log;
	ASSERT_TRUE(run_pspp("SET LOCALE='ISO-8859-1'.\nDATA LIST LIST /name (A10).\nBEGIN DATA\n\"Zürich\"\nEND DATA.\n"
	                     "VARIABLE LABELS name 'Straße'.\nSAVE OUTFILE='" + path.string() + "'.\n",
	                     &log))
	    << log;
	auto store = open_ok(path, dir / "s");
	ASSERT_TRUE(store);
	const auto rows = all_rows(*store);
	ASSERT_EQ(rows.size(), 1u);
	EXPECT_EQ(rows[0][0], C("Zürich"));
	EXPECT_EQ(store->info().columns[0].name, "name \u00B7 Straße");
}

// Files PSPP would never write (names equal but for case, no variables),
// written with ReadStat's own writer.
ssize_t write_bytes(const void* bytes, size_t len, void* ctx) {
	// ReadStat hands back the context given to readstat_begin_writing_sav, here a pointer to the
	// file descriptor, and takes the returned count as the number of bytes written.
	return ::write(*static_cast<int*>(ctx), bytes, len);
}

fs::path readstat_file(const TempDir& dir, const std::string& name, const std::vector<std::string>& variables) {
	const fs::path path = dir / name;
	int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
	readstat_writer_t* writer = readstat_writer_init();
	readstat_set_data_writer(writer, &write_bytes);
	std::vector<readstat_variable_t*> added;
	// The variables belong to the writer, so these pointers are good only until
	// readstat_writer_free.
	for (const auto& v : variables) added.push_back(readstat_add_variable(writer, v.c_str(), READSTAT_TYPE_DOUBLE, 0));
	// The 1 declares the number of rows and must agree with the single row written below. fd is
	// passed by address and has to stay open until readstat_end_writing has finished.
	readstat_begin_writing_sav(writer, &fd, 1);
	readstat_begin_row(writer);
	for (auto* v : added) readstat_insert_double_value(writer, v, 1.0);
	readstat_end_row(writer);
	readstat_end_writing(writer);
	readstat_writer_free(writer);
	::close(fd);
	return path;
}

TEST(SpssImport, Refusals) {
	TempDir dir;
	const auto twice = readstat_file(dir, "twice.sav", {"AGE", "age"});
	// Begins with the real signature of a system file, so it is refused for what follows and not
	// for its first four bytes.
	testing::write_file(dir / "junk.sav", "$FL2 this is not a system file");
	struct Case {
		fs::path path;
		ErrorKind kind;
		std::string text;
	};
	const Case cases[] = {
	    {twice, ErrorKind::Message, "Duplicate SPSS variable: age"},
	    {dir / "absent.sav", ErrorKind::Io, "No such file or directory (os error 2)"},
	};
	for (const auto& c : cases) {
		auto store = DataStore::open(c.path.string(), std::nullopt, dir / "s");
		ASSERT_FALSE(store) << c.path;
		EXPECT_EQ(store.error().kind, c.kind) << c.path;
		EXPECT_EQ(store.error().text(), c.text) << c.path;
	}
	auto junk = DataStore::open((dir / "junk.sav").string(), std::nullopt, dir / "s");
	ASSERT_FALSE(junk);
	EXPECT_EQ(junk.error().kind, ErrorKind::Spss);
	// A match at position 0 makes this a prefix test; the wording after the prefix is left open.
	EXPECT_EQ(junk.error().text().rfind("SPSS: ", 0), 0u) << junk.error().text();
}

TEST(SpssMetadata, ColumnsFromTheDictionary) {
	sav::Variable blank{.name = "b", .type = sav::FieldType::Float64, .label = "  "};
	sav::Variable coded{.name = "c", .type = sav::FieldType::Float64, .label = "Age in years"};
	// The value 1 is labelled twice and the later label wins, so the map ends with uno. Keys are
	// the numbers as text, 1 without decimals and 1.5 with them.
	coded.value_labels = {{sav::SpssValue{false, 1, ""}, "one"}, {sav::SpssValue{false, 1.5, ""}, "x"},
	                      {sav::SpssValue{false, 1, ""}, "uno"}};
	// A pair with both ends is a range and gives 97..99; without a second end it is a single value
	// and gives -1.
	coded.missing_values = {{sav::SpssValue{false, 97, ""}, sav::SpssValue{false, 99, ""}}, {sav::SpssValue{false, -1, ""}, std::nullopt}};
	sav::Variable nominal{.name = "n", .type = sav::FieldType::Text, .measure = sav::Measure::Nominal};
	const auto map = sav::metadata_columns({blank, coded, nominal});
	ASSERT_EQ(map.size(), 3u);
	// A label of spaces becomes none, and with neither value labels nor a measure the column is
	// not categorical. The coded one is categorical through its labels, the nominal one through
	// its measure alone.
	EXPECT_EQ(map.at("b"), (SpssColumn{std::nullopt, {}, {}, false}));
	EXPECT_EQ(map.at("c"), (SpssColumn{"Age in years", {{"1", "uno"}, {"1.5", "x"}}, {"97..99", "-1"}, true}));
	EXPECT_TRUE(map.at("n").categorical);
}

} // namespace
} // namespace murvanto::data
