// The analysis sample and distributions, checked against numbers worked out by
// hand on small fixtures and against direct DuckDB queries on a larger one.
#include <gtest/gtest.h>

#include <cmath>

#include "data/reads/distributions.hpp"
#include "data/reads/sampling.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::open_ok;
using testing::TempDir;
using testing::write_file;

// n: 0, 25, 50, 75, 100 and one empty cell; c: a b a c a and one empty cell.
constexpr const char* kSmall =
    "n,c,d\n0,a,2024-01-01\n25,b,2024-01-02\n50,a,\n75,c,2024-01-01\n100,a,2024-01-02\n,,2024-01-01\n";

DistributionOptions full_options() { return DistributionOptions{FullSampling{}, std::nullopt}; }

double number(const std::optional<std::string>& text) {
	EXPECT_TRUE(text);
	return text ? std::stod(*text) : NAN;
}

// Writes a Parquet file from a SELECT run on a scratch in-memory database.
fs::path parquet_fixture(const TempDir& dir, const std::string& name, const std::string& select) {
	const fs::path path = dir / name;
	testing::run_sql("COPY (" + select + ") TO '" + path.string() + "' (FORMAT PARQUET)");
	return path;
}

TEST(AnalysisSampleRows, AutomaticCountShrinksWithColumns) {
	const std::pair<std::uint64_t, std::uint64_t> cases[] = {
	    {0, 100000}, {1, 100000}, {5, 100000}, {13, 100000}, {14, 99000}, {20, 69000},
	    {100, 13000}, {699, 2000}, {700, 1000}, {100000, 1000},
	};
	for (const auto& [columns, rows] : cases) EXPECT_EQ(automatic_sample_rows(columns), rows) << columns;
}

TEST(AnalysisSampleRows, FloydDrawIsFixed) {
	EXPECT_EQ(draw_sample_rows(10, 3), (std::vector<std::uint64_t>{1, 5, 8}));
	EXPECT_EQ(draw_sample_rows(100, 5), (std::vector<std::uint64_t>{6, 45, 50, 84, 85}));
	EXPECT_EQ(draw_sample_rows(4, 4), (std::vector<std::uint64_t>{0, 1, 2, 3}));
	EXPECT_TRUE(draw_sample_rows(5, 0).empty());
	const auto big = draw_sample_rows(1'000'000, 1000);
	ASSERT_EQ(big.size(), 1000u);
	EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
	EXPECT_EQ(std::adjacent_find(big.begin(), big.end()), big.end());
	EXPECT_LT(big.back(), 1'000'000u);
	EXPECT_EQ(big, draw_sample_rows(1'000'000, 1000));
}

class SmallDistributions : public ::testing::Test {
protected:
	void SetUp() override {
		source_ = dir_ / "small.csv";
		write_file(source_, kSmall);
		store_ = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(store_);
	}
	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
};

TEST_F(SmallDistributions, NumericHistogramByHand) {
	auto result = store_->distributions_with_options({"n"}, {}, full_options());
	ASSERT_TRUE(result) << result.error().text();
	EXPECT_EQ(result->total_rows, 6u);
	EXPECT_EQ(result->analyzed_rows, 6u);
	EXPECT_EQ(result->selected_count, 6u);
	EXPECT_FALSE(result->sampled);
	EXPECT_EQ(result->automatic_rows, 100000u);
	EXPECT_FALSE(result->deferred_reason);
	ASSERT_EQ(result->variables.size(), 1u);
	const Distribution& n = result->variables[0];
	EXPECT_EQ(n.column, "n");
	EXPECT_EQ(n.kind, VariableKind::Numeric);
	EXPECT_FALSE(n.truncated);
	ASSERT_EQ(n.bins.size(), 33u);
	for (int e = 0; e < 32; ++e) {
		const Bin& bin = n.bins[e];
		EXPECT_FALSE(bin.value);
		EXPECT_EQ(bin.left, 3.125 * e) << e;
		EXPECT_EQ(bin.right, e == 31 ? 100.0 : 3.125 * (e + 1)) << e;
		const std::uint64_t expected = (e == 0 || e == 8 || e == 16 || e == 24 || e == 31) ? 1 : 0;
		EXPECT_EQ(bin.background, expected) << e;
		EXPECT_EQ(bin.foreground, expected) << e;
		EXPECT_EQ(bin.r_background, expected / 6.0) << e;
		EXPECT_EQ(bin.r_foreground, bin.r_background) << e;
	}
	const Bin& empty = n.bins[32];
	EXPECT_EQ(empty.value, std::optional<Json>(Json(nullptr)));
	EXPECT_FALSE(empty.left);
	EXPECT_FALSE(empty.right);
	EXPECT_EQ(empty.background, 1u);

	ASSERT_TRUE(n.statistics);
	EXPECT_EQ(n.statistics->count, 5u);
	EXPECT_EQ(n.statistics->missing, 1u);
	EXPECT_EQ(n.statistics->distinct, 5u);
	EXPECT_EQ(number(n.statistics->min), 0);
	EXPECT_EQ(number(n.statistics->p25), 25);
	EXPECT_EQ(number(n.statistics->median), 50);
	EXPECT_EQ(number(n.statistics->mean), 50);
	EXPECT_EQ(number(n.statistics->p75), 75);
	EXPECT_EQ(number(n.statistics->max), 100);
}

