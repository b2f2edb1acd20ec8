// Benchmarks over a generated data set (10M rows x 12 mixed columns as CSV and
// Parquet, written by DuckDB into a temporary folder). Each operation is timed
// next to the same SQL run directly on DuckDB, and the ratio printed: the CSV
// import's statements one by one, the dataset store's first open stage by
// stage, its reopen and the Parquet open. The generated files stay in
// $TMPDIR/murvanto-bench for the next run.
// The copy lines run alternately over [rounds] rounds and print the median ratio.
// Run by hand on a quiet machine: build/bench/murvanto_bench [rows] [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.hpp"
#include "common/text.hpp"
#include "data/sources/csv/csv.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/sources/source_signature.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
using murvanto::data::db::Config;
using murvanto::data::db::Connection;
using murvanto::data::db::Database;

using murvanto::bench::generator_sql;

namespace {

using murvanto::bench::seconds;

void report(const char* name, double ours, double raw) {
	std::printf("%-44s ours %9.3f ms   raw %9.3f ms   ratio %5.2f\n", name, ours * 1e3, raw * 1e3, ours / raw);
}

// A paired line against its goal on the median ratio.
void report(const char* name, const murvanto::bench::Paired& p, double goal) {
	std::printf("%-44s ours %9.3f ms   raw %9.3f ms   %s (median of the rounds, goal %.2f)\n", name, p.ours * 1e3,
	            p.raw * 1e3, murvanto::bench::verdict(p, p.compared() && p.ratio <= goal).c_str(), goal);
}

void must(const murvanto::Status& s, const char* what) {
	if (!s) {
		std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
		std::exit(1);
	}
}

// A file database with the dataset settings, as every dataset runs with.
std::unique_ptr<Connection> dataset_connection(const fs::path& file) {
	fs::remove(file);
	Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	auto db = Database::open(file.string(), config);
	if (!db) {
		std::fprintf(stderr, "open %s: %s\n", file.c_str(), db.error().message.c_str());
		std::exit(1);
	}
	return std::move(*(*db)->connect());
}

void must_query(Connection& conn, const std::string& sql, const char* what) {
	auto result = conn.query(sql);
	if (!result) {
		std::fprintf(stderr, "%s: %s\n", what, result.error().message.c_str());
		std::exit(1);
	}
}

std::unique_ptr<murvanto::data::DataStore> must_open(const fs::path& source, const fs::path& storage) {
	auto store = murvanto::data::DataStore::open(source.string(), std::nullopt, storage);
	if (!store) {
		std::fprintf(stderr, "open %s: %s\n", source.c_str(), store.error().message.c_str());
		std::exit(1);
	}
	return std::move(*store);
}

} // namespace

