// Result columns: registration, kind checks, the all-or-nothing write and
// their return at the next opening.
#include <gtest/gtest.h>

#include <random>

#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// Three data rows, so valid row numbers are 0 to 2 and row 3 is the first that does not exist. The
// header's capital P matters: a result column called "price" must still clash with it.
constexpr const char* kPrices = "item,Price\npen,1.5\ncup,4\nhat,12\n";

// Sets the id before the name, because the fallback copies column.id after the id parameter has
// been moved from. data_type stays unset, since the store derives it from the kind.
Column result_column(std::string id, VariableKind kind, std::string name = "") {
	Column column;
	column.id = std::move(id);
	column.name = name.empty() ? column.id : std::move(name);
	column.kind = kind;
	return column;
}

class ResultsTest : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "prices.csv";
		write_file(source_, kPrices);
		store_ = open_ok(source_, dir_ / "storage");
		// A fatal failure in SetUp keeps the test body from running, so the tests may dereference
		// store_ without checking it again.
		ASSERT_TRUE(store_);
	}
	// Builds an update the store should accept as far as identity goes: the row is "<dataset
	// id>:<row>" and the revision is the store's current one. Tests that need a foreign dataset or
	// an old revision fill in CellUpdate by hand.
	CellUpdate update(int row, std::string column, Json value) const {
		return CellUpdate{store_->info().id + ":" + std::to_string(row), std::move(column), store_->info().revision,
		                  std::move(value)};
	}
	std::uint64_t count(const std::string& sql) const {
		auto result = store_->connection().query(sql);
		// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
		// returns a value. The 0 returned after a failed query may equal the expected count, but
		// the test has already failed by then.
		EXPECT_TRUE(result) << result.error().text();
		return result ? result->scalar().as_uint64().value_or(0) : 0;
	}
	// Reads through row_values, the store's own reader, so a comparison covers both how a value is
	// stored and how it is turned back into JSON.
	Json value_at(int row, const std::string& column) const {
		auto values = store_->row_values(store_->info().id + ":" + std::to_string(row), {column});
		EXPECT_TRUE(values) << values.error().text();
		return values ? values->at(column) : Json();
	}

	// Declared first and so destroyed last: the store is closed before the directory object goes
	// away.
	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(ResultsTest, RegistrationRules) {
	// "price" differs from the source's "Price" by case alone and is still refused, so a result
	// column cannot shadow a source column under another spelling.
	EXPECT_EQ(store_->ensure_result_column(result_column("price", VariableKind::Numeric)).error(),
	          Error::msg("Cannot replace source or calculated column"));
	EXPECT_EQ(store_->ensure_result_column(result_column(store_->row_id_column(), VariableKind::Text)).error().text(),
	          "Cannot replace source or calculated column");
	EXPECT_EQ(store_->ensure_result_column(result_column("", VariableKind::Text)).error().text(),
	          "Column ID cannot be empty");

	Column score = result_column("score", VariableKind::Numeric, "Score");
	// The caller's data_type has no effect; the checks below expect DOUBLE, which comes from the
	// Numeric kind.
	score.data_type = "ignored";
	ASSERT_TRUE(store_->ensure_result_column(score));
	// Registering an identical definition again succeeds and adds nothing, so callers can repeat
	// it freely. The count of 1 below would be 2 if the second call inserted a row.
	ASSERT_TRUE(store_->ensure_result_column(score));
	EXPECT_EQ(count("SELECT count(*) FROM mv_columns"), 1u);
	ASSERT_EQ(store_->result_columns().size(), 1u);
	EXPECT_EQ(store_->result_columns()[0].data_type, "DOUBLE");
	EXPECT_EQ(store_->info().columns.back().id, "score");
	EXPECT_EQ(store_->info().columns.back().data_type, "DOUBLE");

	// "Score" finds the registered "score" without regard to case, but the definition must match
	// exactly, so it counts as a changed definition and not as a second column. A different kind
	// or name under the same id is refused the same way.
	EXPECT_EQ(store_->ensure_result_column(result_column("Score", VariableKind::Numeric, "Score")).error().text(),
	          "Result column definition changed; use a new column ID");
	EXPECT_EQ(store_->ensure_result_column(result_column("score", VariableKind::Text, "Score")).error().text(),
	          "Result column definition changed; use a new column ID");
	EXPECT_EQ(store_->ensure_result_column(result_column("score", VariableKind::Numeric, "Other")).error().text(),
	          "Result column definition changed; use a new column ID");

	// Numeric was covered above. Categorical and Text share VARCHAR, so the database type alone
	// cannot tell these two kinds apart.
	const std::pair<VariableKind, const char*> types[] = {
	    {VariableKind::Date, "TIMESTAMP"},    {VariableKind::Boolean, "BOOLEAN"}, {VariableKind::Categorical, "VARCHAR"},
	    {VariableKind::Multivalued, "VARCHAR[]"}, {VariableKind::Text, "VARCHAR"},
	};
	for (const auto& [kind, type] : types) {
		const std::string id = "r_" + std::string(to_string(kind));
		ASSERT_TRUE(store_->ensure_result_column(result_column(id, kind)));
		// A new column is appended, so back() is the one just registered.
		EXPECT_EQ(store_->result_columns().back().data_type, type);
	}
	// The revision is the source's: registering changes no data.
	EXPECT_EQ(store_->info().revision, store_->base_revision());
}

