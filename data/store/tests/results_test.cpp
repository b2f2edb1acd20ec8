// Result columns: registration, kind checks, the all-or-nothing write and
// their return at the next opening.
#include <gtest/gtest.h>

#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

constexpr const char* kPrices = "item,Price\npen,1.5\ncup,4\nhat,12\n";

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
		ASSERT_TRUE(store_);
	}
	CellUpdate update(int row, std::string column, Json value) const {
		return CellUpdate{store_->info().id + ":" + std::to_string(row), std::move(column), store_->info().revision,
		                  std::move(value)};
	}
	std::uint64_t count(const std::string& sql) const {
		auto result = store_->connection().query(sql);
		EXPECT_TRUE(result) << result.error().text();
		return result ? result->scalar().as_uint64().value_or(0) : 0;
	}
	Json value_at(int row, const std::string& column) const {
		auto values = store_->row_values(store_->info().id + ":" + std::to_string(row), {column});
		EXPECT_TRUE(values) << values.error().text();
		return values ? values->at(column) : Json();
	}

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(ResultsTest, RegistrationRules) {
	EXPECT_EQ(store_->ensure_result_column(result_column("price", VariableKind::Numeric)).error(),
	          Error::msg("Cannot replace source or calculated column"));
	EXPECT_EQ(store_->ensure_result_column(result_column(store_->row_id_column(), VariableKind::Text)).error().text(),
	          "Cannot replace source or calculated column");
	EXPECT_EQ(store_->ensure_result_column(result_column("", VariableKind::Text)).error().text(),
	          "Column ID cannot be empty");

	Column score = result_column("score", VariableKind::Numeric, "Score");
	score.data_type = "ignored";
	ASSERT_TRUE(store_->ensure_result_column(score));
	ASSERT_TRUE(store_->ensure_result_column(score));
	EXPECT_EQ(count("SELECT count(*) FROM mv_columns"), 1u);
	ASSERT_EQ(store_->result_columns().size(), 1u);
	EXPECT_EQ(store_->result_columns()[0].data_type, "DOUBLE");
	EXPECT_EQ(store_->info().columns.back().id, "score");
	EXPECT_EQ(store_->info().columns.back().data_type, "DOUBLE");

	EXPECT_EQ(store_->ensure_result_column(result_column("Score", VariableKind::Numeric, "Score")).error().text(),
	          "Result column definition changed; use a new column ID");
	EXPECT_EQ(store_->ensure_result_column(result_column("score", VariableKind::Text, "Score")).error().text(),
	          "Result column definition changed; use a new column ID");
	EXPECT_EQ(store_->ensure_result_column(result_column("score", VariableKind::Numeric, "Other")).error().text(),
	          "Result column definition changed; use a new column ID");

	const std::pair<VariableKind, const char*> types[] = {
	    {VariableKind::Date, "TIMESTAMP"},    {VariableKind::Boolean, "BOOLEAN"}, {VariableKind::Categorical, "VARCHAR"},
	    {VariableKind::Multivalued, "VARCHAR[]"}, {VariableKind::Text, "VARCHAR"},
	};
	for (const auto& [kind, type] : types) {
		const std::string id = "r_" + std::string(to_string(kind));
		ASSERT_TRUE(store_->ensure_result_column(result_column(id, kind)));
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
		auto applied = store_->apply_results({update(0, c.column, c.value)});
		if (!c.error) {
			EXPECT_TRUE(applied) << c.column << " " << c.value.dump() << ": " << applied.error().text();
		} else {
			ASSERT_FALSE(applied) << c.column << " " << c.value.dump();
			EXPECT_EQ(applied.error(), Error::msg(c.error)) << c.column << " " << c.value.dump();
		}
	}
	ASSERT_TRUE(store_->apply_results({update(0, "n", Json(2.5)), update(1, "d", Json("2024-01-31")),
	                                   update(2, "m", Json::array({"x", "y"})), update(1, "t", Json("a\"b"))}));
	EXPECT_EQ(value_at(0, "n"), Json(2.5));
	EXPECT_EQ(value_at(1, "d").get<std::string>().substr(0, 10), "2024-01-31");
	EXPECT_EQ(value_at(2, "m"), Json::array({"x", "y"}));
	EXPECT_EQ(value_at(1, "t"), Json("a\"b"));
}

