#include "data/reads/distributions.hpp"

namespace murvanto::data {

OrderedJson to_value(const DistributionResult& result) {
	OrderedJson out = OrderedJson::object();
	out["variables"] = to_value(result.variables);
	out["selectedCount"] = result.selected_count;
	out["totalRows"] = result.total_rows;
	out["analyzedRows"] = result.analyzed_rows;
	out["sampled"] = result.sampled;
	out["automaticRows"] = result.automatic_rows;
	if (result.deferred_reason) out["deferredReason"] = *result.deferred_reason;
	return out;
}

} // namespace murvanto::data
