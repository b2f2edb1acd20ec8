#include "data/store/column_sources.hpp"

#include <unordered_set>

#include "data/sql/quote.hpp"

namespace murvanto::data {

std::string ColumnSources::relation_of(const std::string& row_id_column, const std::vector<std::string>& ids) const {
	if (base.empty() || typed.empty()) return "mv_data";
	std::string select = "SELECT " + plots::quote_identifier(row_id_column);
	std::unordered_set<std::string> listed;
	for (const auto& id : ids) {
		if (!listed.insert(id).second) continue;
		auto found = typed.find(id);
		if (found == typed.end()) return "mv_data";
		select += "," + found->second + " AS " + plots::quote_identifier(id);
	}
	return "(" + select + " FROM " + base + ")";
}

} // namespace murvanto::data
