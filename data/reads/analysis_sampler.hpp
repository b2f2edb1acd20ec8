#pragma once
// The preparing of the rows distributions read: the whole of mv_data, or the
// reproducible sample kept in mv_analysis_sample, reused while its key (the
// target, the revision, the columns, their types and the formulas) holds, with
// the needed columns copied in as they are first asked for.
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/reads/sampling.hpp"
#include "data/records/types.hpp"
#include "data/store/column_sources.hpp"
#include "data/store/dataset_info.hpp"
#include "data/store/query_caches.hpp"
#include "data/store/source_check.hpp"

namespace murvanto::data {

class AnalysisSampler {
public:
	AnalysisSampler(db::Connection& conn, const DatasetInfo& info, const std::string& row_id_column,
	                const std::vector<DerivedDefinition>& derived, QueryCaches& caches, const ColumnSources& sources,
	                SourceCheck check_source)
	    : conn_(conn), info_(info), row_id_column_(row_id_column), derived_(derived), caches_(caches),
	      sources_(sources), check_source_(std::move(check_source)) {}

	// The relation distributions read for `sampling`, with the needed columns
	// copied into the sample table.
	Result<AnalysisSource> prepare(const AnalysisSampling& sampling, const std::vector<std::string>& needed_columns) const;

private:
	// Adds the chunk's columns to mv_analysis_sample, inside the caller's transaction.
	Status add_by_rewrite(const std::vector<std::string>& chunk) const;
	Status add_in_place(const std::vector<std::string>& chunk) const;

	db::Connection& conn_;
	const DatasetInfo& info_;
	const std::string& row_id_column_;
	const std::vector<DerivedDefinition>& derived_;
	QueryCaches& caches_;
	const ColumnSources& sources_;
	SourceCheck check_source_;
};

// Tests only: samples of up to `rows` rows take new columns in place, larger
// ones by a rewrite (100,000 unless set).
void set_in_place_sample_rows(std::uint64_t rows);

} // namespace murvanto::data