TEST_F(ResultsTest, ValuesMustFitTheKind) {
	const std::pair<VariableKind, const char*> kinds[] = {
	    {VariableKind::Numeric, "n"}, {VariableKind::Date, "d"},        {VariableKind::Boolean, "b"},
	    {VariableKind::Categorical, "c"}, {VariableKind::Multivalued, "m"}, {VariableKind::Text, "t"},
	};
	for (const auto& [kind, id] : kinds) ASSERT_TRUE(store_->ensure_result_column(result_column(id, kind)));

	struct Case {
		const char* column;
		Json value;
		const char* error; // nullptr: accepted
	};
	// The JSON type must match the kind exactly, with no conversion: "3" is no number and 1 is no
	// category. Dates have two separate failures: a value that is not a string has the wrong kind,
	// while a string that cannot be read as a date gives "Invalid date result". One bad item
	// spoils a whole list, but an empty list is a value.
	const Case cases[] = {
	    {"n", Json(3), nullptr},
	    {"n", Json(2.5), nullptr},
	    {"n", Json(nullptr), nullptr},
	    {"n", Json("3"), "Result value does not match column kind"},
	    {"n", Json(true), "Result value does not match column kind"},
	    {"d", Json("2024-01-31"), nullptr},
	    {"d", Json("2024-01-31 10:30:00"), nullptr},
	    {"d", Json("not a date"), "Invalid date result"},
	    {"d", Json(20240131), "Result value does not match column kind"},
	    {"b", Json(false), nullptr},
	    {"b", Json("true"), "Result value does not match column kind"},
	    {"c", Json("red"), nullptr},
	    {"c", Json(1), "Result value does not match column kind"},
	    {"m", Json::array({"a", "b"}), nullptr},
	    {"m", Json::array(), nullptr},
	    {"m", Json::array({"a", 1}), "Result value does not match column kind"},
	    {"m", Json("a"), "Result value does not match column kind"},
	    {"t", Json("free text"), nullptr},
	    {"t", Json::object(), "Result value does not match column kind"},
	};
	for (const auto& c : cases) {
		// Every case goes in a list of its own, so a refusal can come from nothing but this value.
		auto applied = store_->apply_results({update(0, c.column, c.value)});
		if (!c.error) {
			EXPECT_TRUE(applied) << c.column << " " << c.value.dump() << ": " << applied.error().text();
		} else {
			ASSERT_FALSE(applied) << c.column << " " << c.value.dump();
			EXPECT_EQ(applied.error(), Error::msg(c.error)) << c.column << " " << c.value.dump();
		}
	}
	// One list may mix columns, kinds and rows; reading it back below shows that each value lands
	// in its own cell.
	ASSERT_TRUE(store_->apply_results({update(0, "n", Json(2.5)), update(1, "d", Json("2024-01-31")),
	                                   update(2, "m", Json::array({"x", "y"})), update(1, "t", Json("a\"b"))}));
	EXPECT_EQ(value_at(0, "n"), Json(2.5));
	// The column is a TIMESTAMP, so the returned text may carry a time part; the first ten
	// characters are the date that was written.
	EXPECT_EQ(value_at(1, "d").get<std::string>().substr(0, 10), "2024-01-31");
	EXPECT_EQ(value_at(2, "m"), Json::array({"x", "y"}));
	EXPECT_EQ(value_at(1, "t"), Json("a\"b"));
}

