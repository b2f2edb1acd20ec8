#include "data/reads/analysis_sampler.hpp"

#include <algorithm>
#include <atomic>

#include "common/sha256.hpp"
#include "data/project/project_file.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;

// Columns copied into the sample per transaction: bounds the work lost to a
// failure and the width of each rewrite.
constexpr std::size_t kColumnsPerCopy = 8;

// Samples of up to this many rows (the largest automatic sample) take new
// columns in place; larger ones are rewritten.
std::atomic<std::uint64_t> g_in_place_rows{100'000};

std::string join_quoted(const std::vector<std::string>& ids, std::string_view prefix) {
	std::string out;
	for (size_t i = 0; i < ids.size(); ++i) {
		if (i) out += ",";
		out += std::string(prefix) + quote_identifier(ids[i]);
	}
	return out;
}

// Runs `body` inside one transaction; any failure rolls it back whole.
template <class Body>
Status in_transaction(db::Connection& conn, Body&& body) {
	MV_RETURN_IF_ERROR(conn.begin());
	Status done = body();
	if (done) done = conn.commit();
	if (!done) (void)conn.rollback();
	return done;
}

} // namespace

Result<AnalysisSource> AnalysisSampler::prepare(const AnalysisSampling& sampling,
                                                const std::vector<std::string>& needed_columns) const {
	const std::uint64_t total = info_.row_count.value_or(0);
	std::uint64_t requested = 0;
	if (std::holds_alternative<AutoSampling>(sampling)) {
		requested = automatic_sample_rows(info_.columns.size());
	} else if (std::holds_alternative<FullSampling>(sampling)) {
		requested = total;
	} else {
		requested = std::get<RowsSampling>(sampling).rows;
		if (requested < 1 || requested > kMaxSampleRows) {
			return fail("Sample size must be between 1 and 5,000,000 rows");
		}
	}
	const std::uint64_t target = std::min(total, requested);
	db::Connection& conn = conn_;
	const std::string rid = quote_identifier(row_id_column_);

	if (caches_.sample_rows != target) {
		// Every cached figure was computed over the previous relation.
		caches_.clear();
		if (requested >= total) {
			caches_.sample_rows = target;
		} else {
			Json overrides = Json::object();
			for (const auto& [id, kind] : info_.type_overrides) overrides[id] = std::string(to_string(kind));
			const std::string key_text = "[2," + std::to_string(target) + "," + json_string(info_.revision) + "," +
			                             to_json(info_.columns) + "," + to_compact_json(overrides) + "," +
			                             derived_definitions_text(derived_) + "]";
			const std::string key = sha256_hex(key_text);

			bool reuse = false;
			auto stored = conn.query("SELECT value FROM mv_meta WHERE key='analysis_sample'");
			if (stored && stored->rows.size() == 1 && stored->scalar().as_text() == key) {
				auto counted = conn.query("SELECT count(*) FROM mv_analysis_sample");
				reuse = counted && counted->scalar().as_uint64() == target;
			}
			if (!reuse) {
				MV_RETURN_IF_ERROR(in_transaction(conn, [&]() -> Status {
					MV_RETURN_IF_ERROR(
					    conn.execute("CREATE OR REPLACE TABLE mv_analysis_sample (" + rid + " BIGINT)"));
					MV_ASSIGN_OR_RETURN(std::unique_ptr<db::Appender> appender, conn.appender("mv_analysis_sample"));
					db::Row row(1);
					for (std::uint64_t position : draw_sample_rows(total, target)) {
						row[0] = db::Value(static_cast<std::int64_t>(position));
						MV_RETURN_IF_ERROR(appender->append_row(row));
					}
					MV_RETURN_IF_ERROR(appender->close());
					MV_RETURN_IF_ERROR(
					    conn.query("INSERT OR REPLACE INTO mv_meta VALUES ('analysis_sample', ?)", {key}));
					return {};
				}));
			}
			MV_ASSIGN_OR_RETURN(db::QueryResult described, conn.query("DESCRIBE mv_analysis_sample"));
			for (const auto& row : described.rows) {
				if (auto name = row.front().as_text()) caches_.sampled_columns.insert(*name);
			}
			caches_.sample_rows = target;
		}
	}
	if (requested >= total) return AnalysisSource{"mv_data", target};

	std::vector<std::string> missing;
	for (const auto& id : needed_columns) {
		if (caches_.sampled_columns.contains(id)) continue;
		if (std::find(missing.begin(), missing.end(), id) != missing.end()) continue;
		missing.push_back(id);
	}
	const bool in_place = target <= g_in_place_rows.load();
	for (size_t start = 0; start < missing.size(); start += kColumnsPerCopy) {
		const std::vector<std::string> chunk(missing.begin() + start,
		                                     missing.begin() + std::min(missing.size(), start + kColumnsPerCopy));
		MV_RETURN_IF_ERROR(in_transaction(conn, [&]() -> Status {
			MV_RETURN_IF_ERROR(in_place ? add_in_place(chunk) : add_by_rewrite(chunk));
			return check_source_();
		}));
		caches_.sampled_columns.insert(chunk.begin(), chunk.end());
	}
	return AnalysisSource{"mv_analysis_sample", target};
}

