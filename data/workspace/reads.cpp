// Which chosen sources a query reads, found inside the query worker before
// any of them is copied: the query is bound (never run) against empty tables
// of the sources' schemas, and a source is declared only once the binding
// asks for it by name, so a wide source the query does not name costs
// nothing, and a query that does not bind fails here with the error its run
// would give.
#include <optional>

#include "common/text.hpp"
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/workspace/query.hpp"
#include "data/workspace/work_steps.hpp"

namespace fs = std::filesystem;

namespace murvanto::data::workspace {
namespace {

std::string quoted_path(const fs::path& path) { return plots::quote_literal(utf8_lossy(path.native())); }

// The table the work database will hold for `table`: its columns with the
// types they come back with from the Parquet copy (a HUGEINT as a DOUBLE, an
// ENUM as a VARCHAR), so that the query binds here exactly as it will there.
Status declare(db::Connection& connection, const Table& table, const fs::path& file) {
	MV_RETURN_IF_ERROR(declare_empty_table(connection, table));
	const std::string name = plots::quote_identifier(table.alias);
	MV_RETURN_IF_ERROR(connection.execute("COPY " + name + " TO " + quoted_path(file) + " (FORMAT PARQUET)"));
	return connection.execute("CREATE OR REPLACE TABLE " + name + " AS SELECT * FROM read_parquet(" +
	                          quoted_path(file) + ")");
}

std::optional<std::size_t> position_of(const std::vector<Table>& tables, std::string_view name) {
	for (std::size_t i = 0; i < tables.size(); ++i) {
		if (same_alias(tables[i].alias, name)) return i;
	}
	return std::nullopt;
}

} // namespace

Result<std::vector<std::size_t>> find_reads(const std::vector<Table>& tables, const std::string& normalized,
                                            const fs::path& work_dir) {
	const fs::path folder = work_dir / kCheckFolder;
	std::error_code made;
	fs::create_directories(folder, made);
	if (made) return fail(Error::io(made.message() + " (os error " + std::to_string(made.value()) + ")"));
	// A file database named as the work database, so that a query naming
	// the catalog ("query".main.t) binds here as it will run there.
	MV_ASSIGN_OR_RETURN(auto database, db::Database::open((folder / kWorkDatabase).native()));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	// The query reaches no file but the empty copies of this folder, and
	// changes no setting.
	MV_RETURN_IF_ERROR(connection->execute(
	    "SET memory_limit='512MB'; SET threads=2; SET autoinstall_known_extensions=false; "
	    "SET autoload_known_extensions=false; SET allowed_directories=[" +
	    quoted_path(folder.native() + "/") + "]; SET enable_external_access=false; SET lock_configuration=true;"));

	const std::string statement = result_statement(normalized);
	std::vector<bool> declared(tables.size(), false);
	for (;;) {
		auto reads = connection->reads(statement);
		if (!reads) {
			const Status failed = plain_memory_failure(fail(std::move(reads).error()), *connection);
			if (connection->last_failure() != db::FailureKind::MissingTable) return fail(failed.error());
			std::vector<std::size_t> wanted;
			if (const auto named = position_of(tables, connection->missing_table()); named && !declared[*named]) {
				wanted.push_back(*named);
			} else {
				// A table that is none of the sources: the engine's "Did you
				// mean" is to choose among all of them, as in a run over all.
				for (std::size_t i = 0; i < tables.size(); ++i) {
					if (!declared[i]) wanted.push_back(i);
				}
			}
			if (wanted.empty()) return fail(failed.error());
			for (const std::size_t i : wanted) {
				MV_RETURN_IF_ERROR(plain_memory_failure(
				    declare(*connection, tables[i], folder / ("table-" + std::to_string(i) + ".parquet")), *connection));
				declared[i] = true;
			}
			continue;
		}
		std::vector<std::size_t> read;
		for (std::size_t i = 0; i < tables.size(); ++i) {
			// A query that lists the database's own tables sees every source.
			bool named = reads->catalog;
			for (const auto& name : reads->tables) named = named || same_alias(tables[i].alias, name);
			if (named) read.push_back(i);
		}
		return read;
	}
}

} // namespace murvanto::data::workspace