TEST_F(ResultsTest, AListIsWrittenWholeOrNotAtAll) {
	ASSERT_TRUE(store_->ensure_result_column(result_column("label", VariableKind::Categorical)));
	// Each list starts with a good update to row 0. If updates were stored as they were checked,
	// that one would remain in mv_results, and the count of 0 in the loop would fail.
	const std::vector<std::vector<CellUpdate>> refused = {
	    {update(0, "label", Json("a")), update(1, "other", Json("b"))},
	    {update(0, "label", Json("a")), update(3, "label", Json("b"))},
	    {update(0, "label", Json("a")), CellUpdate{"ds_x:1", "label", store_->info().revision, Json("b")}},
	    {update(0, "label", Json("a")), CellUpdate{store_->info().id + ":1", "label", "old", Json("b")}},
	    {update(0, "label", Json("a")), update(1, "item", Json("b"))},
	};
	// Paired with the lists above by index. The source column "item" gives the same error as the
	// unknown "other": existing in the dataset is not enough, a column must be registered as a
	// result.
	const std::vector<Error> errors = {
	    Error::msg("Result column must be registered"), Error::msg("Row does not exist"),
	    Error::msg("Invalid row identity"), Error::source_changed(), Error::msg("Result column must be registered"),
	};
	for (size_t i = 0; i < refused.size(); ++i) {
		auto applied = store_->apply_results(refused[i]);
		ASSERT_FALSE(applied) << i;
		EXPECT_EQ(applied.error(), errors[i]) << i;
		EXPECT_EQ(count("SELECT count(*) FROM mv_results"), 0u) << i;
	}

	// The same cell twice in one list is allowed and the later value wins, so this leaves one
	// stored row holding "b".
	ASSERT_TRUE(store_->apply_results({update(0, "label", Json("a")), update(0, "label", Json("b"))}));
	ASSERT_TRUE(store_->apply_results({update(2, "label", Json("c"))}));
	// Writing null replaces "c" but keeps the stored row. That makes two rows in mv_results, for
	// row 0 and row 2, where a delete would leave one.
	ASSERT_TRUE(store_->apply_results({update(2, "label", Json(nullptr))}));
	EXPECT_EQ(count("SELECT count(*) FROM mv_results"), 2u);
	EXPECT_EQ(value_at(0, "label"), Json("b"));
	EXPECT_EQ(value_at(2, "label"), Json(nullptr));

	// The update below still carries the store's own revision, so the refusal comes from checking
	// the file itself. The shift is in nanoseconds, here one second.
	testing::shift_mtime(source_, 1'000'000'000);
	EXPECT_EQ(store_->apply_results({update(1, "label", Json("z"))}).error().kind, ErrorKind::SourceChanged);
}

// A long list is written by a few statements over a staged copy, a short one
// row by row: over generated lists (every kind, nulls, texts that need
// escaping, cells written twice in one list and over earlier values, and
// lists with one refused update somewhere) both leave the same table and
// refuse with the same first failure.
TEST(ResultWrites, TheBulkWriteGivesTheRowByRowResult) {
	TempDir dir;
	const fs::path source = dir.path() / "rows.csv";
	std::string text = "name\n";
	// Rows 0 to 199 exist, which makes the ":200" used in a refusal below the first row past the
	// end.
	for (int row = 0; row < 200; ++row) text += "n" + std::to_string(row) + "\n";
	write_file(source, text);
	// Both stores read the same file from separate storage directories. They share the dataset id
	// and revision, so one update list fits both, yet neither sees the other's writes.
	auto bulk = open_ok(source, dir.path() / "bulk");
	auto by_row = open_ok(source, dir.path() / "by-row");
	ASSERT_TRUE(bulk && by_row);
	const std::vector<std::pair<std::string, VariableKind>> columns = {
	    {"num", VariableKind::Numeric}, {"flag", VariableKind::Boolean},     {"tags", VariableKind::Multivalued},
	    {"cat", VariableKind::Categorical}, {"note", VariableKind::Text}, {"day", VariableKind::Date}};
	for (const auto& [id, kind] : columns) {
		ASSERT_TRUE(bulk->ensure_result_column(result_column(id, kind)));
		ASSERT_TRUE(by_row->ensure_result_column(result_column(id, kind)));
	}
	const std::string id = bulk->info().id;
	const std::string revision = bulk->info().revision;
	// Texts that a careless conversion would change: "null" and "[1]" look like JSON but must stay
	// strings, and the empty string must not turn into null.
	const std::vector<std::string> texts = {"", "a", "it's", "say \"hi\"", "back\\slash", "línea\nnueva", "tab\there",
	                                        "ünïcödé ✓", "null", "[1]"};
	const std::vector<std::string> dates = {"2024-01-31", "2024-02-29 13:45:00", "1999-12-31T23:59:59", "2024-1-5"};
	auto value_of = [&](std::mt19937& random, VariableKind kind) -> Json {
		std::uniform_int_distribution<int> pick(0, 99);
		// pick gives 0 to 99, so about 12 of 100 values are null, whatever the kind.
		if (pick(random) < 12) return Json(nullptr);
		switch (kind) {
		case VariableKind::Numeric: {
			// Covers small integers, eighths that a double holds exactly, tiny fractions, 2^53, up
			// to which a double holds every integer, and a large negative value. Both ways of
			// writing must agree on all of them.
			const int choice = pick(random) % 5;
			if (choice == 0) return Json(pick(random) - 50);
			if (choice == 1) return Json(pick(random) / 8.0);
			if (choice == 2) return Json(1e-6 * pick(random));
			if (choice == 3) return Json(static_cast<std::int64_t>(1) << 53);
			return Json(-2.5e16);
		}
		case VariableKind::Boolean:
			return Json(pick(random) % 2 == 0);
		case VariableKind::Multivalued: {
			Json list = Json::array();
			// Zero to three items, so empty lists and repeated items both occur.
			for (int item = pick(random) % 4; item > 0; --item) list.push_back(texts[pick(random) % texts.size()]);
			return list;
		}
		case VariableKind::Date:
			return Json(dates[pick(random) % dates.size()]);
		default:
			return Json(texts[pick(random) % texts.size()]);
		}
	};
	// Refusals, each placed at a random position of an otherwise good list.
	auto refusal = [&](std::mt19937& random) -> CellUpdate {
		std::uniform_int_distribution<int> pick(0, 5);
		// In order: wrong kind, unreadable date, unregistered column, row past the end, foreign
		// dataset, old revision.
		switch (pick(random)) {
		case 0: return CellUpdate{id + ":1", "num", revision, Json("3")};
		case 1: return CellUpdate{id + ":2", "day", revision, Json("not a date")};
		case 2: return CellUpdate{id + ":3", "missing", revision, Json("x")};
		case 3: return CellUpdate{id + ":200", "note", revision, Json("x")};
		case 4: return CellUpdate{"ds_other:4", "note", revision, Json("x")};
		default: return CellUpdate{id + ":5", "note", "old", Json("x")};
		}
	};
	auto table = [](DataStore& store) {
		// Sorted by row and column, so the comparison ignores the order in which the two ways
		// insert their rows.
		auto rows = store.connection().query("SELECT rid, col, value FROM mv_results ORDER BY rid, col");
		EXPECT_TRUE(rows) << rows.error().text();
		return rows ? rows->rows : std::vector<db::Row>{};
	};
	// Fixed seeds make a failing list repeatable, and the trace names its seed. The tables are not
	// emptied between seeds, so later lists also overwrite values from earlier ones.
	for (unsigned seed = 1; seed <= 12; ++seed) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 random(seed);
		std::uniform_int_distribution<int> row_of(0, 199);
		std::uniform_int_distribution<size_t> column_of(0, columns.size() - 1);
		std::vector<CellUpdate> updates;
		// row_of gives 0 to 199, so a list has 64 to 462 updates.
		const int length = 64 + row_of(random) * 2;
		for (int idx = 0; idx < length; ++idx) {
			const auto& [column, kind] = columns[column_of(random)];
			// Only rows 0 to 59 are used. With six columns that is 360 cells, few enough for one
			// list to hit the same cell repeatedly.
			updates.push_back(CellUpdate{id + ":" + std::to_string(row_of(random) % 60), column, revision,
			                             value_of(random, kind)});
		}
		// Every third list has refusals: the first one (or an invalid date
		// before a later bad row) is the answer, and nothing is written.
		if (seed % 3 == 0) {
			// Odd seeds get two refusals and even ones get one: seeds 3 and 9 have two, 6 and 12
			// have one. With two, the ways must also agree on which comes first.
			for (int times = 1 + seed % 2; times > 0; --times) {
				// The upper bound is the size itself, so a refusal can also land at the very end.
				// It is built anew on each pass because the list has grown.
				std::uniform_int_distribution<size_t> at(0, updates.size());
				updates.insert(updates.begin() + static_cast<std::ptrdiff_t>(at(random)), refusal(random));
			}
		}
		// The way of writing is named explicitly, so the list's length does not decide it.
		auto written_in_bulk = bulk->apply_results(updates, DataStore::ResultWrite::Bulk);
		auto written_by_row = by_row->apply_results(updates, DataStore::ResultWrite::RowByRow);
		EXPECT_EQ(written_in_bulk.has_value(), written_by_row.has_value());
		if (!written_in_bulk && !written_by_row) {
			EXPECT_EQ(written_in_bulk.error(), written_by_row.error());
		}
		// Ties refusals to seeds 3, 6, 9 and 12. Without it, two stores that wrongly refused a
		// good list alike would pass.
		EXPECT_EQ(seed % 3 == 0, !written_by_row.has_value());
		EXPECT_EQ(table(*bulk), table(*by_row));
		for (const auto& [column, kind] : columns) {
			// Samples rows 0, 7, 14 and so on up to 56, comparing what readers get and not just
			// the stored text.
			for (int row = 0; row < 60; row += 7) {
				auto a = bulk->row_values(id + ":" + std::to_string(row), {column});
				auto b = by_row->row_values(id + ":" + std::to_string(row), {column});
				ASSERT_TRUE(a && b);
				EXPECT_EQ(*a, *b) << column << " row " << row;
			}
		}
	}
	// Guards against a comparison of two nearly empty tables; at most 360 cells can be filled.
	EXPECT_GT(table(*bulk).size(), 100u);
}

