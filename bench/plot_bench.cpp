// Chart queries over the generated data set (bench_data.hpp), each timed
// through DataStore::query_plot next to a hand-written SQL that computes the
// same chart, run straight on the same DuckDB connection: a 24-bin
// histogram, a 17-category bar chart with three measures, a monthly line, a
// two-dimension heat map and a 10,000-point scatter with its statistics, each
// without filters and under a two-filter selection. Goal: within 1.3x of raw,
// the median ratio of rounds that alternate which side runs first.
// Run by hand on a quiet machine: build/bench/murvanto_plot_bench [rows] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_data.hpp"
#include "data/records/plots.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
using namespace murvanto::data;
using namespace murvanto::data::plots;
using murvanto::bench::die;
using murvanto::bench::median_of;
using murvanto::bench::seconds;

namespace {

// Count is built without a column, since it counts rows; the other statistics used here name
// theirs.
Measure measure(Statistic stat, std::optional<std::string> column = std::nullopt) {
	return Measure{std::move(column), stat, std::nullopt, std::nullopt};
}

// One chart described twice, as a store query and as hand-written SQL. The two must keep the same
// bins, columns and limits, or the ratio compares different work.
struct Case {
	std::string name;
	PlotQuery query;
	// The raw statements; `W` stands for the filter clause.
	std::vector<std::string> raw;
};

// Replaces every marker, as the histogram and heat map statements carry two each. The search
// restarts from the beginning after each replacement, so the clause put in must not contain the
// marker itself, or the loop would not end.
std::string with_where(std::string sql, const std::string& where) {
	for (std::size_t at; (at = sql.find("{W}")) != std::string::npos;) sql.replace(at, 3, where);
	return sql;
}

std::vector<Case> cases(const std::string& dataset_id) {
	const auto aggregate = [&](std::vector<Dimension> dimensions, std::vector<Measure> measures) {
		PlotQuery q;
		q.dataset_id = dataset_id;
		q.mode = PlotMode::Aggregate;
		q.dimensions = std::move(dimensions);
		q.measures = std::move(measures);
		q.limit = 5000;
		return q;
	};
	// Points mode is described by point columns instead of dimensions and measures, so it does not
	// go through the helper above.
	PlotQuery scatter;
	scatter.dataset_id = dataset_id;
	scatter.mode = PlotMode::Points;
	scatter.point_columns = {"real_a", "int_a"};
	// The same number as the LIMIT in the raw points statement below; change both together.
	scatter.limit = 10000;
	// In the binned statements the maximum would fall one bin past the end, so least() pulls it
	// back. With lo 0, hi 48 and 24 bins, each bin is 2 wide and 48 gives 24, which becomes 23.
	// The clause sits in parentheses so that an OR inside it cannot absorb the NULL checks after
	// it. The regr functions take y first, so int_a is fitted on real_a.
	return {
	    {"histogram, 24 bins of real_a",
	     aggregate({{"real_a", Binning::Width, 24u, {}, {}}}, {measure(Statistic::Count)}),
	     {"WITH r AS (SELECT min(real_a) AS lo, max(real_a) AS hi FROM mv_data WHERE {W}) "
	      "SELECT least(23, floor((real_a - lo) / ((hi - lo) / 24))) AS b, count(*) FROM mv_data, r "
	      "WHERE ({W}) AND real_a IS NOT NULL GROUP BY b ORDER BY b"}},
	    {"bar, 17 categories x 3 measures",
	     aggregate({{"cat_a", Binning::Exact, {}, {}, {}}},
	               {measure(Statistic::Count), measure(Statistic::Mean, "int_a"), measure(Statistic::Sum, "real_a")}),
	     {"SELECT cat_a, count(*), avg(int_a), sum(real_a) FROM mv_data WHERE ({W}) AND cat_a IS NOT NULL "
	      "GROUP BY cat_a ORDER BY cat_a"}},
	    {"monthly line over ts",
	     aggregate({{"ts", Binning::Date, {}, Interval::Month, {}}},
	               {measure(Statistic::Count), measure(Statistic::Mean, "real_a")}),
	     {"SELECT date_trunc('month', ts) AS m, count(*), avg(real_a) FROM mv_data WHERE ({W}) AND ts IS NOT NULL "
	      "GROUP BY m ORDER BY m"}},
	    {"heat map, cat_b x 10 bins of int_a",
	     aggregate({{"cat_b", Binning::Exact, {}, {}, {}}, {"int_a", Binning::Width, 10u, {}, {}}},
	               {measure(Statistic::Count)}),
	     {"WITH r AS (SELECT min(int_a) AS lo, max(int_a) AS hi FROM mv_data WHERE {W}) "
	      "SELECT cat_b, least(9, floor((int_a - lo) / ((hi - lo) / 10))) AS b, count(*) FROM mv_data, r "
	      "WHERE ({W}) AND cat_b IS NOT NULL AND int_a IS NOT NULL GROUP BY cat_b, b ORDER BY cat_b, b"}},
	    {"scatter, 10,000 points with statistics",
	     scatter,
	     {"SELECT count(*), corr(real_a, int_a), regr_slope(int_a, real_a), regr_intercept(int_a, real_a), "
	      "regr_r2(int_a, real_a) FROM mv_data WHERE ({W}) AND real_a IS NOT NULL AND int_a IS NOT NULL",
	      "SELECT id, real_a, int_a FROM mv_data WHERE ({W}) AND real_a IS NOT NULL AND int_a IS NOT NULL "
	      "ORDER BY id LIMIT 10000"}},
	};
}

} // namespace

