// The chart statements written for each column's type (Formulation::Typed:
// no cast where the type needs none, missing keys dropped after grouping)
// against the general ones that hold for any type: the same result, rows,
// counts, statistics and refusals, chart by chart, over columns of every
// numeric type with empty cells, non-finite values, 2^53 and its neighbours,
// a single value and no rows at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json/text.hpp"
#include "data/plots/plot_query.hpp"
#include "data/plots/tests/plot_test_util.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::plots {
namespace {

using data::testing::open_ok;
using data::testing::TempDir;
using testing::count_measure;
using testing::exact;
using testing::stat_of;

// Numeric columns of the types a Parquet file gives (its HUGEINT reads back as
// a double; UBIGINT and decimals stay), with empty
// cells, non-finite doubles and floats, integers at 2^53 and beyond it, and
// the widest unsigned values.
constexpr const char* kTypedRows =
    "SELECT i::INTEGER AS k, CASE i % 4 WHEN 0 THEN 'a' WHEN 1 THEN 'b' WHEN 2 THEN NULL ELSE 'c d' END AS c,"
    " CASE WHEN i % 7 = 3 THEN NULL ELSE (i * 37 % 101 - 50)::TINYINT END AS t,"
    " CASE WHEN i % 5 = 1 THEN NULL WHEN i % 9 = 0 THEN 9007199254740992 + i % 3 - 1 ELSE i * 1000003 END AS big,"
    " CASE WHEN i % 6 = 2 THEN NULL ELSE (i::HUGEINT * 170141183460469231731687303715884105) END AS huge,"
    " CASE WHEN i % 8 = 4 THEN NULL ELSE 18446744073709551615::UBIGINT - i END AS ubig,"
    " CASE WHEN i % 3 = 0 THEN NULL ELSE (i * 12.345)::DECIMAL(18,3) END AS dec,"
    " CASE i % 11 WHEN 1 THEN 'inf'::DOUBLE WHEN 2 THEN '-inf'::DOUBLE WHEN 3 THEN 'nan'::DOUBLE WHEN 4 THEN NULL"
    "  ELSE (i * 3.25 - 40) END AS dbl,"
    " CASE i % 13 WHEN 1 THEN 'inf'::FLOAT WHEN 5 THEN 'nan'::FLOAT WHEN 6 THEN NULL ELSE (i / 3)::FLOAT END AS flt,"
    " CASE WHEN i % 10 = 7 THEN NULL ELSE 5 END AS flat,"
    " DATE '2023-12-20' + (i % 25)::INTEGER AS day"
    " FROM range(0, ROWS) r(i)";

// A dataset of `rows` such rows, written as Parquet and opened.
std::unique_ptr<DataStore> typed_dataset(const TempDir& dir, const std::string& name, long rows) {
	const auto file = dir / (name + ".parquet");
	{
		auto scratch = open_ok(dir / "seed.csv", dir / ("seed-storage-" + name));
		std::string sql = kTypedRows;
		sql.replace(sql.find("ROWS"), 4, std::to_string(rows));
		auto written = scratch->connection().execute("COPY (" + sql + ") TO " + quote_literal(file.string()) +
		                                             " (FORMAT PARQUET)");
		EXPECT_TRUE(written) << written.error().text();
	}
	return open_ok(file, dir / ("storage-" + name));
}

const std::vector<std::string>& numeric_columns() {
	static const std::vector<std::string> all = {"k", "t", "big", "huge", "ubig", "dec", "dbl", "flt", "flat"};
	return all;
}

// The charts compared: every binning and measure over every numeric column,
// two-dimension maps, a grouping that leaves one dimension out, missing
// values kept, the sorts, truncation and points with their statistics.
std::vector<PlotQuery> charts(const std::string& dataset_id) {
	std::vector<PlotQuery> out;
	const auto aggregate = [&](std::vector<Dimension> dimensions, std::vector<Measure> measures) {
		PlotQuery q;
		q.dataset_id = dataset_id;
		q.mode = PlotMode::Aggregate;
		q.dimensions = std::move(dimensions);
		q.measures = std::move(measures);
		q.limit = 100;
		return q;
	};
	for (const auto& column : numeric_columns()) {
		for (std::uint32_t bins : {1u, 24u}) {
			out.push_back(aggregate({{column, Binning::Width, bins, {}, {}}}, {count_measure()}));
		}
		out.push_back(aggregate({{column, Binning::Quantile, 4u, {}, {}}}, {count_measure()}));
		std::vector<Measure> measures;
		for (auto stat : {Statistic::Sum, Statistic::Mean, Statistic::Median, Statistic::Min, Statistic::Max,
		                  Statistic::Stddev, Statistic::Q1, Statistic::Q3, Statistic::Valid, Statistic::Distinct}) {
			measures.push_back(stat_of(stat, column));
		}
		measures.push_back(Measure{column, Statistic::Percentile, 0.9, std::nullopt});
		out.push_back(aggregate({exact("c")}, measures));
		auto with_missing = aggregate({exact("c"), {column, Binning::Width, 5u, {}, {}}}, {count_measure()});
		out.push_back(with_missing);
		with_missing.include_missing = true;
		out.push_back(with_missing);
		auto one_grouped = aggregate({{column, Binning::Width, 3u, {}, {}}, exact("c")}, {stat_of(Statistic::Sum, column)});
		one_grouped.group_dimensions = std::vector<std::uint64_t>{1};
		out.push_back(one_grouped);
		auto by_value = aggregate({exact(column)}, {stat_of(Statistic::Mean, "dbl")});
		by_value.sort = PlotSort::Value;
		by_value.descending = true;
		by_value.limit = 3;
		out.push_back(by_value);
		for (const auto& other : {std::string("dbl"), std::string("big")}) {
			PlotQuery points;
			points.dataset_id = dataset_id;
			points.mode = PlotMode::Points;
			points.point_columns = {column, other, "c"};
			points.limit = other == "dbl" ? 5 : 10000;
			out.push_back(points);
		}
	}
	auto dates = aggregate({{"day", Binning::Date, {}, Interval::Week, {}}, {"dbl", Binning::Width, 4u, {}, {}}},
	                       {stat_of(Statistic::Sum, "huge")});
	out.push_back(dates);
	return out;
}

std::string rows_text(const PlotResult& result) {
	std::string out;
	for (const auto& row : result.rows) out += to_compact_json(row) + "\n";
	return out;
}

void expect_same_answers(DataStore& store, const std::vector<Filter>& filters) {
	auto where = store.where_clause(filters);
	ASSERT_TRUE(where) << where.error().text();
	int index = 0;
	for (auto chart : charts(store.info().id)) {
		chart.filters = filters;
		SCOPED_TRACE("chart " + std::to_string(index++));
		auto typed = query(store.connection(), store.info(), *where, store.row_id_column(), chart, std::nullopt,
		                   Formulation::Typed);
		auto general = query(store.connection(), store.info(), *where, store.row_id_column(), chart, std::nullopt,
		                     Formulation::General);
		ASSERT_EQ(typed.has_value(), general.has_value())
		    << (typed ? general.error().text() : typed.error().text());
		if (!typed) {
			EXPECT_EQ(typed.error().text(), general.error().text());
			continue;
		}
		EXPECT_EQ(rows_text(*typed), rows_text(*general));
		EXPECT_TRUE(*typed == *general);
	}
}

class PlotFormulations : public ::testing::Test {
protected:
	void SetUp() override { data::testing::write_file(dir_ / "seed.csv", "a\n1\n"); }
	TempDir dir_;
};

TEST_F(PlotFormulations, AnswerAlikeOverEveryNumericType) {
	auto store = typed_dataset(dir_, "many", 300);
	for (const auto& column : store->info().columns) {
		if (column.id == "flt") {
			EXPECT_EQ(column.data_type, "FLOAT");
		} else if (column.id == "dec") {
			EXPECT_EQ(column.data_type, "DECIMAL(18,3)");
		}
	}
	expect_same_answers(*store, {});
	expect_same_answers(*store, {CategoricalFilter{"c", {"a", "c d"}}, NumericFilter{"t", -20.0, 30.0}});
}

TEST_F(PlotFormulations, AnswerAlikeOverOneRowAndNone) {
	for (long rows : {0L, 1L}) {
		SCOPED_TRACE(std::to_string(rows) + " rows");
		auto store = typed_dataset(dir_, "rows" + std::to_string(rows), rows);
		expect_same_answers(*store, {});
	}
	// Rows that no row passes the filters of.
	auto store = typed_dataset(dir_, "filtered", 20);
	expect_same_answers(*store, {NumericFilter{"t", 1000.0, 2000.0}});
}

TEST_F(PlotFormulations, AnswerAlikeOverAnImportedTextAndAConvertedColumn) {
	// 2^53 and its neighbours as read from a file, beside text read as numbers
	// through a type change (BIGINT, then DOUBLE).
	data::testing::write_file(dir_ / "text.csv",
	                          "k,c,t,big,huge,ubig,dec,dbl,flt,flat,day\n"
	                          "1,a,1,9007199254740992,1,1,1,1.5,1,5,2024-01-01\n"
	                          "2,b,,9007199254740993,2,2,2,inf,2,5,2024-01-02\n"
	                          "3,,3,-9007199254740993,3,3,3,-inf,3,,2024-01-03\n"
	                          "4,a,x,,4,4,4,nan,4,5,2024-01-04\n"
	                          "5,c d,7,12,5,5,5,,5,5,2024-01-05\n");
	auto store = open_ok(dir_ / "text.csv", dir_ / "text-storage");
	expect_same_answers(*store, {});
	ASSERT_TRUE(store->cast_column("t", VariableKind::Numeric, store->info().revision));
	expect_same_answers(*store, {});
	ASSERT_TRUE(store->cast_column("flat", VariableKind::Text, store->info().revision));
	ASSERT_TRUE(store->cast_column("flat", VariableKind::Numeric, store->info().revision));
	expect_same_answers(*store, {});
}

} // namespace
} // namespace murvanto::data::plots