TEST_F(SmallDistributions, FilterSelectsTheForeground) {
	const std::vector<Filter> filters = {NumericFilter{"n", 20.0, 80.0}};
	auto result = store_->distributions_with_options({"c", "n"}, filters, full_options());
	ASSERT_TRUE(result) << result.error().text();
	EXPECT_EQ(result->selected_count, 3u);
	EXPECT_EQ(result->analyzed_rows, 6u);

	const Distribution& c = result->variables[0];
	ASSERT_EQ(c.bins.size(), 4u);
	const std::vector<Json> values = {Json("a"), Json("b"), Json("c"), Json(nullptr)};
	const std::uint64_t background[] = {3, 1, 1, 1};
	const std::uint64_t foreground[] = {1, 1, 1, 0};
	for (size_t i = 0; i < 4; ++i) {
		EXPECT_EQ(c.bins[i].value, std::optional<Json>(values[i])) << i;
		EXPECT_FALSE(c.bins[i].left);
		EXPECT_EQ(c.bins[i].background, background[i]) << i;
		EXPECT_EQ(c.bins[i].foreground, foreground[i]) << i;
		EXPECT_EQ(c.bins[i].r_background, background[i] / 6.0) << i;
		EXPECT_EQ(c.bins[i].r_foreground, foreground[i] / 3.0) << i;
	}
	ASSERT_TRUE(c.statistics);
	EXPECT_EQ(c.statistics->count, 3u);
	EXPECT_EQ(c.statistics->missing, 0u);
	EXPECT_EQ(c.statistics->distinct, 3u);
	EXPECT_FALSE(c.statistics->min);
	EXPECT_FALSE(c.statistics->mean);

	// The range still covers every analysed row; only the foreground shrinks.
	const Distribution& n = result->variables[1];
	ASSERT_EQ(n.bins.size(), 33u);
	EXPECT_EQ(n.bins[31].right, 100.0);
	EXPECT_EQ(n.bins[8].foreground, 1u);
	EXPECT_EQ(n.bins[0].foreground, 0u);
	EXPECT_EQ(n.bins[0].background, 1u);
	EXPECT_EQ(n.bins[32].foreground, 0u);
	ASSERT_TRUE(n.statistics);
	EXPECT_EQ(n.statistics->count, 3u);
	EXPECT_EQ(n.statistics->missing, 0u);
	EXPECT_EQ(number(n.statistics->min), 25);
	EXPECT_EQ(number(n.statistics->p25), 37.5);
	EXPECT_EQ(number(n.statistics->max), 75);
}

