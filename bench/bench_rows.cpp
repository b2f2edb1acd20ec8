// Distributions and exports of the dataset store next to the raw statements
// that compute the same numbers, over the Parquet file of the main benchmark
// ($TMPDIR/murvanto-bench/data-<rows>.parquet; run murvanto_bench once first
// to generate it). Every figure is printed with its ratio to the raw SQL.
// A raw side that fails (out of memory at the dataset settings, say) is
// reported as "raw failed: no comparison" and the benchmark goes on.
// Run by hand on a quiet machine: build/bench/murvanto_bench_rows [rows] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_data.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/reads/sampling.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
namespace data = murvanto::data;
using data::plots::quote_identifier;
using data::plots::quote_literal;

namespace {

using murvanto::bench::seconds;

// A raw figure, or why the raw side could not be run.
struct Raw {
	double seconds = 0;
	// Empty means the raw statement ran. Once it is set, the time beside it may cover only part of
	// the work, and no report reads it.
	std::optional<std::string> failure;
};

void report(const char* name, double ours, const Raw& raw) {
	if (raw.failure) {
		std::printf("%-46s ours %9.3f ms   raw failed: no comparison (%s)\n", name, ours * 1e3,
		            murvanto::bench::first_words(*raw.failure).c_str());
		return;
	}
	// Times come in as seconds and print as milliseconds: 0.150 s against 0.100 s prints 150.000,
	// 100.000 and ratio 1.50. Below 1 the store was faster.
	std::printf("%-46s ours %9.3f ms   raw %9.3f ms   ratio %5.2f\n", name, ours * 1e3, raw.seconds * 1e3,
	            ours / raw.seconds);
}

void report(const char* name, const murvanto::bench::Paired& p) {
	if (!p.compared()) {
		// Zero seconds will do here, because the other overload prints no raw time once a failure
		// is set.
		report(name, p.ours, Raw{0, p.raw_failure});
		return;
	}
	// The ratio comes from the pairing and is not worked out from the two times printed, so
	// dividing those may give a slightly different figure.
	std::printf("%-46s ours %9.3f ms   raw %9.3f ms   median ratio %5.2f\n", name, p.ours * 1e3, p.raw * 1e3,
	            p.ratio);
}

// The failure text of a raw statement, or nothing when it ran.
template <class T>
std::optional<std::string> failure_of(const murvanto::Result<T>& result) {
	if (result) return std::nullopt;
	return result.error().text();
}

// For setup and for the store's side, where a failure leaves nothing to measure: it ends the
// process with status 1. Raw statements under measurement go through failure_of instead, so that
// the run continues. std::exit does not unwind main, so the folders cleaned up at its end stay on
// disk.
template <class T>
T must(murvanto::Result<T> result, const char* what) {
	if (!result) {
		std::fprintf(stderr, "%s: %s\n", what, result.error().message.c_str());
		std::exit(1);
	}
	return std::move(*result);
}

void must(const murvanto::Status& status, const char* what) {
	if (!status) {
		std::fprintf(stderr, "%s: %s\n", what, status.error().message.c_str());
		std::exit(1);
	}
}

std::string number(double value) { return murvanto::format_plain_double(value); }

// The statements a person would write for one column's histogram or value
// counts and its summary, over `relation` with the condition `where`.
std::optional<std::string> raw_distribution(data::db::Connection& conn, const data::Column& column, const std::string& relation,
                      const std::string& where) {
	const std::string q = quote_identifier(column.id);
	if (column.kind == data::VariableKind::Numeric || column.kind == data::VariableKind::Date) {
		// TRY_CAST turns a value that does not convert into NULL where a plain cast would fail the
		// statement. Dates become milliseconds since the epoch, so both kinds share the bin
		// arithmetic below.
		const std::string e = column.kind == data::VariableKind::Numeric
		                          ? "TRY_CAST(" + q + " AS DOUBLE)"
		                          : "epoch_ms(TRY_CAST(" + q + " AS TIMESTAMP))::DOUBLE";
		// The range ignores `where`, so the counts of all rows and of the filtered rows fall into
		// the same bins.
		auto range = conn.query("SELECT min(" + e + "),max(" + e + ") FROM " + relation + " WHERE isfinite(" + e + ")");
		if (!range) return range.error().text();
		// With no finite value min and max are NULL, and both ends become 0. The width is then 1
		// and each row lands in bin -1.
		const double low = range->rows[0][0].as_double().value_or(0);
		const double high = range->rows[0][1].as_double().value_or(0);
		// A column with a single value has no spread, and the width of 1 keeps the bin expression
		// from dividing by zero.
		const double width = high > low ? (high - low) / 32 : 1;
		// One scan counts all rows and the filtered ones per bin. With low 0 and high 64 the width
		// is 2: 5 falls in bin 2, while 64 gives 32 and is clamped to 31, so the maximum shares
		// the last bin. NULL and non-finite values go to bin -1.
		if (auto failed = failure_of(conn.query("SELECT CASE WHEN " + e + " IS NULL OR NOT isfinite(" + e +
		                ") THEN -1 ELSE LEAST(GREATEST(FLOOR((" + e + "-(" + number(low) + "))/" + number(width) +
		                "),0),31)::INTEGER END, COUNT(*), COUNT(*) FILTER (WHERE " + where + ") FROM " + relation +
		                " GROUP BY 1")))
			return failed;
		// Non-finite numbers become NULL here, so the summary counts them as missing and leaves
		// them out of the mean and the quartiles.
		const std::string v = column.kind == data::VariableKind::Numeric
		                          ? "CASE WHEN isfinite(" + q + ") THEN " + q + " END"
		                          : "TRY_CAST(" + q + " AS TIMESTAMP)";
		// Timestamps are averaged as seconds since the epoch and then turned back into a
		// timestamp.
		const std::string mean = column.kind == data::VariableKind::Numeric ? "avg(v)" : "to_timestamp(avg(epoch(v)))";
		return failure_of(conn.query("SELECT count(v),count(*)-count(v),count(DISTINCT v),min(v),quantile_cont(v,[0.25,0.5,0.75])," +
		                mean + ",max(v) FROM (SELECT " + v + " AS v FROM " + relation + " WHERE " + where + ")"));
	} else {
		// The total count decides the order and the value breaks ties, so which values pass the
		// limit does not vary between runs.
		if (auto failed = failure_of(conn.query("SELECT CAST(" + q + " AS VARCHAR) AS value, COUNT(*) AS bg, COUNT(*) FILTER (WHERE " + where +
		                ") FROM " + relation + " GROUP BY 1 ORDER BY bg DESC, value LIMIT 257")))
			return failed;
		// Other kinds get only the present, missing and distinct counts: no minimum, quartiles or
		// mean.
		return failure_of(conn.query("SELECT count(v),count(*)-count(v),count(DISTINCT v) FROM (SELECT " + q +
		                             " AS v FROM " + relation + " WHERE " + where + ")"));
	}
}

} // namespace