TEST_F(ResultsTest, WrittenValuesAreReadByPagesAndExports) {
	ASSERT_TRUE(store_->ensure_result_column(result_column("size", VariableKind::Categorical)));
	ASSERT_TRUE(store_->apply_results({update(0, "size", Json("small")), update(2, "size", Json("large"))}));
	// Filtering on a result column works like filtering on a source column: "large" was written to
	// row 2 alone.
	auto ids = store_->row_ids({CategoricalFilter{"size", {"large"}}}, 0, 10);
	ASSERT_TRUE(ids) << ids.error().text();
	EXPECT_EQ(*ids, std::vector<std::string>{store_->info().id + ":2"});

	ExportRequest request;
	request.path = (dir_ / "sizes.csv").string();
	request.columns = {"item", "size"};
	// false sorts ascending here: "large" comes before "small", and cup, which has no result,
	// comes last with an empty field.
	request.sorting = {SortRule{"size", false}};
	ASSERT_TRUE(store_->export_dataset(request));
	EXPECT_EQ(testing::read_file(dir_ / "sizes.csv"), "item,size\nhat,large\npen,small\ncup,\n");
}

TEST_F(ResultsTest, ColumnsAndValuesReturnAtTheNextOpening) {
	ASSERT_TRUE(store_->ensure_result_column(result_column("flag", VariableKind::Boolean, "Flag")));
	ASSERT_TRUE(store_->apply_results({update(1, "flag", Json(true))}));
	// Writes the project file, which is what restores the column further down once the database is
	// gone.
	ASSERT_TRUE(store_->save_enrichments(Json::array()));
	const Column registered = store_->result_columns().front();
	// Closes the first store before the same storage is opened again; registered is a copy, so it
	// outlives the store.
	store_.reset();

	auto reopened = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(reopened);
	ASSERT_EQ(reopened->result_columns(), std::vector<Column>{registered});
	EXPECT_EQ(reopened->info().columns.back(), registered);
	auto values = reopened->row_values(reopened->info().id + ":1", {"flag"});
	ASSERT_TRUE(values) << values.error().text();
	EXPECT_EQ(values->at("flag"), Json(true));
	reopened.reset();

	// A lost cache database is rebuilt from the source; the project brings the
	// column back (its values were only in the lost database).
	for (const auto& entry : fs::directory_iterator(dir_ / "storage")) {
		// The write-ahead log goes together with the database, so no written value can survive in
		// it.
		if (entry.path().extension() == ".duckdb" || entry.path().extension() == ".wal") fs::remove(entry.path());
	}
	auto rebuilt = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(rebuilt);
	ASSERT_EQ(rebuilt->result_columns(), std::vector<Column>{registered});
	// The restored column must be stored in the new database as well, not merely listed by the
	// open store.
	auto stored = rebuilt->connection().query("SELECT count(*) FROM mv_columns WHERE id='flag'");
	ASSERT_TRUE(stored);
	EXPECT_EQ(stored->scalar().as_uint64(), 1u);
	auto empty = rebuilt->row_values(rebuilt->info().id + ":1", {"flag"});
	ASSERT_TRUE(empty);
	// The column is present with a null value, so readers need no special case for a restored
	// column without results.
	EXPECT_EQ(empty->at("flag"), Json(nullptr));
}

TEST_F(ResultsTest, SaveEnrichmentsKeepsTheViewAndNeedsAnArray) {
	EXPECT_EQ(store_->save_enrichments(Json::object()).error(), Error::msg("Enrichments must be an array"));
	// The refusal comes before any write, so no project file appears.
	EXPECT_FALSE(fs::exists(store_->project_path()));

	ASSERT_TRUE(store_->save_enrichments(Json::array()));
	auto project = store_->load_project();
	// Two checks: the outer result says that loading worked, the inner optional that a project
	// exists.
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->enrichments, Json::array());

	const Json definitions = Json::array({Json{{"id", "e1"}, {"name", "One"}}});
	// A second save replaces the earlier list, and the view stays null because none was ever
	// saved.
	ASSERT_TRUE(store_->save_enrichments(definitions));
	project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->enrichments, definitions);
	EXPECT_TRUE((*project)->view.is_null());

	testing::shift_mtime(source_, 1'000'000'000);
	// Saving is also tied to the source: once the file's time has moved, even a valid array is
	// refused.
	EXPECT_EQ(store_->save_enrichments(Json::array()).error().kind, ErrorKind::SourceChanged);
}

} // namespace
} // namespace murvanto::data