Status AnalysisSampler::add_by_rewrite(const std::vector<std::string>& chunk) const {
	db::Connection& conn = conn_;
	// The table is written anew with the chunk's columns joined on, rather
	// than widened and filled in place: an UPDATE of millions of rows keeps
	// every changed value in memory until the commit and fails under the
	// dataset's memory limit, where a join and a sort spill. The columns keep
	// their names and their types in mv_data, every sampled row stays, in
	// row-id order. Only the chunk's columns are read (column_sources.hpp).
	const std::string rid = quote_identifier(row_id_column_);
	MV_RETURN_IF_ERROR(conn.execute("CREATE OR REPLACE TABLE mv_analysis_sample_next AS SELECT s.*," +
	                                join_quoted(chunk, "d.") + " FROM mv_analysis_sample s LEFT JOIN " +
	                                sources_.relation_of(row_id_column_, chunk) + " d ON d." + rid + "=s." + rid +
	                                " ORDER BY s." + rid));
	return conn.execute("DROP TABLE mv_analysis_sample; ALTER TABLE mv_analysis_sample_next RENAME TO mv_analysis_sample");
}

Status AnalysisSampler::add_in_place(const std::vector<std::string>& chunk) const {
	db::Connection& conn = conn_;
	// A rewrite copies every column sampled so far, so a wide dataset whose
	// columns arrive a request at a time costs the square of its columns; a
	// sample small enough to update in memory is widened instead, with the
	// same names, types, values and row order as the rewrite gives.
	const std::string rid = quote_identifier(row_id_column_);
	MV_RETURN_IF_ERROR(conn.execute("CREATE OR REPLACE TEMP TABLE mv_analysis_projection AS SELECT d." + rid + "," +
	                                join_quoted(chunk, "d.") + " FROM " + sources_.relation_of(row_id_column_, chunk) +
	                                " d WHERE d." + rid + " IN (SELECT " + rid + " FROM mv_analysis_sample)"));
	MV_ASSIGN_OR_RETURN(db::QueryResult described, conn.query("DESCRIBE mv_analysis_projection"));
	std::string assignments;
	for (const auto& row : described.rows) {
		if (row.size() < 2) return fail(Error::database("DESCRIBE returned no column type"));
		const std::string name = row[0].as_text().value_or("");
		if (name == row_id_column_) continue;
		MV_RETURN_IF_ERROR(conn.execute("ALTER TABLE mv_analysis_sample ADD COLUMN " + quote_identifier(name) + " " +
		                                row[1].as_text().value_or("")));
		if (!assignments.empty()) assignments += ",";
		assignments += quote_identifier(name) + "=p." + quote_identifier(name);
	}
	return conn.execute("UPDATE mv_analysis_sample s SET " + assignments + " FROM mv_analysis_projection p WHERE s." +
	                    rid + "=p." + rid + "; DROP TABLE mv_analysis_projection");
}

void set_in_place_sample_rows(std::uint64_t rows) { g_in_place_rows = rows; }

} // namespace murvanto::data
