// The narrow relations reads take instead of mv_data must hold exactly what
// mv_data holds for their columns: the same rows, names, types and values,
// over generated files with every kind of column and type changes applied.
#include <gtest/gtest.h>

#include <random>

#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using plots::quote_identifier;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// Compares the relation of `ids` with the same columns read from mv_data.
void expect_same_as_data(const DataStore& store, const std::vector<std::string>& ids, const std::string& label) {
	const std::string relation = store.column_sources().relation_of(store.row_id_column(), ids);
	ASSERT_NE(relation, "mv_data") << label;
	const std::string rid = quote_identifier(store.row_id_column());
	std::string listed = rid, shown = "CAST(" + rid + " AS VARCHAR)";
	std::vector<std::string> once;
	for (const auto& id : ids) {
		if (std::find(once.begin(), once.end(), id) != once.end()) continue;
		once.push_back(id);
		const std::string q = quote_identifier(id);
		listed += "," + q;
		shown += ",typeof(" + q + "),CAST(" + q + " AS VARCHAR)";
	}
	const std::string order = " ORDER BY " + rid;
	EXPECT_EQ(testing::rows_as_text(store, "SELECT " + shown + " FROM " + relation + order),
	          testing::rows_as_text(store, "SELECT " + shown + " FROM (SELECT " + listed + " FROM mv_data)" + order))
	    << label;
	EXPECT_EQ(testing::rows_as_text(store, "SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM " + relation + ")"),
	          testing::rows_as_text(store, "SELECT column_name, column_type FROM (DESCRIBE SELECT " + listed + " FROM mv_data)"))
	    << label;
}

// A generated value of a column of `kind` (0 integer, 1 real, 2 text, 3 date,
// 4 boolean, 5 list, 6 mixed numbers and words, 7 wide integers).
std::string value_of(int kind, std::mt19937& random) {
	const int n = static_cast<int>(random() % 1000);
	if (random() % 9 == 0) return "";
	switch (kind) {
	case 0: return std::to_string(n - 500);
	case 1: return std::to_string(n) + "." + std::to_string(n % 97);
	case 2: return "w" + std::to_string(n % 13) + (n % 2 ? " x" : "");
	case 3: return "2024-0" + std::to_string(n % 9 + 1) + "-1" + std::to_string(n % 9);
	case 4: return n % 2 ? "true" : "false";
	case 5: return "\"[a" + std::to_string(n % 4) + ", b]\"";
	case 6: return n % 3 ? std::to_string(n) : " " + std::to_string(n) + " ";
	default: return "9007199254740" + std::to_string(n % 10) + std::to_string(n);
	}
}

TEST(ColumnSources, NarrowRelationsHoldWhatMvDataHolds) {
	const VariableKind targets[] = {VariableKind::Numeric, VariableKind::Date,        VariableKind::Boolean,
	                                VariableKind::Text,    VariableKind::Categorical, VariableKind::Multivalued};
	for (unsigned seed = 1; seed <= 8; ++seed) {
		std::mt19937 random(seed);
		TempDir dir;
		const int columns = 3 + static_cast<int>(random() % 6);
		std::vector<int> kinds;
		std::string text;
		for (int c = 0; c < columns; ++c) {
			kinds.push_back(static_cast<int>(random() % 8));
			text += (c ? "," : "") + std::string("col ") + std::to_string(c);
		}
		text += "\n";
		for (int r = 0; r < 40; ++r) {
			for (int c = 0; c < columns; ++c) text += (c ? "," : "") + value_of(kinds[static_cast<std::size_t>(c)], random);
			text += "\n";
		}
		const fs::path source = dir / "data.csv";
		write_file(source, text);
		auto store = open_ok(source, dir / "storage");
		ASSERT_TRUE(store);
		const std::string label = "seed " + std::to_string(seed);
		std::vector<std::string> ids;
		for (const auto& column : store->info().columns) ids.push_back(column.id);
		expect_same_as_data(*store, ids, label + ", as opened");

		// Some columns given other types; a refused conversion leaves the column as it was.
		for (int c = 0; c < columns; ++c) {
			if (random() % 2) continue;
			const VariableKind target = targets[random() % std::size(targets)];
			(void)store->cast_column(ids[static_cast<std::size_t>(c)], target, store->info().revision);
		}
		expect_same_as_data(*store, ids, label + ", types changed");
		std::vector<std::string> some = {ids[random() % ids.size()], ids[random() % ids.size()], ids.front()};
		expect_same_as_data(*store, some, label + ", some columns");
	}
}

TEST(ColumnSources, ParquetColumnsAndWhatOnlyMvDataHolds) {
	TempDir dir;
	const fs::path source = dir / "data.parquet";
	testing::run_sql("COPY (SELECT range AS n, 'v' || (range % 7) AS label, range / 3 AS third FROM range(50)) TO " +
	                 plots::quote_literal(source.string()) + " (FORMAT PARQUET)");
	auto store = open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	expect_same_as_data(*store, {"n", "label", "third"}, "parquet");
	ASSERT_TRUE(store->cast_column("label", VariableKind::Multivalued, store->info().revision));
	expect_same_as_data(*store, {"label", "third"}, "parquet, types changed");

	// A result column is joined in by the chain: reads that need one read mv_data.
	Column score;
	score.id = "score";
	score.name = "Score";
	score.kind = VariableKind::Numeric;
	ASSERT_TRUE(store->ensure_result_column(score));
	EXPECT_EQ(store->column_sources().relation_of(store->row_id_column(), {"n", "score"}), "mv_data");
	expect_same_as_data(*store, {"n"}, "parquet, beside a result column");
}

} // namespace
} // namespace murvanto::data
