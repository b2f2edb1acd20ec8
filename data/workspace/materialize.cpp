// Running a query dataset's SQL: copies of the sources in a private work
// database, the query under a watchdog with the database's doors shut, and
// the result written beside its final name and published only when complete.
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/text.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/workspace/query.hpp"

namespace fs = std::filesystem;

namespace murvanto::data::workspace {
namespace {

std::string quoted_path(const fs::path& path) { return plots::quote_literal(utf8_lossy(path.native())); }

Status check_aliases(const std::vector<Source>& sources) {
	for (std::size_t i = 0; i < sources.size(); ++i) {
		if (!valid_alias(sources[i].alias)) return fail(std::string(kBadAliases));
		for (std::size_t j = 0; j < i; ++j) {
			if (same_alias(sources[i].alias, sources[j].alias)) return fail(std::string(kBadAliases));
		}
	}
	return {};
}

bool entry_exists(const fs::path& path) {
	// A dangling link is taken too: the final move would refuse its name.
	struct stat st {};
	return ::lstat(path.c_str(), &st) == 0;
}

// The engine's answer to a query past the memory limit is a page of advice
// on its own settings, which the user cannot change; they get one sentence.
Status plain_memory_failure(Status status, const db::Connection& connection) {
	if (!status && status.error().kind == ErrorKind::Database &&
	    connection.last_failure() == db::FailureKind::OutOfMemory) {
		return fail(std::string(kQueryOutOfMemory));
	}
	return status;
}

Status run_query_steps(db::Connection& connection, const std::vector<Source>& sources,
                       const std::string& normalized, const fs::path& work_dir);

// Steps up to the result table, in the locked work database.
Status run_query(const std::vector<Source>& sources, const std::string& normalized, const fs::path& work_dir) {
	MV_ASSIGN_OR_RETURN(auto database, db::Database::open((work_dir / kWorkDatabase).native()));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	return plain_memory_failure(run_query_steps(*connection, sources, normalized, work_dir), *connection);
}

Status run_query_steps(db::Connection& conn, const std::vector<Source>& sources, const std::string& normalized,
                       const fs::path& work_dir) {
	db::Connection* connection = &conn;
	MV_RETURN_IF_ERROR(connection->execute("SET memory_limit='512MB'; SET threads=2; "
	                                       "SET autoinstall_known_extensions=false; "
	                                       "SET autoload_known_extensions=false;"));
	MV_RETURN_IF_ERROR(connection->execute("SET temp_directory=" + quoted_path(work_dir / kSpillFolder)));
	for (const auto& source : sources) {
		MV_RETURN_IF_ERROR(connection->execute("CREATE TABLE " + plots::quote_identifier(source.alias) +
		                                       " AS SELECT * FROM read_parquet(" + quoted_path(source.path) + ")"));
	}
	// From here on the connection reads no file and changes no setting.
	MV_RETURN_IF_ERROR(connection->execute("SET enable_external_access=false; SET lock_configuration=true;"));
	// The line breaks end a trailing "--" comment inside the query text, so
	// the wrapper's LIMIT always applies.
	MV_RETURN_IF_ERROR(materialize_with_timeout(*connection, "CREATE TABLE " + std::string(kResultTable) +
	                                                             " AS SELECT * FROM (\n" + normalized +
	                                                             "\n) AS query_result LIMIT " +
	                                                             std::to_string(kMaxResultRows + 1)));
	MV_ASSIGN_OR_RETURN(const std::uint64_t rows, count_result_rows(*connection));
	if (rows > kMaxResultRows) return fail(std::string(kTooManyRows));
	return {};
}

// The result table written to a temporary file beside `output`, synced, then
// published under `output` only if that name is still free.
Status write_result(const fs::path& output, const fs::path& work_dir) {
	// A fresh instance with the default settings: the lock belonged to the
	// instance that ran the query.
	MV_ASSIGN_OR_RETURN(auto database, db::Database::open((work_dir / kWorkDatabase).native()));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	const fs::path directory = output.parent_path();
	if (directory.empty() || output.filename().empty()) return fail(std::string(kNoDirectory));
	auto temp = TempFile::create_in(directory, 0666);
	if (!temp) return fail(Error::io(temp.error().message));
	// Written into the file created above: left to itself the database
	// would write a sibling file of its own and could leave it behind.
	MV_RETURN_IF_ERROR(plain_memory_failure(
	    connection->execute("COPY " + std::string(kResultTable) + " TO " + quoted_path(temp->path()) +
	                        " (FORMAT PARQUET, COMPRESSION ZSTD, USE_TMP_FILE FALSE)"),
	    *connection));
	connection.reset();
	database.reset();
	if (auto synced = temp->sync(); !synced) return fail(Error::io(synced.error().message));
	if (auto published = temp->persist_no_replace(output); !published) {
		return fail(Error::io(published.error().message));
	}
	return {};
}

} // namespace

Status materialize_with_timeout(db::Connection& connection, const std::string& statement,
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
	auto result = connection.execute(statement);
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

Result<std::uint64_t> count_result_rows(db::Connection& connection) {
	MV_ASSIGN_OR_RETURN(auto result, connection.query("SELECT count(*) FROM " + std::string(kResultTable)));
	auto count = result.scalar().as_uint64();
	if (!count) return fail(Error::database("the result table has no row count"));
	return *count;
}

Status materialize_query(const std::vector<Source>& sources, std::string_view query, const fs::path& output,
                         const fs::path& work_dir) {
	MV_ASSIGN_OR_RETURN(const std::string normalized, normalize_query(query));
	if (sources.empty() || sources.size() > kMaxSources) return fail(std::string(kSourceCount));
	MV_RETURN_IF_ERROR(check_aliases(sources));
	if (entry_exists(output)) return fail(std::string(kResultExists));
	MV_RETURN_IF_ERROR(run_query(sources, normalized, work_dir));
	return write_result(output, work_dir);
}

} // namespace murvanto::data::workspace
