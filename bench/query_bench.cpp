// Query datasets over the generated 10M-row data set and a 1,000-row lookup
// table: the whole command (each source exported from its open dataset, the
// query materialised as a new Parquet file with the source copies into the
// work database, the result opened) beside its parts, next to the same
// statement run directly on DuckDB over the same Parquet files, and the copy
// of each source alone at several sizes; then short queries that build one
// huge value, each with its time and the peak resident memory of the query
// worker that ran it; and, through the command as the dialog calls it with
// every open tab chosen, a query over a small tab and a refused query, each
// beside a 1,000-row text tab of 20,000, 8,000 and 2,000 columns and
// without it. Files stay in $TMPDIR/murvanto-bench for the next run.
// Run by hand on a quiet machine: build/bench/murvanto_query_bench [rows]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/workspace_commands.hpp"
#include "app/service/open_dataset.hpp"
#include "app/service/service.hpp"
#include "bench/bench_data.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/workspace/query.hpp"

namespace fs = std::filesystem;
using murvanto::data::db::Config;
using murvanto::data::db::Connection;
using murvanto::data::db::Database;
using murvanto::data::plots::quote_literal;
namespace workspace = murvanto::data::workspace;

namespace {

double seconds(const std::function<void()>& body) {
	auto start = std::chrono::steady_clock::now();
	body();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void must(const murvanto::Status& s, const char* what) {
	if (!s) {
		std::fprintf(stderr, "%s: %s\n", what, s.error().message.c_str());
		std::exit(1);
	}
}

// A file database with the work database's settings.
std::unique_ptr<Connection> work_connection(const fs::path& file) {
	fs::remove(file);
	Config config;
	config.memory_limit = "512MB";
	config.threads = 2;
	auto db = Database::open(file.string(), config);
	if (!db) {
		std::fprintf(stderr, "open %s: %s\n", file.c_str(), db.error().message.c_str());
		std::exit(1);
	}
	auto conn = (*db)->connect();
	if (!conn) std::exit(1);
	must((*conn)->execute("SET temp_directory=" + quote_literal((file.parent_path() / "raw-spill").string())),
	     "spill");
	return std::move(*conn);
}

void fresh(const fs::path& dir) {
	fs::remove_all(dir);
	fs::create_directories(dir);
}

// The largest resident memory, in MB, of a child this process has waited
// for: the query worker, when one materialisation ran in this process.
double children_peak_mb() {
	rusage usage{};
	::getrusage(RUSAGE_CHILDREN, &usage);
	return usage.ru_maxrss / 1024.0;
}

// Queries that build one value of gigabytes: each in a process of its own,
// so that the peak read afterwards is its worker's alone.
void huge_values(const fs::path& source, const fs::path& dir) {
	std::string hex = "'x'";
	for (int i = 0; i < 28; ++i) hex = "hex(" + hex + ")";
	const std::vector<std::string> queries = {
	    "SELECT list_resize([1], 100000000) AS l",
	    "SELECT " + hex + " AS h",
	    "SELECT lpad('x', 1000000000, 'y') AS s",
	    "SELECT repeat('abc', 400000000) AS s",
	    "SELECT range(200000000) AS l",
	    "SELECT string_agg(repeat('x', 1000), '') AS s FROM range(2000) a, range(2000) b",
	    "SELECT array_to_string(list_resize(['abc'], 100000000), ',') AS s",
	};
	for (const auto& sql : queries) {
		const pid_t child = ::fork();
		if (child < 0) std::exit(1);
		if (child == 0) {
			fresh(dir / "huge-work");
			fresh(dir / "huge-out");
			std::string answer = "written";
			const double took = seconds([&] {
				auto done = workspace::materialize_query({{"t", source}}, sql, dir / "huge-out" / "r.parquet",
				                                         dir / "huge-work");
				if (!done) answer = done.error().message;
			});
			std::printf("%-60.60s %7.0f ms  worker peak %6.0f MB  %s\n", sql.c_str(), took * 1e3, children_peak_mb(),
			            answer.c_str());
			std::fflush(stdout);
			::_exit(0);
		}
		::waitpid(child, nullptr, 0);
	}
	fs::remove_all(dir / "huge-work");
	fs::remove_all(dir / "huge-out");
}

// The command over open tabs: a query over a small tab, and a mistyped one,
// with a 1,000-row tab of `width` text columns open and chosen beside it,
// and without. Each tab's dataset stays cached in $TMPDIR/murvanto-bench.
void beside_a_wide_tab(const fs::path& dir, int width) {
	const fs::path small = dir / "query-small.csv";
	const fs::path wide = dir / ("query-wide-1000x" + std::to_string(width) + ".csv");
	if (!fs::exists(small)) {
		std::FILE* out = std::fopen(small.c_str(), "w");
		std::fprintf(out, "id,name\n");
		for (int i = 0; i < 100; ++i) std::fprintf(out, "%d,name %d\n", i, i);
		std::fclose(out);
	}
	if (!fs::exists(wide)) {
		std::printf("writing %s\n", wide.c_str());
		std::FILE* out = std::fopen(wide.c_str(), "w");
		for (int k = 0; k < width; ++k) std::fprintf(out, k ? ",c%d" : "c%d", k);
		std::fprintf(out, "\n");
		for (int row = 0; row < 1000; ++row) {
			for (int k = 0; k < width; ++k) std::fprintf(out, k ? ",t%d" : "t%d", (row * 7 + k) % 100);
			std::fprintf(out, "\n");
		}
		std::fclose(out);
	}
	namespace app = murvanto::app;
	auto service = std::make_shared<app::AppService>(dir / "query-app");
	auto open = [&](const fs::path& file) -> std::optional<std::string> {
		const auto start = std::chrono::steady_clock::now();
		auto opened = service->open_with_progress(file.string(), std::nullopt, app::silent_progress());
		const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		std::printf("open %-36s %8.0f ms  %s\n", file.filename().c_str(), took * 1e3,
		            opened ? "" : opened.error().message.c_str());
		if (!opened) return std::nullopt;
		return opened->id;
	};
	const auto small_id = open(small);
	const auto wide_id = open(wide);
	if (!small_id || !wide_id) return;
	auto command = [&](const std::string& sql, bool with_wide, bool refused) {
		app::workspace_commands::QueryRequest request;
		request.name = "bench";
		request.sql = sql;
		request.sources.push_back({*small_id, "small"});
		if (with_wide) request.sources.push_back({*wide_id, "wide"});
		return seconds([&] {
			auto made = app::workspace_commands::create_result(*service, request);
			if (static_cast<bool>(made) == refused) {
				std::fprintf(stderr, "%s: %s\n", sql.c_str(), made ? "ran" : made.error().message.c_str());
				std::exit(1);
			}
		});
	};
	const std::string query = "SELECT name FROM small WHERE id % 2 = 0 ORDER BY id";
	const std::string typo = "SELECT nme FROM small";
	// The best of five rounds, the four runs of a round one after the
	// other, so that a busy moment of the machine weighs on all alike.
	double alone = 1e9, beside = 1e9, typo_alone = 1e9, typo_beside = 1e9;
	for (int round = 0; round < 5; ++round) {
		alone = std::min(alone, command(query, false, false));
		beside = std::min(beside, command(query, true, false));
		typo_alone = std::min(typo_alone, command(typo, false, true));
		typo_beside = std::min(typo_beside, command(typo, true, true));
	}
	const std::string tab = "beside a 1,000 x " + std::to_string(width) + " tab";
	std::printf("  %-50s %8.0f ms\n", "query over a small tab, alone", alone * 1e3);
	std::printf("  %-50s %8.0f ms  x%.2f (goal: within x1.20)\n", ("query over a small tab, " + tab).c_str(),
	            beside * 1e3, beside / alone);
	std::printf("  %-50s %8.0f ms\n", "refused query, alone", typo_alone * 1e3);
	std::printf("  %-50s %8.0f ms  (goal: under 1,000 ms)\n", ("refused query, " + tab).c_str(), typo_beside * 1e3);
}

} // namespace

int main(int argc, char** argv) {
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const long rows = argc > 1 ? std::atol(argv[1]) : 10'000'000;
	const fs::path dir = fs::temp_directory_path() / "murvanto-bench";
	fs::create_directories(dir);
	const fs::path big = dir / ("query-source-" + std::to_string(rows) + ".parquet");
	const fs::path lookup = dir / "query-lookup-1000.parquet";

	auto memory = Database::open("");
	if (!memory) return 1;
	auto conn = std::move(*(*memory)->connect());
	if (!fs::exists(big)) {
		std::printf("generating %ld rows into %s\n", rows, big.c_str());
		must(conn->execute("COPY (" + murvanto::bench::generator_sql(rows) + ") TO " + quote_literal(big.string()) +
		                   " (FORMAT PARQUET, COMPRESSION ZSTD)"),
		     "generate");
	}
	if (!fs::exists(lookup)) {
		must(conn->execute("COPY (SELECT range AS key, 'label ' || range AS label FROM range(1000)) TO " +
		                   quote_literal(lookup.string()) + " (FORMAT PARQUET)"),
		     "lookup");
	}
	// The widest CSV tab that opens within a dataset's memory is narrower
	// than 20,000 columns; the narrower ones are the widths that do open.
	for (const int width : {20000, 8000, 2000}) beside_a_wide_tab(dir, width);
	std::printf("data: %s (%.1f MB), lookup 1,000 rows\n", big.c_str(), fs::file_size(big) / 1e6);
	(void)conn->query("SELECT count(*), sum(int_a) FROM read_parquet(" + quote_literal(big.string()) + ")");

	struct Case {
		const char* name;
		std::string sql; // over the aliases big and lookup
	};
	const std::vector<Case> cases = {
	    {"join 10M x 1,000, grouped to 1,000 rows",
	     "SELECT l.label, count(*) AS n, sum(b.real_a) AS total FROM big b JOIN lookup l ON l.key = b.int_a % 1000 "
	     "GROUP BY l.label"},
	    {"selection of 1,000,000 rows", "SELECT * FROM big WHERE id % 10 = 0"},
	};
	const fs::path work = dir / "query-work";
	const fs::path out = dir / "query-out";
	const fs::path sessions = dir / "query-sessions";
	// The command runs over open datasets: each source is exported to a
	// scratch Parquet copy under its store, the query is materialised over the
	// copies, and the result is opened as a dataset of its own.
	fs::remove_all(sessions);
	auto open_store = [&](const fs::path& file, const char* name) {
		auto store = murvanto::data::DataStore::open(file.string(), std::nullopt, sessions / name);
		if (!store) {
			std::fprintf(stderr, "open %s: %s\n", file.c_str(), store.error().message.c_str());
			std::exit(1);
		}
		return std::move(*store);
	};
	auto big_store = open_store(big, "big");
	auto lookup_store = open_store(lookup, "lookup");
	auto export_all = [](murvanto::data::DataStore& store, const fs::path& file) {
		murvanto::data::ExportRequest request;
		request.path = file.string();
		request.format = murvanto::data::ExportFormat::Parquet;
		for (const auto& column : store.info().columns) request.columns.push_back(column.id);
		if (auto written = store.export_dataset(request); !written) {
			std::fprintf(stderr, "export: %s\n", written.error().message.c_str());
			std::exit(1);
		}
	};
	for (const auto& c : cases) {
		fresh(work);
		fresh(out);
		const fs::path big_copy = work / "source-0.parquet", lookup_copy = work / "source-1.parquet";
		const double exported = seconds([&] {
			export_all(*big_store, big_copy);
			export_all(*lookup_store, lookup_copy);
		});
		const double ours = seconds([&] {
			must(workspace::materialize_query({{"big", big_copy}, {"lookup", lookup_copy}}, c.sql, out / "result.parquet",
			                                  work),
			     c.name);
		});
		const double opened = seconds([&] {
			auto result = murvanto::data::DataStore::open((out / "result.parquet").string(), std::nullopt,
			                                              sessions / "result");
			if (!result) {
				std::fprintf(stderr, "open result: %s\n", result.error().message.c_str());
				std::exit(1);
			}
		});
		const double command = exported + ours + opened;
		fs::remove_all(sessions / "result");
		fresh(work);
		const double raw = seconds([&] {
			auto raw_conn = work_connection(work / "raw.duckdb");
			must(raw_conn->execute("CREATE TABLE big AS SELECT * FROM read_parquet(" + quote_literal(big.string()) + ")"),
			     "raw copy");
			must(raw_conn->execute("CREATE TABLE lookup AS SELECT * FROM read_parquet(" +
			                       quote_literal(lookup.string()) + ")"),
			     "raw copy");
			must(raw_conn->execute("COPY (" + c.sql + ") TO " + quote_literal((out / "raw.parquet").string()) +
			                       " (FORMAT PARQUET, COMPRESSION ZSTD)"),
			     "raw query");
		});
		fresh(work);
		const double direct = seconds([&] {
			auto raw_conn = work_connection(work / "raw.duckdb");
			must(raw_conn->execute("CREATE VIEW big AS SELECT * FROM read_parquet(" + quote_literal(big.string()) + ")"),
			     "view");
			must(raw_conn->execute("CREATE VIEW lookup AS SELECT * FROM read_parquet(" + quote_literal(lookup.string()) +
			                       ")"),
			     "view");
			must(raw_conn->execute("COPY (" + c.sql + ") TO " + quote_literal((out / "direct.parquet").string()) +
			                       " (FORMAT PARQUET, COMPRESSION ZSTD)"),
			     "direct query");
		});
		std::printf("%-42s whole command %8.0f ms (x%.2f of raw with copies, x%.2f of raw over Parquet)\n", c.name,
		            command * 1e3, command / raw, command / direct);
		std::printf("  %-40s export of the sources %8.0f ms  materialise %8.0f ms  open the result %8.0f ms\n", "",
		            exported * 1e3, ours * 1e3, opened * 1e3);
		std::printf("  %-40s materialise alone x%.2f of raw with copies %8.0f ms, x%.2f of raw over Parquet %8.0f ms\n",
		            "", ours / raw, raw * 1e3, ours / direct, direct * 1e3);
		std::printf("  %-40s query worker peak so far %6.0f MB\n", "", children_peak_mb());
	}
	big_store.reset();
	lookup_store.reset();
	fs::remove_all(sessions);

	// The copy of one source into the work database, by source size.
	for (long n : {rows / 100, rows / 10, rows / 2, rows}) {
		const fs::path part = dir / ("query-part-" + std::to_string(n) + ".parquet");
		if (!fs::exists(part)) {
			must(conn->execute("COPY (SELECT * FROM read_parquet(" + quote_literal(big.string()) + ") WHERE id < " +
			                   std::to_string(n) + ") TO " + quote_literal(part.string()) +
			                   " (FORMAT PARQUET, COMPRESSION ZSTD)"),
			     "part");
		}
		fresh(work);
		auto copy_conn = work_connection(work / "copy.duckdb");
		const double copy = seconds([&] {
			must(copy_conn->execute("CREATE TABLE t AS SELECT * FROM read_parquet(" + quote_literal(part.string()) + ")"),
			     "copy");
		});
		std::printf("copy of a %9ld-row source (%7.1f MB Parquet)  %8.0f ms  %6.2f M rows/s\n", n,
		            fs::file_size(part) / 1e6, copy * 1e3, n / copy / 1e6);
	}

	// The export of the dataset to Parquet that precedes every materialisation.
	fresh(work);
	auto store = murvanto::data::DataStore::open(big.string(), std::nullopt, work / "storage");
	if (!store) {
		std::fprintf(stderr, "open: %s\n", store.error().message.c_str());
		return 1;
	}
	murvanto::data::ExportRequest request;
	request.path = (work / "source-0.parquet").string();
	request.format = murvanto::data::ExportFormat::Parquet;
	for (const auto& column : (*store)->info().columns) request.columns.push_back(column.id);
	const double exported = seconds([&] {
		auto written = (*store)->export_dataset(request);
		if (!written) {
			std::fprintf(stderr, "export: %s\n", written.error().message.c_str());
			std::exit(1);
		}
	});
	std::printf("export of the %ld-row dataset to its scratch Parquet copy  %8.0f ms\n", rows, exported * 1e3);
	store->reset();
	huge_values(lookup, dir);
	fs::remove_all(work);
	fs::remove_all(out);
	return 0;
}