TEST_F(SmallDistributions, DateBinsAreEpochMilliseconds) {
	auto result = store_->distributions_with_options({"d"}, {}, full_options());
	ASSERT_TRUE(result) << result.error().text();
	const Distribution& d = result->variables[0];
	EXPECT_EQ(d.kind, VariableKind::Date);
	ASSERT_EQ(d.bins.size(), 33u);
	const double day = 86'400'000.0;
	const double start = 1'704'067'200'000.0; // 2024-01-01
	EXPECT_EQ(d.bins[0].left, start);
	EXPECT_EQ(d.bins[0].right, start + day / 32);
	EXPECT_EQ(d.bins[31].right, start + day);
	EXPECT_EQ(d.bins[0].background, 3u);
	EXPECT_EQ(d.bins[31].background, 2u);
	EXPECT_EQ(d.bins[32].background, 1u);
	ASSERT_TRUE(d.statistics);
	EXPECT_EQ(d.statistics->count, 5u);
	EXPECT_EQ(d.statistics->missing, 1u);
	EXPECT_EQ(d.statistics->distinct, 2u);
	EXPECT_EQ(d.statistics->min.value_or("").substr(0, 19), "2024-01-01 00:00:00");
	// Mean of three first days and two second days: 0.4 day after the start.
	EXPECT_EQ(d.statistics->mean.value_or("").substr(0, 19), "2024-01-01 09:36:00");
}