int main(int argc, char** argv) {
	// Line buffering shows each result as soon as it is ready, even when the output goes to a pipe
	// or file.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
	auto csv = murvanto::bench::bench_csv(rows);
	if (!csv) die("generate", csv.error());
	std::unique_ptr<DataStore> store;
	const double open = seconds([&] {
		auto opened = DataStore::open(csv->string(), std::nullopt, murvanto::bench::bench_folder() / "plot-storage");
		if (!opened) die("open", opened.error());
		// Moved out of the lambda so that the store outlives the timed block and serves every
		// chart below.
		store = std::move(*opened);
	});
	std::printf("data: %s, %llu rows; open %.3f s (the first one imports)\n", csv->c_str(),
	            static_cast<unsigned long long>(store->info().row_count.value_or(0)), open);

	const std::vector<Filter> selection = {CategoricalFilter{"cat_a", {"cat_3", "cat_5"}},
	                                       NumericFilter{"int_b", -10.0, 10.0}};
	murvanto::bench::Tally tally;
	std::printf("| chart | filters | ours ms | raw ms | median ratio | rows |\n|---|---|---|---|---|---|\n");
	for (const bool filtered : {false, true}) {
		// Each pass builds the cases anew and works on a copy, so setting the filters here does
		// not leak into another run.
		for (auto c : cases(store->info().id)) {
			if (filtered) c.query.filters = selection;
			// Both sides filter by the store's own clause, so they select the same rows. It is
			// built before the timing starts, so neither side's time includes this call.
			auto where = store->where_clause(c.query.filters);
			if (!where) die("where", where.error());
			std::size_t got = 0;
			const auto p = murvanto::bench::paired(
			    [&] {
				    auto result = store->query_plot(c.query);
				    if (!result) die(c.name, result.error());
				    // Overwritten on each repeat; the table shows the row count of the last run.
				    got = result->rows.size();
				    return true;
			    },
			    [&]() -> std::optional<std::string> {
				    // The statements of a chart are timed as one, so the raw scatter costs its
				    // statistics plus its points. The first failure ends this side, and its text
				    // is handed back in place of a result.
				    for (const auto& sql : c.raw) {
					    auto result = store->connection().query(with_where(sql, *where));
					    if (!result) return result.error().text();
				    }
				    return std::nullopt;
			    },
			    repeats);
			// A failed raw side cannot meet the goal. Otherwise the median ratio decides, which
			// need not equal the quotient of the two printed times.
			const bool met = p.compared() && p.ratio <= 1.3;
			tally.add(p, met);
			std::printf("| %s | %s | %.1f | %.1f | %s | %zu |\n", c.name.c_str(), filtered ? "two" : "none",
			            p.ours * 1e3, p.raw * 1e3, murvanto::bench::verdict(p, met).c_str(), got);
		}
	}
	tally.print();
	return 0;
}
