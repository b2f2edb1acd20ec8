// What a statement reads, by the engine's own binder: every catalog entry
// the binding looks up is reported to a callback, so a table reached through
// a subquery, a common table expression, a lateral join or a function that
// parses a query text (query_table, query) is seen as the engine sees it,
// while a common table expression that shadows a table's name is not taken
// for that table.
#include "data/db/statement_reads.hpp"

#include <set>

#include "duckdb.hpp"
#include "duckdb/catalog/catalog_entry.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/planner/binder.hpp"

namespace murvanto::data::db {
namespace {

// The engine's table functions that list its own contents (tables, columns,
// sizes, settings) start so; the catalog views (information_schema,
// pg_catalog) are bound through them and are caught the same way.
bool lists_catalog(const duckdb::CatalogEntry& entry) {
	if (entry.type != duckdb::CatalogType::TABLE_FUNCTION_ENTRY) return false;
	return entry.name.starts_with("duckdb_") || entry.name.starts_with("pragma_");
}

} // namespace

StatementReads statement_reads(duckdb::ClientContext& context, const std::string& sql) {
	duckdb::Parser parser(context.GetParserOptions());
	parser.ParseQuery(sql);
	if (parser.statements.size() != 1) {
		throw duckdb::InvalidInputException("expected exactly one statement, got %llu",
		                                    static_cast<unsigned long long>(parser.statements.size()));
	}
	std::set<std::string> tables;
	bool catalog = false;
	try {
		context.RunFunctionInTransaction([&] {
			auto binder = duckdb::Binder::CreateBinder(context);
			binder->SetCatalogLookupCallback([&](duckdb::CatalogEntry& entry) {
				if (entry.type == duckdb::CatalogType::TABLE_ENTRY) tables.insert(entry.name);
				if (lists_catalog(entry)) catalog = true;
			});
			binder->Bind(*parser.statements[0]);
		});
	} catch (const std::exception& e) {
		// With the place in the statement ("LINE n:"), as the engine words
		// the same failure of a statement it runs.
		duckdb::ErrorData error(e);
		error.AddErrorLocation(sql);
		error.Throw();
	}
	return StatementReads{std::vector<std::string>(tables.begin(), tables.end()), catalog};
}

} // namespace murvanto::data::db
