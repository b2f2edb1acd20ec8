// DataStore::query_plot: the chart query between two source checks.
#include "data/plots/plot_query.hpp"
#include "data/store/store.hpp"

namespace murvanto::data {

Result<plots::PlotResult> DataStore::query_plot(const plots::PlotQuery& request) const {
	MV_RETURN_IF_ERROR(check_source());
	// A request the chart refuses anyway runs no filter count first.
	MV_RETURN_IF_ERROR(plots::check_request(info_, request));
	MV_ASSIGN_OR_RETURN(std::string where, where_clause(request.filters));
	// The store's filtered count is the chart's matched count, usually cached.
	MV_ASSIGN_OR_RETURN(std::uint64_t matched, filtered_count(where));
	MV_ASSIGN_OR_RETURN(plots::PlotResult result,
	                    plots::query(connection(), info_, where, row_id_column_, request, matched));
	// The rows were computed over a file that may have changed meanwhile.
	MV_RETURN_IF_ERROR(check_source());
	return result;
}

} // namespace murvanto::data