int main(int argc, char** argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
	fs::path dir = fs::temp_directory_path() / "murvanto-bench";
	fs::create_directories(dir);
	auto csv = dir / ("data-" + std::to_string(rows) + ".csv");
	auto parquet = dir / ("data-" + std::to_string(rows) + ".parquet");

	Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	config.preserve_insertion_order = true;
	auto db = Database::open("", config);
	if (!db) return 1;
	auto conn = std::move(*(*db)->connect());
	if (!fs::exists(csv)) {
		std::printf("generating %ld rows into %s\n", rows, dir.c_str());
		must(conn->execute("COPY (" + generator_sql(rows) + ") TO '" + csv.string() + "' (FORMAT CSV, HEADER)"), "csv");
	}
	// The other benchmarks may have written the CSV alone.
	if (!fs::exists(parquet)) {
		must(conn->execute("COPY (SELECT * FROM read_csv('" + csv.string() + "')) TO '" + parquet.string() +
		                   "' (FORMAT PARQUET, COMPRESSION ZSTD)"),
		     "parquet");
	}
	std::printf("data: %s (%.2f GB)\n", csv.c_str(), fs::file_size(csv) / 1e9);
	using murvanto::data::plots::quote_literal;
	const std::string path = csv.string();

	// Warm the page cache so that no statement pays for the first read.
	(void)conn->query("SELECT count(*) FROM read_csv('" + csv.string() + "')");

	// ---- the raw statements of a CSV import, each on its own dataset database ----
	auto raw = dataset_connection(dir / "raw.duckdb");
	const std::string sniff_sql =
	    "SELECT Delimiter,Quote,Escape,NewLineDelimiter,Comment,SkipRows,DateFormat,TimestampFormat,"
	    "CAST(to_json(Columns) AS VARCHAR) FROM sniff_csv(" + quote_literal(path) +
	    ", header=true, sample_size=-1, auto_type_candidates=['BOOLEAN','BIGINT','DOUBLE','DATE','TIMESTAMP','VARCHAR'])";
	double raw_sniff = seconds([&] { must_query(*raw, sniff_sql, "sniff"); });
	auto dialect = murvanto::data::csv::sniff(*raw, path);
	if (!dialect) return 1;
	std::vector<murvanto::data::csv::CsvColumn> as_text = dialect->columns;
	std::string scan_sql = "SELECT ";
	bool first = true;
	for (auto& column : as_text) {
		if (column.type == "DOUBLE") {
			const std::string t = "trim(" + murvanto::data::plots::quote_identifier(column.name) + ")";
			scan_sql += std::string(first ? "" : ",") + "count(*) FILTER (WHERE regexp_full_match(" + t +
			            ", '[+-]?[0-9]+') AND (TRY_CAST(" + t + " AS BIGINT) IS NULL OR TRY_CAST(" + t +
			            " AS BIGINT) NOT BETWEEN -9007199254740991 AND 9007199254740991))>0";
			first = false;
		}
		column.type = "VARCHAR";
	}
	double raw_scan = 0;
	if (!first) {
		scan_sql += " FROM " + murvanto::data::csv::read_expression(path, *dialect, as_text);
		raw_scan = seconds([&] { must_query(*raw, scan_sql, "precision scan"); });
	}
	double whole_plan = seconds([&] {
		if (!murvanto::data::csv::plan_read_whole(*raw, path)) std::exit(1);
	});
	report("csv plan, whole-file sniff (sniff + precision scan)", whole_plan, raw_sniff + raw_scan);
	bool sampled = false;
	double ours_plan = seconds([&] {
		if (!murvanto::data::csv::plan_read(*raw, path, &sampled)) std::exit(1);
	});
	report(sampled ? "csv plan, sampled sniff confirmed by one read" : "csv plan (sample not confirmed)", ours_plan,
	       raw_sniff + raw_scan);
	std::printf("  raw sniff %.3f s, raw precision scan %.3f s\n", raw_sniff, raw_scan);

	const std::string read = murvanto::data::csv::read_expression(path, *dialect, dialect->columns);
	// The copies alternate over `rounds` rounds (a single shot swings widely on
	// a shared machine); each table goes before the next round makes it again.
	const auto copy_side = [&](const std::string& table, const std::string& body) {
		return [&, table, body]() -> std::optional<std::string> {
			auto made = raw->execute("BEGIN; CREATE TABLE " + table + body + "; COMMIT");
			auto dropped = raw->execute("DROP TABLE IF EXISTS " + table);
			if (!made) return made.error().text();
			if (!dropped) return dropped.error().text();
			return std::nullopt;
		};
	};
	const auto plain = copy_side("plain", " AS SELECT * FROM " + read);
	const auto numbered = copy_side("numbered", " AS SELECT NULL::UBIGINT AS rid, * FROM " + read +
	                                                "; UPDATE numbered SET rid = (rowid - (SELECT min(rowid) FROM "
	                                                "numbered))::UBIGINT");
	const auto windowed =
	    copy_side("windowed", " AS SELECT (row_number() OVER ()-1)::UBIGINT AS rid, * FROM " + read);
	const auto as_side = [](const std::function<std::optional<std::string>()>& side) {
		return [side] {
			if (auto failed = side()) {
				std::fprintf(stderr, "copy: %s\n", failed->c_str());
				std::exit(1);
			}
			return true;
		};
	};
	const auto rowid_line = murvanto::bench::paired(as_side(numbered), plain, rounds);
	report("copy with ids (rowid) vs plain CTAS", rowid_line, 1.05);
	const auto window_line = murvanto::bench::paired(as_side(windowed), plain, rounds);
	report("copy with ids (row_number) vs plain CTAS", window_line, 1.05);
	const double plain_copy = rowid_line.raw, rowid_copy = rowid_line.ours;
	raw.reset();

	// ---- the store: first open, reopen, Parquet ----
	const fs::path storage = dir / "storage";
	fs::remove_all(storage);
	// The stages of the first open, split at the progress callbacks.
	std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> marks;
	std::unique_ptr<murvanto::data::DataStore> opened;
	double first_open = seconds([&] {
		auto store = murvanto::data::DataStore::open_with_progress(
		    csv.string(), std::nullopt, storage,
		    [&](std::string_view stage) { marks.emplace_back(std::string(stage), std::chrono::steady_clock::now()); });
		if (!store) std::exit(1);
		marks.emplace_back("opened", std::chrono::steady_clock::now());
		opened = std::move(*store);
		opened.reset();
		marks.emplace_back("closed", std::chrono::steady_clock::now());
	});
	for (size_t i = 0; i + 1 < marks.size(); ++i) {
		std::printf("  stage %-10s -> %-10s %9.3f ms\n", marks[i].first.c_str(), marks[i + 1].first.c_str(),
		            std::chrono::duration<double>(marks[i + 1].second - marks[i].second).count() * 1e3);
	}
	report("csv first open vs sniff+scan+plain copy", first_open, raw_sniff + raw_scan + plain_copy);
	report("csv first open vs sniff+scan+rowid copy", first_open, raw_sniff + raw_scan + rowid_copy);

	double signature_read = seconds([&] { (void)murvanto::data::SourceSignature::from_file(csv, std::nullopt); });
	// Opening and closing apart: the service keeps a store open for the
	// session, and closing checkpoints the database file.
	auto timed_open = [&](const fs::path& source, const char* label, const char* goal) {
		std::unique_ptr<murvanto::data::DataStore> store;
		double open = seconds([&] { store = must_open(source, storage); });
		double close = seconds([&] { store.reset(); });
		std::printf("%-44s open %9.3f ms   close %8.3f ms   (%s)\n", label, open * 1e3, close * 1e3, goal);
	};
	std::printf("signature read %.3f ms\n", signature_read * 1e3);
	timed_open(csv, "csv reopen (no import)", "goal 50 ms + 2 signature reads");
	timed_open(csv, "csv reopen again", "goal 50 ms + 2 signature reads");
	timed_open(parquet, "parquet first open", "goal 100 ms");
	timed_open(parquet, "parquet reopen", "goal 100 ms");

	double raw_count = seconds([&] { (void)conn->query("SELECT count(*) FROM read_csv('" + csv.string() + "')"); });
	double parquet_count =
	    seconds([&] { (void)conn->query("SELECT count(*) FROM read_parquet('" + parquet.string() + "')"); });
	report("csv count(*) (raw) vs parquet count(*)", parquet_count, raw_count);
	return 0;
}
