// The statements that keep large distributions within the dataset's memory
// limit answer exactly as the forms they replaced: the distinct count by
// grouping against count(DISTINCT v), and the sample table rewritten with
// each chunk of columns joined on against one widened and filled by UPDATE.
#include <gtest/gtest.h>

#include "data/reads/distributions.hpp"
#include "data/reads/sampling.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using plots::quote_identifier;
using testing::open_ok;
using testing::TempDir;

// Every kind, with empty cells, NaN, infinities and both zeros; many
// distinct texts; lists that repeat an element.
constexpr const char* kGenerated =
    "SELECT range AS n, "
    "CASE WHEN range % 97 = 0 THEN NULL WHEN range % 101 = 0 THEN 'nan'::DOUBLE "
    "WHEN range % 103 = 0 THEN 'inf'::DOUBLE WHEN range % 7 = 0 THEN '-0.0'::DOUBLE "
    "WHEN range % 5 = 0 THEN 0.0::DOUBLE ELSE ((range * 7919) % 1009) / 3.0 END AS x, "
    "CASE WHEN range % 13 = 0 THEN NULL ELSE TIMESTAMP '2020-01-01' + to_seconds((range * 7717) % 50000000) END AS ts, "
    "CASE WHEN range % 11 = 0 THEN NULL ELSE 'note ' || md5((range % 3000)::VARCHAR) END AS note, "
    "'k' || (range % 9) AS k, range % 3 = 0 AS flag, "
    "CASE WHEN range % 17 = 0 THEN NULL ELSE ['a' || (range % 4), 'b' || (range % 5), 'a' || (range % 4)] END AS tags "
    "FROM range(4000)";

const std::vector<std::string> kColumns = {"n", "x", "ts", "note", "k", "flag", "tags"};

class BoundedForms : public ::testing::Test {
protected:
	virtual std::string generated() const { return kGenerated; }
	void SetUp() override {
		const fs::path source = dir_ / "generated.parquet";
		testing::run_sql("COPY (" + generated() + ") TO '" + source.string() + "' (FORMAT PARQUET)");
		store_ = open_ok(source, dir_ / "storage");
		ASSERT_TRUE(store_);
		rid_ = quote_identifier(store_->row_id_column());
	}
	db::QueryResult query(const std::string& sql) {
		auto result = store_->connection().query(sql);
		EXPECT_TRUE(result) << sql << ": " << result.error().text();
		return result ? std::move(*result) : db::QueryResult{};
	}
	void run(const std::string& sql) { ASSERT_TRUE(store_->connection().execute(sql)) << sql; }
	const Column& column(const std::string& id) {
		for (const auto& c : store_->info().columns) {
			if (c.id == id) return c;
		}
		ADD_FAILURE() << id;
		return store_->info().columns.front();
	}

	// The single statement the statistics were read with before, verbatim.
	ColumnStatistics single_statement(const Column& column, const std::string& condition, const std::string& relation) {
		const std::string q = quote_identifier(column.id);
		std::string value = q;
		std::string rest = "NULL::VARCHAR,NULL::VARCHAR,NULL::VARCHAR,NULL::VARCHAR,NULL::VARCHAR,NULL::VARCHAR";
		const bool ordered = column.kind == VariableKind::Numeric || column.kind == VariableKind::Date;
		if (ordered) {
			std::string mean;
			if (column.kind == VariableKind::Numeric) {
				value = "CASE WHEN isfinite(" + q + ") THEN " + q + " ELSE NULL END";
				mean = "CAST(avg(v) AS VARCHAR)";
			} else {
				value = "TRY_CAST(" + q + " AS TIMESTAMP)";
				mean = "CAST(to_timestamp(avg(epoch(v))) AS VARCHAR)";
			}
			rest = "CAST(min(v) AS VARCHAR),CAST(quantile_cont(v,[0.25,0.5,0.75]) AS VARCHAR[]),NULL::VARCHAR," + mean +
			       ",NULL::VARCHAR,CAST(max(v) AS VARCHAR)";
		}
		std::string sql = "SELECT count(v),count(*)-count(v),count(DISTINCT v)," + rest + " FROM (SELECT " + value +
		                  " AS v FROM " + relation + " WHERE " + condition + ")";
		if (ordered) sql = "SELECT c0,c1,c2,c3,c4[1],c4[2],c6,c4[3],c8 FROM (" + sql + ") AS s(c0,c1,c2,c3,c4,c5,c6,c7,c8)";
		const db::QueryResult result = query(sql);
		ColumnStatistics out;
		if (result.rows.size() != 1) return out;
		const db::Row& row = result.rows.front();
		out.count = *row[0].as_uint64();
		out.missing = *row[1].as_uint64();
		out.distinct = *row[2].as_uint64();
		out.min = row[3].as_text();
		out.p25 = row[4].as_text();
		out.median = row[5].as_text();
		out.mean = row[6].as_text();
		out.p75 = row[7].as_text();
		out.max = row[8].as_text();
		return out;
	}

