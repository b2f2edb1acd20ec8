// Formula columns and type changes over the generated data set (10M rows x 12
// columns, the CSV the import benchmark writes into $TMPDIR/murvanto-bench,
// reached here through a hard link of its own so that the project written
// beside it stays apart from the other benchmarks'). Goals:
// - a page of 100 rows showing two formula columns, sorted by one of them,
//   within 1.2x the same statement sent raw + 5 ms;
// - a formula preview under 100 ms;
// - preview_cast and cast_column of a text column to numeric within 1.3x the
//   raw TRY_CAST count (and, for the cast, the view rebuild);
// - an edited file whose earlier project has 128 formula columns carries them
//   over in under 2 s (from the start of the carry-over to the end of the
//   opening), whether all of them still build or one reads a gone column.
// Run by hand on a quiet machine: build/bench/murvanto_formula_bench [rows] [repeats]
// (build/bench/murvanto_formula_bench carry [repeats] runs the carry-over lines alone).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "data/db/database.hpp"
#include "data/sql/cells.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "bench/bench_data.hpp"

namespace fs = std::filesystem;
using namespace murvanto::data;
using murvanto::Json;
using murvanto::bench::die;
using murvanto::bench::median_of;
using murvanto::bench::seconds;

namespace {

double millis(const std::function<void()>& body) {
	auto start = std::chrono::steady_clock::now();
	body();
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void create(DataStore& store, const DerivedDefinition& definition) {
	auto preview = store.preview_derived_column(definition, std::nullopt, {});
	if (!preview) die("preview " + definition.id, preview.error());
	auto created = store.create_derived_column(definition, preview->dataset_revision, preview->fingerprint);
	if (!created) die("create " + definition.id, created.error());
}

void report(const char* name, const murvanto::bench::Paired& p, double ratio_goal, double slack_ms,
            murvanto::bench::Tally& tally) {
	const double ours = p.ours * 1e3, raw = p.raw * 1e3;
	// The goal on the median ratio: ours <= goal x raw + slack, round by round.
	const bool met = p.compared() && p.ratio <= ratio_goal + slack_ms / raw;
	tally.add(p, met);
	std::printf("%-52s ours %9.2f ms   raw %9.2f ms   %s\n", name, ours, raw, murvanto::bench::verdict(p, met).c_str());
}

// A raw statement's failure text, or nothing when it ran.
template <class T>
std::optional<std::string> failure_of(const murvanto::Result<T>& result) {
	if (result) return std::nullopt;
	return result.error().text();
}

// The seconds from the start of the carry-over of `count` formulas (the
// chain of each reading the one before; with `gone`, the middle one reads a
// column the edit removed) to the end of the opening of the edited file.
double carry_over_seconds(const fs::path& folder, std::size_t count, bool gone) {
	fs::remove_all(folder);
	fs::create_directories(folder);
	const fs::path source = folder / "carry.csv";
	auto write_rows = [&](bool with_gone, long rows) {
		std::ofstream out(source, std::ios::trunc);
		out << (with_gone ? "a,b,name,gone\n" : "a,b,name\n");
		for (long row = 0; row < rows; ++row) {
			out << row << ',' << row % 97 << ",n" << row % 13;
			if (with_gone) out << ',' << row;
			out << '\n';
		}
	};
	write_rows(true, 100'000);
	{
		auto store = DataStore::open(source.string(), std::nullopt, folder / "storage");
		if (!store) die("carry-over open", store.error());
		ProjectFile project = (*store)->current_project(Json(), Json::array());
		for (std::size_t i = 0; i < count; ++i) {
			const std::string n = std::to_string(i);
			std::string expression = i == 0 ? "a * 2 + b" : "f" + std::to_string(i - 1) + " + b";
			if (gone && i == count / 2) expression = "gone + 1";
			if (gone && i == count / 2 + 1) expression = "f0 + 1";
			project.derived_columns.push_back({"f" + n, "F" + n, expression});
		}
		auto value = project_to_value(project);
		if (!value) die("carry-over project", value.error());
		if (auto written = write_json_atomic((*store)->project_path(), *value); !written) {
			die("carry-over project", written.error());
		}
	}
	write_rows(false, 100'001);
	std::chrono::steady_clock::time_point started;
	DataStore::set_carry_over_hook([&](const std::string&) { started = std::chrono::steady_clock::now(); });
	auto store = DataStore::open(source.string(), std::nullopt, folder / "storage");
	const auto ended = std::chrono::steady_clock::now();
	DataStore::set_carry_over_hook(nullptr);
	if (!store) die("carry-over reopen", store.error());
	const std::size_t expected = gone ? count - 1 : count;
	if ((*store)->derived().size() != expected) {
		std::fprintf(stderr, "carried %zu formulas of %zu\n", (*store)->derived().size(), expected);
		std::exit(1);
	}
	return std::chrono::duration<double>(ended - started).count();
}

// The carry-over lines: a step table by formula count, and the goal at 128.
bool carry_over_lines(int repeats) {
	const fs::path folder = fs::temp_directory_path() / "murvanto-bench" / "formula-carry-over";
	bool met = true;
	for (const bool gone : {false, true}) {
		for (const std::size_t count : {8, 16, 32, 48, 128}) {
			std::vector<double> samples;
			for (int i = 0; i < repeats; ++i) samples.push_back(carry_over_seconds(folder, count, gone));
			const double o = median_of(samples) * 1e3;
			char name[96];
			std::snprintf(name, sizeof name, "carry over %zu formulas%s", count, gone ? ", one reads a gone column" : "");
			if (count == kMaxSavedDerived) {
				const bool line_met = o < 2000;
				met = met && line_met;
				std::printf("%-52s ours %9.2f ms   goal < 2000 ms %s\n", name, o, line_met ? "goal met" : "GOAL MISSED");
			} else {
				std::printf("%-52s ours %9.2f ms\n", name, o);
			}
		}
	}
	fs::remove_all(folder);
	return met;
}

} // namespace

int main(int argc, char** argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	if (argc > 1 && std::string(argv[1]) == "carry") {
		const bool met = carry_over_lines(argc > 2 ? std::atoi(argv[2]) : 3);
		if (!met) std::printf("the carry-over missed its goal\n");
		return 0;
	}
	const bool carry_met = carry_over_lines(1);
	const long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
	const fs::path dir = fs::temp_directory_path() / "murvanto-bench";
	const fs::path csv = murvanto::bench::generated_csv(rows);
	const fs::path linked = dir / ("formula-" + csv.filename().string());
	if (!fs::exists(linked)) fs::create_hard_link(csv, linked);
	const fs::path storage = dir / "formula-storage";
	fs::remove_all(storage);
	fs::remove(fs::path(linked.string() + ".murvanto.json"));

	auto opened = DataStore::open(linked.string(), std::nullopt, storage);
	if (!opened) die("open", opened.error());
	DataStore& store = **opened;
	std::printf("data: %s, %llu rows\n", linked.c_str(), static_cast<unsigned long long>(store.info().row_count.value_or(0)));

	murvanto::bench::Tally tally;
	bool absolute_met = true;
	const DerivedDefinition score{"score", "Score", "int_a * 2 + real_a"};
	const DerivedDefinition label{"label", "Label", "upper(cat_a) || '-' || cat_b"};
	const DerivedDefinition as_text{"int_text", "Int as text", "CAST(int_a AS VARCHAR)"};

	// A formula preview: validation, description and three single-row reads.
	{
		std::vector<double> ours;
		for (int i = 0; i < repeats; ++i) {
			ours.push_back(millis([&] {
				if (auto p = store.preview_derived_column(score, std::nullopt, {}); !p) die("preview", p.error());
			}));
		}
		const double o = median_of(ours);
		const bool met = o < 100;
		absolute_met = absolute_met && met;
		std::printf("%-52s ours %9.2f ms   goal < 100 ms  %s\n", "formula preview", o, met ? "goal met" : "GOAL MISSED");
	}

	create(store, score);
	create(store, label);

	// A page showing both formula columns, sorted by the first.
	{
		std::vector<std::string> columns;
		for (const auto& column : store.info().columns) columns.push_back(column.id);
		PageRequest request{store.info().id, columns, {}, {SortRule{"score", true}}, 0, 100};
		auto resolved = store.resolve_columns(columns);
		auto order_by = store.order_by_clause(request.sorting);
		if (!resolved || !order_by) std::exit(1);
		const std::string rid = plots::quote_identifier(store.row_id_column());
		std::string sql = "SELECT " + rid;
		for (const auto& column : *resolved) sql += "," + column_expression(column);
		sql += " FROM mv_data WHERE TRUE ORDER BY " + *order_by + " LIMIT 100 OFFSET 0";
		const auto p = murvanto::bench::paired(
		    [&] {
			    store.clear_caches();
			    if (auto page = store.query_page(request); !page) die("page", page.error());
			    return true;
		    },
		    [&] {
			    auto r = store.connection().query(sql);
			    return r ? std::nullopt : std::optional(r.error().text());
		    },
		    repeats);
		report("page of 100, two formulas, sorted by one", p, 1.2, 5, tally);
	}

	// A text column converted to numeric: the formula's text of int_a.
	create(store, as_text);
	const std::string count_sql =
	    "SELECT count(x), count(*) FILTER (WHERE x IS NOT NULL AND TRY_CAST(trim(x) AS BIGINT) IS NULL) FROM (SELECT "
	    "CAST(int_a AS VARCHAR) AS x FROM mv_typed)";
	const auto raw_count = [&] {
		auto r = store.connection().query(count_sql);
		return r ? std::nullopt : std::optional(r.error().text());
	};
	{
		const auto p = murvanto::bench::paired(
		    [&] {
			    if (auto preview = store.preview_cast("int_text", VariableKind::Numeric); !preview) {
				    die("preview_cast", preview.error());
			    }
			    return true;
		    },
		    raw_count, repeats);
		report("preview_cast text -> numeric", p, 1.3, 0, tally);
	}
	{
		// Every round converts the column and converts it back: the raw side
		// is one count and one rebuild, the work each conversion needs.
		const auto p = murvanto::bench::paired(
		    [&] {
			    const bool numeric = store.info().type_overrides.contains("int_text");
			    auto cast = store.cast_column("int_text", numeric ? std::nullopt : std::optional(VariableKind::Numeric),
			                                  store.info().revision);
			    if (!cast) die("cast_column", cast.error());
			    return true;
		    },
		    [&]() -> std::optional<std::string> {
			    if (auto failed = raw_count()) return failed;
			    return failure_of(store.rebuild_views());
		    },
		    repeats);
		report("cast_column text -> numeric (and back)", p, 1.3, 0, tally);
	}
	tally.print();
	if (!absolute_met) std::printf("the formula preview missed its goal\n");
	if (!carry_met) std::printf("the carry-over missed its goal\n");
	return 0;
}
