#pragma once
// A chart query over a dataset's final view mv_data, under the table's
// filters: aggregate mode groups the rows by binned dimensions and computes
// measures per group; points mode returns X/Y pairs in row order with the
// correlation and regression line over every valid pair. Everything is
// computed by DuckDB; only the returned rows (at most limit + 1) and
// single-row probes cross into the program.
#include <optional>
#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/plots/binning.hpp"
#include "data/records/plots.hpp"
#include "data/store/dataset_info.hpp"

namespace murvanto::data::plots {

inline constexpr std::uint32_t kMaxPlotLimit = 10000;
inline constexpr std::size_t kMaxPlotDimensions = 6;
inline constexpr std::size_t kMaxPlotMeasures = 12;
inline constexpr std::size_t kMaxPointColumns = 12;
inline constexpr std::size_t kMaxPlotFilters = 256;

// The request's checks against the dataset (identity, limit, field counts,
// grouping, dimension columns and bins), in that order; nothing runs.
Status check_request(const DatasetInfo& info, const PlotQuery& request);

// Runs `request` on `conn` after the same checks; `filter_clause` is the WHERE text of its filters
// ("TRUE" when none) and `row_id_column` the name of the row-identity column.
// `matched_rows`, when known (a cached count of the same filter), saves the
// count statement. `formulation` picks how the statements are written; both
// answer the same (Formulation::General is the reference the other is held to).
Result<PlotResult> query(db::Connection& conn, const DatasetInfo& info, std::string_view filter_clause,
                         std::string_view row_id_column, const PlotQuery& request,
                         std::optional<std::uint64_t> matched_rows = std::nullopt,
                         Formulation formulation = Formulation::Typed);

} // namespace murvanto::data::plots