	// Copies `chunk` into `table` as the sample used to be filled: a
	// projection of the sampled rows, the columns added with the types it
	// describes, then one UPDATE.
	void fill_in_place(const std::string& table, const std::vector<std::string>& chunk) {
		std::string columns;
		std::string assignments;
		for (const auto& id : chunk) {
			columns += ",d." + quote_identifier(id);
			assignments += (assignments.empty() ? "" : ",") + quote_identifier(id) + " = p." + quote_identifier(id);
		}
		run("CREATE OR REPLACE TEMP TABLE reference_projection AS SELECT d." + rid_ + columns + " FROM mv_data d WHERE d." +
		    rid_ + " IN (SELECT " + rid_ + " FROM " + table + ")");
		for (const auto& row : query("DESCRIBE reference_projection").rows) {
			if (*row[0].as_text() == store_->row_id_column()) continue;
			run("ALTER TABLE " + table + " ADD COLUMN " + quote_identifier(*row[0].as_text()) + " " + *row[1].as_text());
		}
		run("UPDATE " + table + " s SET " + assignments + " FROM reference_projection p WHERE s." + rid_ + "=p." + rid_ +
		    "; DROP TABLE reference_projection");
	}

	TempDir dir_;
	std::unique_ptr<DataStore> store_;
	std::string rid_;
};