int main(int argc, char** argv) {
	// Line buffering shows each figure as soon as it is ready, even through a pipe, and keeps the
	// finished lines if the process is killed later.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	// Text that is not a number becomes 0, which ends at the missing-file message below unless a
	// data-0.parquet exists.
	const long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	const fs::path dir = fs::temp_directory_path() / "murvanto-bench";
	const fs::path parquet = dir / ("data-" + std::to_string(rows) + ".parquet");
	if (!fs::exists(parquet)) {
		std::fprintf(stderr, "%s is missing: run murvanto_bench %ld first\n", parquet.c_str(), rows);
		return 1;
	}
	const fs::path storage = dir / "rows-storage";
	// Starts without the storage of an earlier run, whose stored samples could otherwise shorten
	// the first timings.
	fs::remove_all(storage);
	auto store = must(data::DataStore::open(parquet.string(), std::nullopt, storage), "open");
	// A copy, because the raw side still walks these columns after the store has been reset and
	// reopened.
	const std::vector<data::Column> columns = store->info().columns;
	std::vector<std::string> ids;
	for (const auto& column : columns) ids.push_back(column.id);
	std::printf("data: %s, %zu columns, %llu rows\n", parquet.c_str(), columns.size(),
	            static_cast<unsigned long long>(store->info().row_count.value_or(0)));

	data::db::Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	// Spilling as the dataset databases do.
	config.temp_directory = (dir / "rows-raw.spill").string();
	fs::remove(dir / "rows-raw.duckdb");
	auto raw_db = must(data::db::Database::open((dir / "rows-raw.duckdb").string(), config), "raw database");
	auto raw = must(raw_db->connect(), "raw connection");
	const std::string source = "read_parquet(" + quote_literal(parquet.string()) + ")";
	// A temporary view belongs to its connection, so it has to be created again after the reopen
	// further down. It holds no rows: each query on it reads the Parquet file.
	must(raw->execute("CREATE TEMP VIEW t AS SELECT * FROM " + source), "raw view");
	(void)raw->query("SELECT count(*) FROM t"); // warm the page cache

	// The same condition twice, as a filter for the store and as SQL for the raw side. Change both
	// together, or the ratios compare different rows.
	const std::vector<data::Filter> filters = {data::NumericFilter{"int_b", 0.0, 20.0}};
	const std::string where = "(TRY_CAST(\"int_b\" AS DOUBLE) BETWEEN 0 AND 20)";
	// A raw side that runs out of memory leaves its line without comparison;
	// the benchmark goes on with the next line.
	auto raw_all = [&](const std::string& relation, const std::string& condition) {
		Raw out;
		out.seconds = seconds([&] {
			for (const auto& column : columns) {
				// After the first failure the remaining columns are skipped, since the line can no
				// longer be compared.
				if (!out.failure) out.failure = raw_distribution(*raw, column, relation, condition);
			}
		});
		return out;
	};
	auto raw_side = [&](const std::string& relation, const std::string& condition) {
		// Both strings are copied into the returned closure: the parameters refer to temporaries
		// made from the literals at the call, which a closure kept longer would outlive.
		return [&, relation, condition] { return raw_all(relation, condition).failure; };
	};
	const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

	// ---- every column over all rows ----
	const data::DistributionOptions full{data::FullSampling{}, std::nullopt};
	const auto full_line = murvanto::bench::paired(
	    [&] {
		    // Cleared in every round, or the later rounds would time the cache and not the
		    // computation.
		    store->clear_caches();
		    must(store->distributions_with_options(ids, {}, full), "full");
		    return true;
	    },
	    raw_side("t", "TRUE"), rounds);
	report("12 distributions, all rows, unfiltered", full_line);
	// Depends on the caches filled by the last round above, so it must stay ahead of the filtered
	// line, which clears them. The raw figure is the uncached one again.
	double ours_cached = seconds([&] { must(store->distributions_with_options(ids, {}, full), "full again"); });
	report("  the same again (cached)", ours_cached, Raw{full_line.raw, full_line.raw_failure});
	const auto filtered_line = murvanto::bench::paired(
	    [&] {
		    store->clear_caches();
		    must(store->distributions_with_options(ids, filters, full), "full filtered");
		    return true;
	    },
	    raw_side("t", where), rounds);
	report("12 distributions, all rows, filtered", filtered_line);

	// ---- the automatic sample ----
	const data::DistributionOptions automatic{data::AutoSampling{}, std::nullopt};
	// The raw sample below takes its size from the same function, so both sides work on equally
	// large samples.
	const std::uint64_t sample = data::automatic_sample_rows(columns.size());
	Raw raw_sample_build;
	raw_sample_build.seconds = seconds([&] {
		// An ordinary table, not a temporary one, so that it is still in the file after the
		// reopen. If this fails there is no `s`, and the sampled raw lines fail with it.
		raw_sample_build.failure = failure_of(raw->execute("CREATE OR REPLACE TABLE s AS SELECT * FROM " + source +
		                                                 " USING SAMPLE " + std::to_string(sample) + " ROWS"));
	});
	Raw raw_sampled = raw_all("s", "TRUE");
	// Asked for ahead of the distributions so that the drawing gets its own time. The two are
	// added up again below.
	double ours_prepare = seconds([&] { must(store->prepare_analysis_sample(automatic.sampling, ids), "sample"); });
	report("auto sample of 12 columns: draw and copy", ours_prepare, raw_sample_build);
	double ours_auto = seconds([&] { must(store->distributions_with_options(ids, {}, automatic), "auto"); });
	report("12 distributions, auto sample, unfiltered", ours_auto, raw_sampled);
	// Sums both steps on each side: 300 + 200 ms against 400 + 600 ms gives a ratio of 0.50. A
	// failed build is reported before a failed query.
	report("  sample and distributions together", ours_prepare + ours_auto,
	       Raw{raw_sample_build.seconds + raw_sampled.seconds,
	           raw_sample_build.failure ? raw_sample_build.failure : raw_sampled.failure});
	double ours_auto_filtered =
	    seconds([&] { must(store->distributions_with_options(ids, filters, automatic), "auto filtered"); });
	Raw raw_sampled_filtered = raw_all("s", where);
	report("12 distributions, auto sample, filtered", ours_auto_filtered, raw_sampled_filtered);
	// Both databases closed and reopened: the sample tables are read back cold.
	store.reset();
	// The storage folder is deliberately left in place here, since the stored sample is what this
	// open should find.
	store = must(data::DataStore::open(parquet.string(), std::nullopt, storage), "reopen");
	double ours_reused = seconds([&] { must(store->distributions_with_options(ids, {}, automatic), "auto reopened"); });
	// The connection goes before its database, and both before the same file is opened again.
	raw.reset();
	raw_db.reset();
	raw_db = must(data::db::Database::open((dir / "rows-raw.duckdb").string(), config), "raw database");
	raw = must(raw_db->connect(), "raw connection");
	must(raw->execute("CREATE TEMP VIEW t AS SELECT * FROM " + source), "raw view");
	Raw raw_reopened = raw_all("s", "TRUE");
	report("12 distributions, stored sample after reopen", ours_reused, raw_reopened);

	// ---- a filtered export to Parquet ----
	const std::vector<std::string> exported = {"id", "int_a", "real_a", "cat_a", "day", "note", "ts"};
	std::string list;
	for (const auto& id : exported) list += (list.empty() ? "" : ",") + quote_identifier(id);
	const fs::path ours_file = dir / "rows-export-ours.parquet";
	const fs::path raw_file = dir / "rows-export-raw.parquet";
	// Leftovers of an earlier run are removed, so the sizes printed below belong to this one.
	fs::remove(ours_file);
	fs::remove(raw_file);
	data::ExportRequest request;
	request.path = ours_file.string();
	request.format = data::ExportFormat::Parquet;
	request.filters = filters;
	request.columns = exported;
	double ours_export = seconds([&] { must(store->export_dataset(request), "export"); });
	Raw raw_export;
	raw_export.seconds = seconds([&] {
		raw_export.failure = failure_of(raw->execute("COPY (SELECT " + list + " FROM t WHERE " + where + ") TO " +
		                                           quote_literal(raw_file.string()) +
		                                           " (FORMAT PARQUET, COMPRESSION ZSTD)"));
	});
	report("filtered export to Parquet (7 columns)", ours_export, raw_export);
	std::error_code size_error;
	// Megabytes are decimal: 2,500,000 bytes prints as 2.5. A failed raw export shows 0.0 without
	// looking at its file.
	std::printf("  exported %.1f MB (ours) and %.1f MB (raw)\n", fs::file_size(ours_file) / 1e6,
	            raw_export.failure ? 0.0 : fs::file_size(raw_file, size_error) / 1e6);
	fs::remove(ours_file);
	fs::remove(raw_file);
	// The store is released before its folder is deleted. The raw database file stays until the
	// next run removes it.
	store.reset();
	fs::remove_all(storage);
	return 0;
}
