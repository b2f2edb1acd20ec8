#pragma once
// The computing of distributions: histograms of numeric and date columns,
// value counts of the others, and their statistics, over the analysed rows
// with the filtered selection standing against them. Unfiltered results, the
// value ranges and the selected counts stay in the store's query caches.
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/reads/analysis_sampler.hpp"
#include "data/reads/distributions.hpp"
#include "data/records/types.hpp"
#include "data/store/column_sources.hpp"
#include "data/store/dataset_info.hpp"
#include "data/store/query_caches.hpp"
#include "data/store/source_check.hpp"

namespace murvanto::data {

class DistributionReader {
public:
	DistributionReader(db::Connection& conn, const DatasetInfo& info, const std::string& row_id_column,
	                   QueryCaches& caches, const ColumnSources& sources, AnalysisSampler sampler,
	                   SourceCheck check_source)
	    : conn_(conn), info_(info), row_id_column_(row_id_column), caches_(caches), sources_(sources),
	      sampler_(std::move(sampler)), check_source_(std::move(check_source)) {}

	Result<DistributionResult> read(const std::vector<std::string>& columns, const std::vector<Filter>& filters,
	                                const DistributionOptions& options) const;

private:
	Result<DistributionResult> compute(const std::vector<std::string>& columns, const std::vector<Filter>& filters,
	                                   const DistributionOptions& options) const;
	db::Connection& conn_;
	const DatasetInfo& info_;
	const std::string& row_id_column_;
	QueryCaches& caches_;
	const ColumnSources& sources_;
	AnalysisSampler sampler_;
	SourceCheck check_source_;
};

} // namespace murvanto::data
