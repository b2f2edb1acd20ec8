// Binding a proposed query against empty tables: the shape of each chosen
// dataset without a single row, in a database that can reach no file.
#include "data/db/database.hpp"
#include "data/sql/quote.hpp"
#include "data/workspace/query.hpp"
#include "data/workspace/work_steps.hpp"

namespace murvanto::data::workspace {

Status declare_empty_table(db::Connection& connection, const Table& table) {
	std::string definitions;
	for (const auto& column : table.columns) {
		// A type text comes from outside this call: it is parsed as one
		// type and written back in DuckDB's spelling, so it can add no
		// column, constraint or statement of its own.
		MV_ASSIGN_OR_RETURN(const std::string type, db::canonical_type(column.data_type));
		if (!definitions.empty()) definitions += ",";
		definitions += plots::quote_identifier(column.id) + " " + type;
	}
	// One statement through the prepared road: a second one is refused.
	MV_RETURN_IF_ERROR(
	    connection.query("CREATE TABLE " + plots::quote_identifier(table.alias) + " (" + definitions + ")"));
	return {};
}

Status validate_query_schema(const std::vector<Table>& tables, std::string_view query) {
	MV_ASSIGN_OR_RETURN(const std::string normalized, normalize_query(query));
	std::vector<std::string> aliases;
	for (const auto& table : tables) aliases.push_back(table.alias);
	MV_RETURN_IF_ERROR(refuse_path_reads(normalized, aliases));
	db::Config config;
	config.memory_limit = "128MB";
	config.threads = 1;
	MV_ASSIGN_OR_RETURN(auto database, db::Database::open(":memory:", config));
	MV_ASSIGN_OR_RETURN(auto connection, database->connect());
	MV_RETURN_IF_ERROR(connection->execute(
	    "SET memory_limit='128MB'; SET threads=1; SET autoinstall_known_extensions=false; "
	    "SET autoload_known_extensions=false; SET enable_external_access=false; SET lock_configuration=true;"));
	for (const auto& table : tables) MV_RETURN_IF_ERROR(declare_empty_table(*connection, table));
	constexpr std::string_view kPrefix = "SELECT * FROM (\n";
	auto bound = connection->prepare(std::string(kPrefix) + normalized + "\n) proposed_query LIMIT 0");
	if (!bound) return fail(in_query_lines(std::move(bound).error(), query, kPrefix, normalized));
	return bound;
}

} // namespace murvanto::data::workspace
