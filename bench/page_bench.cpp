// Page queries over the generated data set (10M rows x 12 columns, the same
// CSV the import benchmark writes into $TMPDIR/murvanto-bench), each timed
// through DataStore::query_page next to the very statements it runs (the page
// SELECT and, when filtered, the COUNT) sent straight to the same DuckDB
// connection. Goals: every page within 1.2x the raw statements + 5 ms, and the
// unsorted page at offset 5M under 20 ms.
// The raw side is the single statement a page would be without the store's
// two-step read of sorted and filtered pages (ids first, then their cells).
// Each line runs both sides `repeats` times in alternating order and prints
// the median ratio; a raw statement that fails (out of memory, say) leaves
// its line without comparison, never counted as a goal met.
// Run by hand on a quiet machine: build/bench/murvanto_page_bench [rows] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_data.hpp"
#include "data/db/database.hpp"
#include "data/reads/page.hpp"
#include "data/sql/cells.hpp"
#include "data/sql/clauses.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
using namespace murvanto::data;
using murvanto::bench::die;
using murvanto::bench::median_of;
using murvanto::bench::seconds;

namespace {

// The statements query_page runs for `request`, built from the same pieces.
std::vector<std::string> raw_statements(const DataStore& store, const PageRequest& request) {
	auto columns = store.resolve_columns(request.columns);
	auto where = store.where_clause(request.filters);
	auto order_by = store.order_by_clause(request.sorting);
	if (!columns || !where || !order_by) std::exit(1);
	const std::string rid = plots::quote_identifier(store.row_id_column());
	std::string condition = *where;
	std::uint64_t offset = request.offset;
	if (request.filters.empty() && request.sorting.empty()) {
		condition = rid + " >= " + std::to_string(request.offset) + " AND " + rid + " < " +
		            std::to_string(request.offset + request.limit);
		offset = 0;
	}
	std::string sql = "SELECT " + rid;
	for (const auto& column : *columns) sql += "," + column_expression(column);
	sql += " FROM mv_data WHERE " + condition + " ORDER BY " + *order_by + " LIMIT " + std::to_string(request.limit) +
	       " OFFSET " + std::to_string(offset);
	std::vector<std::string> out = {sql};
	if (*where != "TRUE") out.push_back("SELECT COUNT(*) FROM mv_data WHERE " + *where);
	return out;
}

} // namespace

int main(int argc, char** argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	const fs::path dir = fs::temp_directory_path() / "murvanto-bench";
	const fs::path csv = murvanto::bench::generated_csv(rows);

	std::unique_ptr<DataStore> store;
	const double open = seconds([&] {
		auto opened = DataStore::open(csv.string(), std::nullopt, dir / "page-storage");
		if (!opened) die("open", opened.error());
		store = std::move(*opened);
	});
	std::printf("data: %s, %llu rows; open %.3f s (the first one imports)\n", csv.c_str(),
	            static_cast<unsigned long long>(store->info().row_count.value_or(0)), open);

	std::vector<std::string> all_columns;
	for (const auto& column : store->info().columns) all_columns.push_back(column.id);
	const std::uint64_t middle = static_cast<std::uint64_t>(rows / 2);
	struct Case {
		const char* name;
		std::vector<Filter> filters;
		std::vector<SortRule> sorting;
		std::uint64_t offset;
		double absolute_goal_ms; // 0: only the ratio goal
	};
	const std::vector<Case> cases = {
	    {"first page", {}, {}, 0, 0},
	    {"page at the middle, unsorted", {}, {}, middle, 20},
	    {"numeric sort (real_b desc), first page", {}, {{"real_b", true}}, 0, 0},
	    {"string sort (note) at the middle", {}, {{"note", false}}, middle, 0},
	    {"categorical + numeric filter, with count",
	     {CategoricalFilter{"cat_a", {"cat_3", "cat_5"}}, NumericFilter{"int_b", -10.0, 10.0}},
	     {},
	     0,
	     0},
	    {"text search over note and sparse",
	     {TextFilter{"note", {"ab"}, TextMode::Any, false}, TextFilter{"sparse", {"v12"}, TextMode::Any, false}},
	     {},
	     0,
	     0},
	};
	const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
	murvanto::bench::Tally tally;
	for (const auto& c : cases) {
		PageRequest request{store->info().id, all_columns, c.filters, c.sorting, c.offset, 100};
		const auto statements = raw_statements(*store, request);
		std::size_t got_rows = 0;
		const auto p = murvanto::bench::paired(
		    [&] {
			    store->clear_caches();
			    auto page = store->query_page(request);
			    if (!page) die(c.name, page.error());
			    got_rows = page->rows.size();
			    return true;
		    },
		    [&]() -> std::optional<std::string> {
			    for (const auto& sql : statements) {
				    auto result = store->connection().query(sql);
				    if (!result) return result.error().text();
			    }
			    return std::nullopt;
		    },
		    repeats);
		std::vector<double> ours_cached;
		for (int i = 0; i < repeats; ++i) {
			ours_cached.push_back(seconds([&] {
				if (!store->query_page(request)) std::exit(1);
			}));
		}
		const double o = p.ours * 1e3, oc = median_of(ours_cached) * 1e3, r = p.raw * 1e3;
		bool met = p.compared() && o <= 1.2 * r + 5;
		if (c.absolute_goal_ms > 0) met = met && o < c.absolute_goal_ms;
		tally.add(p, met);
		std::printf("%-44s ours %9.2f ms (count cached %9.2f)   raw %9.2f ms   rows %3zu  %s\n", c.name, o, oc, r,
		            got_rows, murvanto::bench::verdict(p, met).c_str());
	}
	tally.print();
	return 0;
}
