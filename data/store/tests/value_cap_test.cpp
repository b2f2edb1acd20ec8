// The bound on one value: a page, a row's values and a formula preview never
// copy out a cell longer than db::kMaxValueBytes, and a formula that grows a
// text at every step stops at the first step past db::kMaxFormulaTextBytes,
// with one sentence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/db/database.hpp"
#include "data/store/derived.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

constexpr const char* kPageRefusal =
    "The column \"body\" holds a value of more than 256000 bytes, the most one cell may carry; hide the column to "
    "read the others";
constexpr const char* kFormatRefusal =
    "Los anchos y las precisiones de format deben ser números de hasta 64.000 escritos en el patrón.";
constexpr const char* kGrowthRefusal =
    "La columna calculada g produce un texto de más de 64.000 bytes, el máximo de un valor.";

std::string repeated(std::string_view piece, std::size_t times) {
	std::string out;
	for (std::size_t i = 0; i < times; ++i) out += piece;
	return out;
}

// `levels` calls of `function` around `inner`, each with `rest` after it.
std::string nested(const std::string& function, int levels, std::string inner, const std::string& rest) {
	for (int i = 0; i < levels; ++i) inner = function + "(" + inner + ", " + rest + ")";
	return inner;
}

DerivedDefinition formula(std::string expression) { return DerivedDefinition{"g", "g", std::move(expression)}; }

class ValueCap : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "notes.csv";
		// Row 0: exactly the bound in two-byte characters; row 1: one byte
		// past it; row 2: exactly the bound; row 3: no item.
		write_file(source_, "item,body\npen," + repeated("é", 128000) + "\ncup," + repeated("y", 256001) + "\nhat," +
		                        repeated("z", 256000) + "\n,b\n");
		store_ = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(store_);
	}
	PageRequest page(std::vector<std::string> columns, std::vector<SortRule> sorting = {}) const {
		return PageRequest{store_->info().id, std::move(columns), {}, std::move(sorting), 0, 10};
	}
	std::string row(int n) const { return store_->info().id + ":" + std::to_string(n); }

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(ValueCap, PagesAndRowReadsRefuseACellPastTheBound) {
	for (const auto& sorting : {std::vector<SortRule>{}, std::vector<SortRule>{{"item", true}}}) {
		auto refused = store_->query_page(page({"item", "body"}, sorting));
		ASSERT_FALSE(refused);
		EXPECT_EQ(refused.error().kind, ErrorKind::Message);
		EXPECT_EQ(refused.error().message, kPageRefusal);
		auto without = store_->query_page(page({"item"}, sorting));
		ASSERT_TRUE(without) << without.error().text();
		EXPECT_EQ(without->rows.size(), 4u);
	}
	auto long_row = store_->row_values(row(1), {"body"});
	ASSERT_FALSE(long_row);
	EXPECT_EQ(long_row.error().message, kPageRefusal);
	// At the bound, in bytes, the cell comes whole.
	for (int n : {0, 2}) {
		auto values = store_->row_values(row(n), {"item", "body"});
		ASSERT_TRUE(values) << values.error().text();
		EXPECT_EQ(values->at("body").get<std::string>().size(), db::kMaxValueBytes);
	}
	EXPECT_EQ(store_->row_values(row(0), {"body"})->at("body"), Json(repeated("é", 128000)));
}

