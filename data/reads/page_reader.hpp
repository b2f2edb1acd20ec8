#pragma once
// The reading of table pages from mv_data: the requested columns of the rows
// passing the filters, in the sort order, with the filtered count (kept in the
// store's query caches per view chain).
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/reads/page.hpp"
#include "data/records/types.hpp"
#include "data/store/column_sources.hpp"
#include "data/store/dataset_info.hpp"
#include "data/store/query_caches.hpp"
#include "data/store/source_check.hpp"

namespace murvanto::data {

class PageReader {
public:
	PageReader(db::Connection& conn, const DatasetInfo& info, const std::string& row_id_column, QueryCaches& caches,
	           const ColumnSources& sources, SourceCheck check_source)
	    : conn_(conn), info_(info), row_id_column_(row_id_column), caches_(caches), sources_(sources),
	      check_source_(std::move(check_source)) {}

	Result<Page> query_page(const PageRequest& request) const;
	// The SQL pieces over the current columns (sql/clauses.hpp).
	Result<std::string> where_clause(const std::vector<Filter>& filters) const;
	Result<std::string> order_by_clause(const std::vector<SortRule>& sorting) const;
	Result<std::vector<Column>> resolve_columns(const std::vector<std::string>& ids) const;
	// Rows of mv_data passing `where`; "TRUE" is the row count, other texts are
	// counted once per view chain.
	Result<std::uint64_t> filtered_count(const std::string& where) const;

private:
	Error naming_the_column(Error error, const std::vector<Column>& columns, const std::string& condition) const;
	db::Connection& conn_;
	const DatasetInfo& info_;
	const std::string& row_id_column_;
	QueryCaches& caches_;
	const ColumnSources& sources_;
	SourceCheck check_source_;
};

} // namespace murvanto::data