TEST_F(SmallDistributions, RequestChecks) {
	std::vector<std::string> many(65, "n");
	EXPECT_EQ(store_->distributions_with_options(many, {}, full_options()).error(),
	          Error::msg("Request at most 64 distributions at once"));
	EXPECT_EQ(store_->distributions_with_options({"n", "n"}, {}, full_options()).error().text(),
	          "Duplicate column: n");
	EXPECT_EQ(store_->distributions_with_options({"zz"}, {}, full_options()).error().text(), "Unknown column: zz");
	EXPECT_EQ(store_->distributions_with_options({"n"}, {NumericFilter{"zz", 1.0, std::nullopt}}, full_options())
	              .error()
	              .text(),
	          "Unknown column: zz");
	DistributionOptions stats{FullSampling{}, std::vector<std::string>{"c", "c"}};
	EXPECT_EQ(store_->distributions_with_options({"n"}, {}, stats).error().text(), "Duplicate column: c");
	for (std::uint64_t rows : {std::uint64_t{0}, std::uint64_t{5'000'001}}) {
		DistributionOptions bad{RowsSampling{rows}, std::nullopt};
		EXPECT_EQ(store_->distributions_with_options({"n"}, {}, bad).error(),
		          Error::msg("Sample size must be between 1 and 5,000,000 rows"));
	}
	DistributionOptions most{RowsSampling{5'000'000}, std::nullopt};
	auto all = store_->distributions_with_options({"n"}, {}, most);
	ASSERT_TRUE(all) << all.error().text();
	EXPECT_EQ(all->analyzed_rows, 6u);
	EXPECT_FALSE(all->sampled);

	testing::shift_mtime(source_, 1'000'000'000);
	EXPECT_EQ(store_->distributions_with_options({"n"}, {}, full_options()).error().kind, ErrorKind::SourceChanged);
}

TEST_F(SmallDistributions, StatisticsOnlyWhereAsked) {
	DistributionOptions none{FullSampling{}, std::vector<std::string>{}};
	auto without = store_->distributions_with_options({"n", "c"}, {}, none);
	ASSERT_TRUE(without);
	EXPECT_FALSE(without->variables[0].statistics);
	EXPECT_FALSE(without->variables[1].statistics);

	DistributionOptions some{FullSampling{}, std::vector<std::string>{"c"}};
	auto partial = store_->distributions_with_options({"n", "c"}, {}, some);
	ASSERT_TRUE(partial);
	EXPECT_FALSE(partial->variables[0].statistics);
	ASSERT_TRUE(partial->variables[1].statistics);
	EXPECT_EQ(partial->variables[1].statistics->count, 5u);

	auto every = store_->distributions_with_options({"n", "c"}, {}, full_options());
	ASSERT_TRUE(every);
	EXPECT_TRUE(every->variables[0].statistics);
	EXPECT_TRUE(every->variables[1].statistics);

	const std::string json = to_compact_json(to_value(*every));
	EXPECT_EQ(json.substr(0, 14), "{\"variables\":[");
	EXPECT_NE(json.find(",\"selectedCount\":6,\"totalRows\":6,\"analyzedRows\":6,\"sampled\":false,\"automaticRows\":100000}"),
	          std::string::npos);
	EXPECT_EQ(json.find("deferredReason"), std::string::npos);
}

TEST_F(SmallDistributions, UnfilteredResultsComeFromTheCacheUntilTheViewsChange) {
	Column label;
	label.id = "tags";
	label.name = "Tags";
	label.kind = VariableKind::Multivalued;
	ASSERT_TRUE(store_->ensure_result_column(label));
	const std::string id = store_->info().id;
	const std::string revision = store_->info().revision;
	ASSERT_TRUE(store_->apply_results({
	    CellUpdate{id + ":0", "tags", revision, Json::array({"x", "y", "x"})},
	    CellUpdate{id + ":1", "tags", revision, Json::array()},
	    CellUpdate{id + ":2", "tags", revision, Json::array({"y"})},
	}));
	auto first = store_->distributions_with_options({"tags"}, {}, full_options());
	ASSERT_TRUE(first) << first.error().text();
	const Distribution& tags = first->variables[0];
	ASSERT_EQ(tags.bins.size(), 2u);
	// An element listed twice in a row counts once; empty and missing lists count nowhere.
	EXPECT_EQ(tags.bins[0].value, std::optional<Json>(Json("y")));
	EXPECT_EQ(tags.bins[0].background, 2u);
	EXPECT_EQ(tags.bins[1].value, std::optional<Json>(Json("x")));
	EXPECT_EQ(tags.bins[1].background, 1u);
	ASSERT_TRUE(tags.statistics);
	EXPECT_EQ(tags.statistics->count, 3u);
	EXPECT_EQ(tags.statistics->missing, 3u);

	// A value written behind the store's back is not seen while cached.
	ASSERT_TRUE(store_->connection().execute("UPDATE mv_results SET value='[\"z\"]' WHERE rid=2"));
	auto cached = store_->distributions_with_options({"tags"}, {}, full_options());
	ASSERT_TRUE(cached);
	EXPECT_EQ(cached->variables, first->variables);
	// A filtered request is computed afresh, and so is everything after a rebuild.
	auto filtered = store_->distributions_with_options({"tags"}, {NumericFilter{"n", 0.0, 60.0}}, full_options());
	ASSERT_TRUE(filtered);
	EXPECT_EQ(filtered->variables[0].bins[0].value, std::optional<Json>(Json("x")));
	ASSERT_TRUE(store_->rebuild_views());
	auto fresh = store_->distributions_with_options({"tags"}, {}, full_options());
	ASSERT_TRUE(fresh);
	ASSERT_EQ(fresh->variables[0].bins.size(), 3u);
	EXPECT_EQ(fresh->variables[0].bins[2].value, std::optional<Json>(Json("z")));
}

TEST(Distributions, EdgeColumnsFromParquet) {
	TempDir dir;
	const auto source = parquet_fixture(
	    dir, "edge.parquet",
	    "SELECT 5.0::DOUBLE AS five, NULL::DOUBLE AS nothing, "
	    "CASE range WHEN 0 THEN 'nan'::DOUBLE WHEN 1 THEN 'inf'::DOUBLE WHEN 2 THEN '-inf'::DOUBLE ELSE range END AS odd, "
	    "'v' || (range % 300) AS wide, 'w' || (range % 256) AS exact, range % 2 = 0 AS flag FROM range(600)");
	auto store = open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	auto result = store->distributions_with_options({"five", "nothing", "odd", "wide", "exact", "flag"}, {},
	                                                full_options());
	ASSERT_TRUE(result) << result.error().text();
	const auto& v = result->variables;

	ASSERT_EQ(v[0].bins.size(), 1u);
	EXPECT_EQ(v[0].bins[0].left, 5.0);
	EXPECT_EQ(v[0].bins[0].right, 6.0);
	EXPECT_EQ(v[0].bins[0].background, 600u);

	ASSERT_EQ(v[1].bins.size(), 2u);
	EXPECT_EQ(v[1].bins[0].left, 0.0);
	EXPECT_EQ(v[1].bins[0].right, 1.0);
	EXPECT_EQ(v[1].bins[0].background, 0u);
	EXPECT_EQ(v[1].bins[1].value, std::optional<Json>(Json(nullptr)));
	EXPECT_EQ(v[1].bins[1].background, 600u);
	EXPECT_EQ(v[1].statistics->count, 0u);
	EXPECT_FALSE(v[1].statistics->mean);

	ASSERT_EQ(v[2].bins.size(), 33u);
	EXPECT_EQ(v[2].bins[0].left, 3.0);
	EXPECT_EQ(v[2].bins[31].right, 599.0);
	EXPECT_EQ(v[2].bins[32].background, 3u);
	EXPECT_EQ(v[2].statistics->missing, 3u);
	EXPECT_EQ(v[2].statistics->count, 597u);

	EXPECT_EQ(v[3].bins.size(), 256u);
	EXPECT_TRUE(v[3].truncated);
	EXPECT_EQ(v[3].bins[0].background, 2u);
	EXPECT_EQ(v[4].bins.size(), 256u);
	EXPECT_FALSE(v[4].truncated);
	// Equal counts come in value order.
	EXPECT_EQ(v[4].bins[0].value, std::optional<Json>(Json("w0")));
	EXPECT_EQ(v[4].bins[1].value, std::optional<Json>(Json("w1")));
	EXPECT_EQ(v[4].bins[2].value, std::optional<Json>(Json("w10")));

	ASSERT_EQ(v[5].bins.size(), 2u);
	EXPECT_EQ(v[5].bins[0].value, std::optional<Json>(Json("false")));
	EXPECT_EQ(v[5].bins[0].background, 300u);
}

TEST(Distributions, ARangeWiderThanTheLargestDoubleGetsOneBin) {
	TempDir dir;
	// max - min overflows to infinity; the other columns must not suffer for it.
	write_file(dir / "wide.csv", "huge,n\n-1e308,1\n1e308,2\n0,3\n,4\n");
	auto store = open_ok(dir / "wide.csv", dir / "storage");
	ASSERT_TRUE(store);
	ASSERT_EQ(store->info().columns[0].kind, VariableKind::Numeric);
	auto result = store->distributions_with_options({"huge", "n"}, {}, full_options());
	ASSERT_TRUE(result) << result.error().text();
	const auto& huge = result->variables[0];
	ASSERT_EQ(huge.bins.size(), 2u);
	EXPECT_EQ(huge.bins[0].left, -1e308);
	EXPECT_EQ(huge.bins[0].right, 1e308);
	EXPECT_EQ(huge.bins[0].background, 3u);
	EXPECT_EQ(huge.bins[1].value, std::optional<Json>(Json(nullptr)));
	EXPECT_EQ(huge.bins[1].background, 1u);
	EXPECT_EQ(result->variables[1].bins.size(), 32u);
	// A filtered request goes through the same binning.
	auto filtered = store->distributions_with_options({"huge"}, {Filter{NumericFilter{"n", 2.0, std::nullopt}}},
	                                                  full_options());
	ASSERT_TRUE(filtered) << filtered.error().text();
	EXPECT_EQ(filtered->variables[0].bins[0].foreground, 2u);
}

TEST(Distributions, EveryStoredNumericTypeAndStructures) {
	TempDir dir;
	const auto source = parquet_fixture(
	    dir, "types.parquet",
	    "SELECT range::INTEGER AS i, range::HUGEINT * 1000000000000 AS h, range::DECIMAL(38,0) AS d38, "
	    "(range / 4)::DECIMAL(10,2) AS d10, range::UBIGINT AS u, range::FLOAT AS f, "
	    "DATE '2024-01-01' + range::INTEGER AS day, {'a': range % 2} AS s FROM range(5)");
	auto store = open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	std::vector<std::string> ids;
	for (const auto& column : store->info().columns) ids.push_back(column.id);
	auto result = store->distributions_with_options(ids, {NumericFilter{"i", 1.0, 3.0}}, full_options());
	ASSERT_TRUE(result) << result.error().text();
	EXPECT_EQ(result->selected_count, 3u);
	for (const auto& distribution : result->variables) {
		SCOPED_TRACE(distribution.column);
		ASSERT_TRUE(distribution.statistics);
		EXPECT_EQ(distribution.statistics->count, 3u);
		EXPECT_EQ(distribution.statistics->missing, 0u);
		if (distribution.kind == VariableKind::Numeric) {
			ASSERT_EQ(distribution.bins.size(), 32u);
			EXPECT_EQ(distribution.bins[0].background, 1u);
			EXPECT_EQ(distribution.bins[31].background, 1u);
			EXPECT_DOUBLE_EQ(number(distribution.statistics->median) / number(distribution.statistics->max), 2.0 / 3.0);
		}
	}
	EXPECT_EQ(result->variables[6].kind, VariableKind::Date);
	EXPECT_EQ(result->variables[6].statistics->median.value_or("").substr(0, 10), "2024-01-03");
	EXPECT_EQ(result->variables[7].kind, VariableKind::Text);
	EXPECT_EQ(result->variables[7].bins.size(), 2u);
}

TEST(Distributions, SixtyFourColumnsAreAccepted) {
	TempDir dir;
	std::string select = "SELECT ";
	std::vector<std::string> ids;
	for (int i = 0; i < 64; ++i) {
		if (i) select += ",";
		select += "range * " + std::to_string(i) + " AS c" + std::to_string(i);
		ids.push_back("c" + std::to_string(i));
	}
	const auto source = parquet_fixture(dir, "wide.parquet", select + " FROM range(10)");
	auto store = open_ok(source, dir / "storage");
	ASSERT_TRUE(store);
	DistributionOptions none{FullSampling{}, std::vector<std::string>{}};
	auto result = store->distributions_with_options(ids, {}, none);
	ASSERT_TRUE(result) << result.error().text();
	EXPECT_EQ(result->variables.size(), 64u);
	EXPECT_EQ(result->variables[63].column, "c63");
}

// 200,000 rows: the automatic mode samples 100,000 of them.
class LargeDistributions : public ::testing::Test {
protected:
	static constexpr const char* kSelect =
	    "SELECT (range * 7919) % 1000 AS x, 'k' || (range % 13) AS k, (range % 3) AS g FROM range(200000)";
	void SetUp() override {
		source_ = parquet_fixture(dir_, "large.parquet", kSelect);
		store_ = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(store_);
		direct_ = testing::memory_connection();
		ASSERT_TRUE(direct_->execute("CREATE VIEW t AS SELECT file_row_number AS rid, * FROM read_parquet('" +
		                             source_.string() + "', file_row_number=true)"));
	}
	std::vector<db::Row> rows(const std::string& sql) {
		auto result = direct_->query(sql);
		EXPECT_TRUE(result) << sql << ": " << result.error().text();
		return result ? result->rows : std::vector<db::Row>{};
	}
	std::string sample_rids() const {
		std::string out;
		for (auto r : draw_sample_rows(200000, 100000)) out += (out.empty() ? "" : ",") + std::to_string(r);
		return "(" + out + ")";
	}

	TempDir dir_;
	fs::path source_;
	std::unique_ptr<DataStore> store_;
	std::unique_ptr<db::Connection> direct_;
};

TEST_F(LargeDistributions, FullMatchesDirectQueries) {
	const std::vector<Filter> filters = {CategoricalFilter{"k", {"k1", "k2", "k3"}}};
	auto result = store_->distributions_with_options({"x", "k"}, filters, full_options());
	ASSERT_TRUE(result) << result.error().text();
	EXPECT_EQ(result->analyzed_rows, 200000u);
	EXPECT_FALSE(result->sampled);
	const auto selected = rows("SELECT count(*) FROM t WHERE k IN ('k1','k2','k3')");
	EXPECT_EQ(result->selected_count, selected.at(0).at(0).as_uint64());

	const Distribution& x = result->variables[0];
	ASSERT_EQ(x.bins.size(), 32u);
	EXPECT_EQ(x.bins[0].left, 0.0);
	EXPECT_EQ(x.bins[31].right, 999.0);
	for (size_t e = 0; e < 32; ++e) {
		const Bin& bin = x.bins[e];
		const std::string upper = e == 31 ? "x <= 999" : "x < " + format_plain_double(*bin.right);
		const auto counted = rows("SELECT count(*), count(*) FILTER (WHERE k IN ('k1','k2','k3')) FROM t WHERE x >= " +
		                          format_plain_double(*bin.left) + " AND " + upper);
		EXPECT_EQ(bin.background, counted.at(0).at(0).as_uint64()) << e;
		EXPECT_EQ(bin.foreground, counted.at(0).at(1).as_uint64()) << e;
	}
	const auto stats = rows("SELECT count(x), min(x), quantile_cont(x, 0.25), median(x), avg(x), "
	                        "quantile_cont(x, 0.75), max(x) FROM t WHERE k IN ('k1','k2','k3')");
	ASSERT_TRUE(x.statistics);
	EXPECT_EQ(x.statistics->count, stats[0][0].as_uint64());
	EXPECT_DOUBLE_EQ(number(x.statistics->min), *stats[0][1].as_double());
	EXPECT_DOUBLE_EQ(number(x.statistics->p25), *stats[0][2].as_double());
	EXPECT_DOUBLE_EQ(number(x.statistics->median), *stats[0][3].as_double());
	EXPECT_DOUBLE_EQ(number(x.statistics->mean), *stats[0][4].as_double());
	EXPECT_DOUBLE_EQ(number(x.statistics->p75), *stats[0][5].as_double());
	EXPECT_DOUBLE_EQ(number(x.statistics->max), *stats[0][6].as_double());

	const auto counts = rows("SELECT k, count(*), count(*) FILTER (WHERE k IN ('k1','k2','k3')) FROM t "
	                         "GROUP BY k ORDER BY 2 DESC, k");
	const Distribution& k = result->variables[1];
	ASSERT_EQ(k.bins.size(), counts.size());
	for (size_t i = 0; i < counts.size(); ++i) {
		EXPECT_EQ(k.bins[i].value, std::optional<Json>(Json(*counts[i][0].as_text()))) << i;
		EXPECT_EQ(k.bins[i].background, counts[i][1].as_uint64()) << i;
		EXPECT_EQ(k.bins[i].foreground, counts[i][2].as_uint64()) << i;
	}
}

TEST_F(LargeDistributions, AutomaticSampleIsReproducibleAndFollowsTheData) {
	const DistributionOptions automatic{AutoSampling{}, std::nullopt};
	const std::vector<Filter> filters = {NumericFilter{"g", 1.0, 1.0}};
	auto first = store_->distributions_with_options({"k"}, filters, automatic);
	ASSERT_TRUE(first) << first.error().text();
	EXPECT_EQ(first->analyzed_rows, 100000u);
	EXPECT_EQ(first->total_rows, 200000u);
	EXPECT_TRUE(first->sampled);
	EXPECT_EQ(first->automatic_rows, 100000u);

	// The sample holds the drawn row ids, and the filter's column came along.
	const std::string in_sample = " FROM t WHERE rid IN " + sample_rids();
	EXPECT_EQ(first->selected_count, rows("SELECT count(*)" + in_sample + " AND g = 1")[0][0].as_uint64());
	const auto counts = rows("SELECT k, count(*), count(*) FILTER (WHERE g = 1)" + in_sample +
	                         " GROUP BY k ORDER BY 2 DESC, k");
	const Distribution& k = first->variables[0];
	ASSERT_EQ(k.bins.size(), counts.size());
	for (size_t i = 0; i < counts.size(); ++i) {
		EXPECT_EQ(k.bins[i].value, std::optional<Json>(Json(*counts[i][0].as_text()))) << i;
		EXPECT_EQ(k.bins[i].background, counts[i][1].as_uint64()) << i;
		EXPECT_EQ(k.bins[i].foreground, counts[i][2].as_uint64()) << i;
	}
	auto described = store_->connection().query("SELECT column_name FROM (DESCRIBE mv_analysis_sample)");
	ASSERT_TRUE(described);
	ASSERT_EQ(described->rows.size(), 3u);
	EXPECT_EQ(described->rows[1][0], db::Value("k"));
	EXPECT_EQ(described->rows[2][0], db::Value("g"));

	auto again = store_->distributions_with_options({"k"}, filters, automatic);
	ASSERT_TRUE(again);
	EXPECT_EQ(again->variables, first->variables);

	// A reopened, unchanged dataset reuses the stored table as it is: a mark
	// left in it shows through.
	store_.reset();
	{
		auto reopened = open_ok(source_, dir_ / "storage");
		ASSERT_TRUE(reopened);
		ASSERT_TRUE(reopened->connection().execute("UPDATE mv_analysis_sample SET k='marked' WHERE k='k0'"));
		auto reused = reopened->distributions_with_options({"k"}, {}, automatic);
		ASSERT_TRUE(reused) << reused.error().text();
		const auto& reused_bins = reused->variables[0].bins;
		EXPECT_TRUE(std::any_of(reused_bins.begin(), reused_bins.end(),
		                        [](const Bin& bin) { return bin.value == std::optional<Json>(Json("marked")); }));

		// Written results drop the stored sample: the next request draws again
		// and copies fresh values.
		Column score;
		score.id = "score";
		score.name = "score";
		score.kind = VariableKind::Numeric;
		ASSERT_TRUE(reopened->ensure_result_column(score));
		const std::string id = reopened->info().id;
		const std::uint64_t sampled_row = draw_sample_rows(200000, 100000).front();
		ASSERT_TRUE(reopened->apply_results(
		    {CellUpdate{id + ":" + std::to_string(sampled_row), "score", reopened->info().revision, Json(7.5)}}));
		auto key = reopened->connection().query("SELECT count(*) FROM mv_meta WHERE key='analysis_sample'");
		ASSERT_TRUE(key);
		EXPECT_EQ(key->scalar().as_uint64(), 0u);
		auto redrawn = reopened->distributions_with_options({"k", "score"}, {}, automatic);
		ASSERT_TRUE(redrawn) << redrawn.error().text();
		EXPECT_EQ(redrawn->analyzed_rows, 100000u);
		for (const auto& bin : redrawn->variables[0].bins) EXPECT_NE(bin.value, std::optional<Json>(Json("marked")));
		ASSERT_TRUE(redrawn->variables[1].statistics);
		EXPECT_EQ(redrawn->variables[1].statistics->count, 1u);
		EXPECT_EQ(redrawn->variables[1].statistics->max, std::optional<std::string>("7.5"));
	}
}

TEST_F(LargeDistributions, ChosenRowCountsAndFullReadsKeepTheirRelations) {
	auto chosen = store_->prepare_analysis_sample(RowsSampling{1000}, {"x", "x", "k"});
	ASSERT_TRUE(chosen) << chosen.error().text();
	EXPECT_EQ(*chosen, (AnalysisSource{"mv_analysis_sample", 1000}));
	auto sampled = store_->connection().query("SELECT count(*), count(DISTINCT x) > 1 FROM mv_analysis_sample");
	ASSERT_TRUE(sampled);
	EXPECT_EQ(sampled->rows[0][0].as_uint64(), 1000u);
	auto full = store_->prepare_analysis_sample(FullSampling{}, {"x"});
	ASSERT_TRUE(full);
	EXPECT_EQ(*full, (AnalysisSource{"mv_data", 200000}));
	// Switching to all rows leaves the sample table in place.
	auto kept = store_->connection().query("SELECT count(*) FROM mv_analysis_sample");
	ASSERT_TRUE(kept);
	EXPECT_EQ(kept->scalar().as_uint64(), 1000u);

	// Twenty new columns are copied in chunks and all arrive.
	std::string select = "SELECT ";
	std::vector<std::string> ids;
	for (int i = 0; i < 20; ++i) {
		select += (i ? "," : "") + std::string("range + ") + std::to_string(i) + " AS c" + std::to_string(i);
		ids.push_back("c" + std::to_string(i));
	}
	TempDir wide_dir;
	const auto wide = parquet_fixture(wide_dir, "wide.parquet", select + " FROM range(50000)");
	auto wide_store = open_ok(wide, wide_dir / "storage");
	ASSERT_TRUE(wide_store);
	auto source = wide_store->prepare_analysis_sample(AutoSampling{}, ids);
	ASSERT_TRUE(source);
	EXPECT_EQ(*source, (AnalysisSource{"mv_data", 50000}));
	source = wide_store->prepare_analysis_sample(RowsSampling{100}, ids);
	ASSERT_TRUE(source) << source.error().text();
	auto columns = wide_store->connection().query(
	    "SELECT count(*), sum(c19 - c0) FROM mv_analysis_sample");
	ASSERT_TRUE(columns) << columns.error().text();
	EXPECT_EQ(columns->rows[0][0].as_uint64(), 100u);
	EXPECT_EQ(columns->rows[0][1].as_int64(), 1900);
}

} // namespace
} // namespace murvanto::data