TEST_F(ValueCap, RunawayFormulasAreRefusedWithOneSentence) {
	struct Case {
		std::string expression;
		const char* refusal;
	};
	const Case cases[] = {
	    // A text four times longer at each of twenty steps.
	    {nested("replace", 20, "item || 'a'", "'a', 'aaaa'"), kGrowthRefusal},
	    // A text that doubles at each of twenty-four steps.
	    {nested("regexp_replace", 24, "item", "'(.+)', '\\1\\1'"), kGrowthRefusal},
	    // A width of gigabytes, built in full before any bound could look
	    // at it, is refused from the pattern; so is one taken from an argument.
	    {"format('{:>2000000000}', item)", kFormatRefusal},
	    {"format('{:.100000f}', length(item) * 1.5)", kFormatRefusal},
	    {"format('{:>{}}', item, 2000000000)", kFormatRefusal},
	    {"format('{{}} {:>' || '2000000000}', item)", kFormatRefusal},
	    // Nineteen bytes of text for each two of the pattern, past the bound
	    // in a step that cannot grow a text without limit: the formula's
	    // value as a whole is held to the bound too.
	    {"strftime(DATE '2024-01-01', '" + repeated("%c", 3900) + "')", kGrowthRefusal},
	    // An input past the bound: the row's inputs are past it too.
	    {"lower(body)", "Las entradas de la muestra superan 64 KB por fila."},
	};
	for (const auto& c : cases) {
		auto preview = store_->preview_derived_column(formula(c.expression), std::vector<std::string>{row(1)}, {});
		ASSERT_FALSE(preview) << c.expression.substr(0, 60);
		EXPECT_EQ(preview.error().kind, ErrorKind::Message) << c.expression.substr(0, 60);
		EXPECT_EQ(preview.error().message, c.refusal) << c.expression.substr(0, 60);
	}
}

TEST_F(ValueCap, GrowingStepsKeepTheirValuesWithinTheBound) {
	struct Case {
		const char* expression;
		Json value;
	};
	const Case cases[] = {
	    {"replace(item, 'p', 'P')", "Pen"},
	    {"item || '!'", "pen!"},
	    {"concat_ws('-', item, item)", "pen-pen"},
	    {"format('{}/{}', item, upper(item))", "pen/PEN"},
	    {"format('{{{:>6}}}', item)", "{   pen}"},
	    {"format('{0:*^7}', item)", "**pen**"},
	    {"regexp_replace(item, '(.)', '\\1\\1', 'g')", "ppeenn"},
	    {"upper(item)", "PEN"},
	};
	for (const auto& c : cases) {
		auto preview = store_->preview_derived_column(formula(c.expression), std::vector<std::string>{row(0)}, {});
		ASSERT_TRUE(preview) << c.expression << ": " << preview.error().text();
		EXPECT_EQ(preview->rows.at(0).value, c.value) << c.expression;
	}
	// A formula without a growing step runs as written, bounded as a whole.
	const std::string refusal = "'La columna calculada g produce un texto de más de 64.000 bytes, el máximo de un valor.'";
	auto plain = capped_formula_expression(store_->connection(), formula("upper(item)"));
	ASSERT_TRUE(plain);
	EXPECT_EQ(*plain, "mv_value_cap((\nupper(item)\n), " + refusal + ")");
	auto capped = capped_formula_expression(store_->connection(), formula("replace(item, 'p', 'P')"));
	ASSERT_TRUE(capped);
	EXPECT_EQ(*capped, "mv_value_cap((\nmv_value_cap(\"replace\"(item, 'p', 'P'), " + refusal + ")\n), " + refusal + ")");
}

TEST_F(ValueCap, ASavedRunawayFormulaFailsItsPagesAtOnceAndSparesTheRest) {
	// Row 3 has no item, so the preview of that row passes and the formula
	// is saved; every other row would grow to gigabytes.
	const DerivedDefinition runaway = formula(nested("regexp_replace", 24, "item", "'(.+)', '\\1\\1'"));
	auto preview = store_->preview_derived_column(runaway, std::vector<std::string>{row(3)}, {});
	ASSERT_TRUE(preview) << preview.error().text();
	auto created = store_->create_derived_column(runaway, preview->dataset_revision, preview->fingerprint);
	ASSERT_TRUE(created) << created.error().text();
	for (int opening = 0; opening < 2; ++opening) {
		if (opening == 1) {
			store_.reset();
			store_ = open_ok(source_, dir_ / "storage");
			ASSERT_TRUE(store_);
		}
		auto refused = store_->query_page(page({"item", "g"}));
		ASSERT_FALSE(refused);
		EXPECT_EQ(refused.error().message, kGrowthRefusal);
		auto rest = store_->query_page(page({"item"}));
		ASSERT_TRUE(rest) << rest.error().text();
		EXPECT_EQ(rest->rows.size(), 4u);
	}
}

} // namespace
} // namespace murvanto::data