TEST_F(ResultsTest, AListIsWrittenWholeOrNotAtAll) {
	ASSERT_TRUE(store_->ensure_result_column(result_column("label", VariableKind::Categorical)));
	const std::vector<std::vector<CellUpdate>> refused = {
	    {update(0, "label", Json("a")), update(1, "other", Json("b"))},
	    {update(0, "label", Json("a")), update(3, "label", Json("b"))},
	    {update(0, "label", Json("a")), CellUpdate{"ds_x:1", "label", store_->info().revision, Json("b")}},
	    {update(0, "label", Json("a")), CellUpdate{store_->info().id + ":1", "label", "old", Json("b")}},
	    {update(0, "label", Json("a")), update(1, "item", Json("b"))},
	};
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

	ASSERT_TRUE(store_->apply_results({update(0, "label", Json("a")), update(0, "label", Json("b"))}));
	ASSERT_TRUE(store_->apply_results({update(2, "label", Json("c"))}));
	ASSERT_TRUE(store_->apply_results({update(2, "label", Json(nullptr))}));
	EXPECT_EQ(count("SELECT count(*) FROM mv_results"), 2u);
	EXPECT_EQ(value_at(0, "label"), Json("b"));
	EXPECT_EQ(value_at(2, "label"), Json(nullptr));

	testing::shift_mtime(source_, 1'000'000'000);
	EXPECT_EQ(store_->apply_results({update(1, "label", Json("z"))}).error().kind, ErrorKind::SourceChanged);
}

TEST_F(ResultsTest, WrittenValuesAreReadByPagesAndExports) {
	ASSERT_TRUE(store_->ensure_result_column(result_column("size", VariableKind::Categorical)));
	ASSERT_TRUE(store_->apply_results({update(0, "size", Json("small")), update(2, "size", Json("large"))}));
	auto ids = store_->row_ids({CategoricalFilter{"size", {"large"}}}, 0, 10);
	ASSERT_TRUE(ids) << ids.error().text();
	EXPECT_EQ(*ids, std::vector<std::string>{store_->info().id + ":2"});

	ExportRequest request;
	request.path = (dir_ / "sizes.csv").string();
	request.columns = {"item", "size"};
	request.sorting = {SortRule{"size", false}};
	ASSERT_TRUE(store_->export_dataset(request));
	EXPECT_EQ(testing::read_file(dir_ / "sizes.csv"), "item,size\nhat,large\npen,small\ncup,\n");
}

TEST_F(ResultsTest, ColumnsAndValuesReturnAtTheNextOpening) {
	ASSERT_TRUE(store_->ensure_result_column(result_column("flag", VariableKind::Boolean, "Flag")));
	ASSERT_TRUE(store_->apply_results({update(1, "flag", Json(true))}));
	ASSERT_TRUE(store_->save_enrichments(Json::array()));
	const Column registered = store_->result_columns().front();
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
		if (entry.path().extension() == ".duckdb" || entry.path().extension() == ".wal") fs::remove(entry.path());
	}
	auto rebuilt = open_ok(source_, dir_ / "storage");
	ASSERT_TRUE(rebuilt);
	ASSERT_EQ(rebuilt->result_columns(), std::vector<Column>{registered});
	auto stored = rebuilt->connection().query("SELECT count(*) FROM mv_columns WHERE id='flag'");
	ASSERT_TRUE(stored);
	EXPECT_EQ(stored->scalar().as_uint64(), 1u);
	auto empty = rebuilt->row_values(rebuilt->info().id + ":1", {"flag"});
	ASSERT_TRUE(empty);
	EXPECT_EQ(empty->at("flag"), Json(nullptr));
}

TEST_F(ResultsTest, SaveEnrichmentsKeepsTheViewAndNeedsAnArray) {
	EXPECT_EQ(store_->save_enrichments(Json::object()).error(), Error::msg("Enrichments must be an array"));
	EXPECT_FALSE(fs::exists(store_->project_path()));

	ASSERT_TRUE(store_->save_enrichments(Json::array()));
	auto project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->enrichments, Json::array());

	const Json definitions = Json::array({Json{{"id", "e1"}, {"name", "One"}}});
	ASSERT_TRUE(store_->save_enrichments(definitions));
	project = store_->load_project();
	ASSERT_TRUE(project && *project);
	EXPECT_EQ((*project)->enrichments, definitions);
	EXPECT_TRUE((*project)->view.is_null());

	testing::shift_mtime(source_, 1'000'000'000);
	EXPECT_EQ(store_->save_enrichments(Json::array()).error().kind, ErrorKind::SourceChanged);
}

} // namespace
} // namespace murvanto::data