TEST_F(BoundedForms, StatisticsEqualTheSingleStatement) {
	struct Case {
		const char* what;
		std::vector<Filter> filters;
		AnalysisSampling sampling;
	};
	const Case cases[] = {
	    {"all rows", {}, FullSampling{}},
	    {"all rows, filtered", {NumericFilter{"n", 100.0, 2500.0}}, FullSampling{}},
	    {"sample", {}, RowsSampling{1700}},
	    {"sample, filtered", {CategoricalFilter{"k", {"k1", "k3"}}}, RowsSampling{1700}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		auto result = store_->distributions_with_options(kColumns, c.filters, DistributionOptions{c.sampling, std::nullopt});
		ASSERT_TRUE(result) << result.error().text();
		auto condition = store_->where_clause(c.filters);
		ASSERT_TRUE(condition);
		const std::string relation = result->sampled ? "mv_analysis_sample" : "mv_data";
		for (const Distribution& distribution : result->variables) {
			SCOPED_TRACE(distribution.column);
			ASSERT_TRUE(distribution.statistics);
			const ColumnStatistics before = single_statement(column(distribution.column), *condition, relation);
			EXPECT_EQ(*distribution.statistics, before);
			EXPECT_GT(distribution.statistics->distinct, 1u);
		}
	}
}

TEST_F(BoundedForms, ARewrittenSampleEqualsOneFilledInPlace) {
	const DistributionOptions sampled{RowsSampling{1700}, std::nullopt};
	const std::vector<Filter> filters = {NumericFilter{"x", 10.0, 200.0}};
	// Two requests: the second rewrite carries the columns of the first.
	const std::vector<std::string> first_chunk = {"x", "k"};
	const std::vector<std::string> second_chunk = {"n", "ts", "note", "flag", "tags"};
	ASSERT_TRUE(store_->distributions_with_options(first_chunk, {}, sampled));
	auto rewritten = store_->distributions_with_options(kColumns, {}, sampled);
	ASSERT_TRUE(rewritten) << rewritten.error().text();
	auto rewritten_filtered = store_->distributions_with_options(kColumns, filters, sampled);
	ASSERT_TRUE(rewritten_filtered) << rewritten_filtered.error().text();
	EXPECT_EQ(rewritten->analyzed_rows, 1700u);

	run("CREATE TABLE reference_sample AS SELECT " + rid_ + " FROM mv_analysis_sample ORDER BY " + rid_);
	fill_in_place("reference_sample", first_chunk);
	fill_in_place("reference_sample", second_chunk);

	const auto described = query("SELECT column_name, column_type FROM (DESCRIBE mv_analysis_sample)");
	const auto reference = query("SELECT column_name, column_type FROM (DESCRIBE reference_sample)");
	ASSERT_EQ(described.rows.size(), 8u);
	EXPECT_EQ(described.rows, reference.rows);
	for (const char* difference : {"SELECT * FROM mv_analysis_sample EXCEPT ALL SELECT * FROM reference_sample",
	                               "SELECT * FROM reference_sample EXCEPT ALL SELECT * FROM mv_analysis_sample"}) {
		EXPECT_EQ(query(std::string("SELECT count(*) FROM (") + difference + ")").scalar().as_uint64(), 0u)
		    << difference;
	}
	// Ascending row ids, one row each, as drawn.
	const auto order = query("SELECT " + rid_ + " FROM mv_analysis_sample");
	const auto drawn = draw_sample_rows(4000, 1700);
	ASSERT_EQ(order.rows.size(), drawn.size());
	for (size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(order.rows[i][0].as_uint64(), drawn[i]) << i;

	// The same distributions over the table filled in place.
	run("DROP TABLE mv_analysis_sample; ALTER TABLE reference_sample RENAME TO mv_analysis_sample");
	store_->clear_caches();
	auto in_place = store_->distributions_with_options(kColumns, {}, sampled);
	ASSERT_TRUE(in_place) << in_place.error().text();
	EXPECT_EQ(in_place->variables, rewritten->variables);
	auto in_place_filtered = store_->distributions_with_options(kColumns, filters, sampled);
	ASSERT_TRUE(in_place_filtered) << in_place_filtered.error().text();
	EXPECT_EQ(in_place_filtered->variables, rewritten_filtered->variables);
	EXPECT_EQ(in_place_filtered->selected_count, rewritten_filtered->selected_count);
}

// More rows than one grouping reads: values are counted in hash passes.
class GroupedInPasses : public BoundedForms {
protected:
	std::string generated() const override {
		return "SELECT range AS n, "
		       "CASE WHEN range % 1009 = 0 THEN NULL ELSE (CASE WHEN range % 7 = 0 THEN '\u00d1' ELSE 'n' END) || "
		       "md5((range % 400000)::VARCHAR) END AS note, "
		       "CASE WHEN range % 5 = 0 THEN '-0.0'::DOUBLE WHEN range % 3 = 0 THEN 0.0::DOUBLE ELSE range % 5003 END AS x, "
		       "CASE WHEN range % 17 = 0 THEN NULL ELSE ['a' || (range % 300), 'b' || (range % 7), 'a' || (range % 300)] "
		       "END AS tags, 'k' || (range % 9) AS k FROM range(1300000)";
	}
	// The value counts one grouping over every analysed row gives.
	std::vector<db::Row> single_grouping(const std::string& values) {
		return query("SELECT value, COUNT(*) AS bg, COUNT(*) FILTER (WHERE picked) FROM " + values +
		             " GROUP BY 1 ORDER BY bg DESC, value ASC NULLS LAST LIMIT 257")
		    .rows;
	}
};

TEST_F(GroupedInPasses, CountsEqualOneGrouping) {
	const std::vector<std::string> ids = {"note", "x", "tags", "k"};
	const std::vector<std::vector<Filter>> filter_sets = {{}, {NumericFilter{"n", 1000.0, 900000.0}}};
	for (const auto& filters : filter_sets) {
		SCOPED_TRACE(filters.size());
		auto result = store_->distributions_with_options(ids, filters, DistributionOptions{FullSampling{}, std::nullopt});
		ASSERT_TRUE(result) << result.error().text();
		auto condition = store_->where_clause(filters);
		ASSERT_TRUE(condition);
		const std::string& c = *condition;
		const std::string text = "(SELECT CAST(\"note\" AS VARCHAR) AS value, (" + c + ") AS picked FROM mv_data)";
		const std::string lists = "(SELECT DISTINCT " + rid_ + " AS rid, CAST(unnest(\"tags\") AS VARCHAR) AS value, (" +
		                          c + ") AS picked FROM mv_data)";
		for (const auto& [index, values] : {std::pair<size_t, std::string>{0, text}, {2, lists}}) {
			const Distribution& distribution = result->variables[index];
			SCOPED_TRACE(distribution.column);
			const auto expected = single_grouping(values);
			ASSERT_EQ(expected.size(), 257u);
			ASSERT_EQ(distribution.bins.size(), 256u);
			EXPECT_TRUE(distribution.truncated);
			for (size_t i = 0; i < 256; ++i) {
				const auto value = expected[i][0].as_text();
				EXPECT_EQ(distribution.bins[i].value, std::optional<Json>(value ? Json(*value) : Json(nullptr))) << i;
				EXPECT_EQ(distribution.bins[i].background, expected[i][1].as_uint64()) << i;
				EXPECT_EQ(distribution.bins[i].foreground, expected[i][2].as_uint64()) << i;
			}
		}
		for (const Distribution& distribution : result->variables) {
			SCOPED_TRACE(distribution.column);
			ASSERT_TRUE(distribution.statistics);
			EXPECT_EQ(*distribution.statistics, single_statement(column(distribution.column), c, "mv_data"));
		}
	}
	// The counts reach past one pass, ties are ordered by value across passes
	// and both zeros are one value.
	const auto counted = query("SELECT count(DISTINCT note), count(DISTINCT x) FROM mv_data");
	EXPECT_GT(counted.rows[0][0].as_uint64(), 400000u);
	EXPECT_EQ(counted.rows[0][1].as_uint64(), 5003u);
}

} // namespace
} // namespace murvanto::data
