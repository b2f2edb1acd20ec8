// Running a query dataset's SQL inside the query worker: copies of the
// sources in a private work database, the query under a watchdog with the
// database's doors shut, and the result copied into the file it is given.
#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "common/text.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/workspace/query.hpp"
#include "data/workspace/work_steps.hpp"

namespace fs = std::filesystem;

namespace murvanto::data::workspace {
namespace {

std::string quoted_path(const fs::path& path) { return plots::quote_literal(utf8_lossy(path.native())); }

// The engine's smallest block size. While a table is written the engine
// holds one block of each of its columns in memory: at the usual 256 KiB a
// source of about 2,000 columns takes the whole limit, at 16 KiB 48 MB.
constexpr const char* kSmallBlockSize = "16384";

// The Parquet writer reserves room for a dictionary page of up to 1 MiB
// for each text column from the memory limit; a result of some hundreds of
// text columns is written with pages of 16 KiB instead (the same values,
// those that outgrow the page written plain).
constexpr const char* kSmallDictionaryPages = "STRING_DICTIONARY_PAGE_SIZE_LIMIT 16384";

Result<std::shared_ptr<db::Database>> open_work_database(const fs::path& work_dir, bool small_blocks) {
	db::Config config;
	if (small_blocks) config.options["default_block_size"] = kSmallBlockSize;
	return db::Database::open((work_dir / kWorkDatabase).native(), config);
}

Status copy_sources(db::Connection& connection, const std::vector<Source>& sources, const fs::path& work_dir) {
	MV_RETURN_IF_ERROR(connection.execute("SET memory_limit='512MB'; SET threads=2; "
	                                      "SET autoinstall_known_extensions=false; "
	                                      "SET autoload_known_extensions=false;"));
	MV_RETURN_IF_ERROR(connection.execute("SET temp_directory=" + quoted_path(work_dir / kSpillFolder)));
	for (const auto& source : sources) {
		MV_RETURN_IF_ERROR(connection.execute("CREATE TABLE " + plots::quote_identifier(source.alias) +
		                                      " AS SELECT * FROM read_parquet(" + quoted_path(source.path) + ")"));
	}
	return {};
}

} // namespace

Status plain_memory_failure(Status status, const db::Connection& connection) {
	if (!status && status.error().kind == ErrorKind::Database &&
	    connection.last_failure() == db::FailureKind::OutOfMemory) {
		return fail(std::string(kQueryOutOfMemory));
	}
	return status;
}

std::string result_statement(const std::string& normalized) {
	// The line breaks end a trailing "--" comment inside the query text, so
	// the wrapper's LIMIT always applies.
	return std::string(kResultPrefix) + normalized + "\n) AS query_result LIMIT " + std::to_string(kMaxResultRows + 1);
}

namespace {

Status run_query(db::Connection& connection, const std::string& normalized, std::chrono::milliseconds timeout,
                 const std::function<void()>& on_statement) {
	// From here on the connection reads no file and changes no setting.
	MV_RETURN_IF_ERROR(connection.execute("SET enable_external_access=false; SET lock_configuration=true;"));
	if (on_statement) on_statement();
	MV_RETURN_IF_ERROR(
	    materialize_with_timeout(connection, result_statement(normalized), std::string(kResultTable), timeout));
	MV_ASSIGN_OR_RETURN(const std::uint64_t rows, count_result_rows(connection));
	if (rows > kMaxResultRows) return fail(std::string(kTooManyRows));
	return {};
}

} // namespace

Status materialize_with_timeout(db::Connection& connection, const std::string& select, const std::string& table,
                                std::chrono::milliseconds timeout) {
	std::promise<void> done;
	std::future<void> finished = done.get_future();
	std::thread watchdog;
	std::atomic<bool> fired{false};
	try {
		watchdog = std::thread([&connection, &fired, finished = std::move(finished), timeout]() mutable {
			if (finished.wait_for(timeout) == std::future_status::timeout) {
				fired = true;
				connection.interrupt();
			}
		});
	} catch (const std::system_error& e) {
		// Without a watchdog the statement could run unbounded: it is not started.
		return fail(Error::io(std::string("no se pudo iniciar la vigilancia de la consulta: ") + e.what()));
	}
	auto result = connection.select_into_new_table(select, table);
	try {
		done.set_value();
	} catch (...) {
		// A failed send is ignored: the watchdog ends at its time-out anyway.
	}
	watchdog.join();
	// The engine's own word for it is a bare "Interrupted!".
	if (!result && fired && connection.last_failure() == db::FailureKind::Interrupted) {
		return fail(std::string(kQueryTimedOut));
	}
	return result;
}

Status build_result(const std::vector<Source>& sources, const std::string& normalized, const fs::path& work_dir,
                    std::chrono::milliseconds timeout, const std::function<void()>& on_statement) {
	MV_ASSIGN_OR_RETURN(auto database, open_work_database(work_dir, false));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	Status copied = copy_sources(*connection, sources, work_dir);
	if (!copied && connection->last_failure() == db::FailureKind::OutOfMemory) {
		// A source too wide for the usual blocks: the work database, which
		// holds nothing else yet, is made again with small ones. The query
		// itself is never run twice.
		connection.reset();
		database.reset();
		for (const char* suffix : {"", ".wal"}) {
			std::error_code ignored;
			fs::remove(work_dir / (std::string(kWorkDatabase) + suffix), ignored);
		}
		MV_ASSIGN_OR_RETURN(database, open_work_database(work_dir, true));
		MV_ASSIGN_OR_RETURN(connection, database->connect());
		copied = copy_sources(*connection, sources, work_dir);
	}
	MV_RETURN_IF_ERROR(plain_memory_failure(copied, *connection));
	return plain_memory_failure(run_query(*connection, normalized, timeout, on_statement), *connection);
}

Status copy_result(const fs::path& work_dir, const fs::path& temp) {
	// A fresh instance with the default settings: the lock belonged to the
	// instance that ran the query.
	MV_ASSIGN_OR_RETURN(auto database, open_work_database(work_dir, false));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	// Written into the file the caller created: left to itself the database
	// would write a sibling file of its own and could leave it behind.
	const std::string copy = "COPY " + std::string(kResultTable) + " TO " + quoted_path(temp) +
	                         " (FORMAT PARQUET, COMPRESSION ZSTD, USE_TMP_FILE FALSE";
	Status copied = connection->execute(copy + ")");
	if (!copied && connection->last_failure() == db::FailureKind::OutOfMemory) {
		// A result of many text columns, written again from the file's start.
		copied = connection->execute(copy + ", " + kSmallDictionaryPages + ")");
	}
	return plain_memory_failure(copied, *connection);
}

Result<std::uint64_t> count_result_rows(db::Connection& connection) {
	MV_ASSIGN_OR_RETURN(auto result, connection.query("SELECT count(*) FROM " + std::string(kResultTable)));
	auto count = result.scalar().as_uint64();
	if (!count) return fail(Error::database("the result table has no row count"));
	return *count;
}

} // namespace murvanto::data::workspace
