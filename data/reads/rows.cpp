#include "data/reads/rows.hpp"

#include "data/reads/value_cap.hpp"
#include "data/sql/cells.hpp"
#include "data/sql/clauses.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"

namespace murvanto::data {

Result<std::uint64_t> parse_row_identity(std::string_view identity, std::string_view dataset_id,
                                         std::optional<std::uint64_t> row_count) {
	constexpr const char* kInvalid = "Invalid row identity";
	if (identity.size() <= dataset_id.size() + 1 || !identity.starts_with(dataset_id) ||
	    identity[dataset_id.size()] != ':') {
		return fail(kInvalid);
	}
	std::string_view digits = identity.substr(dataset_id.size() + 1);
	if (digits.front() == '+') digits.remove_prefix(1);
	if (digits.empty()) return fail(kInvalid);
	std::uint64_t value = 0;
	for (char c : digits) {
		if (c < '0' || c > '9') return fail(kInvalid);
		const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
		if (value > (UINT64_MAX - digit) / 10) return fail(kInvalid);
		value = value * 10 + digit;
	}
	if (!row_count || value >= *row_count) return fail("Row does not exist");
	return value;
}

Result<std::map<std::string, Json>> DataStore::row_values(std::string_view row_identity,
                                                          const std::vector<std::string>& columns) const {
	MV_RETURN_IF_ERROR(check_source());
	MV_ASSIGN_OR_RETURN(const std::uint64_t row_id, parse_row_identity(row_identity, info_.id, info_.row_count));
	MV_ASSIGN_OR_RETURN(std::vector<Column> resolved, data::resolve_columns(info_.columns, columns));
	std::map<std::string, Json> out;
	if (resolved.empty()) return out;

	std::string sql = "SELECT ";
	for (size_t i = 0; i < resolved.size(); ++i) {
		if (i) sql += ",";
		sql += capped_cell(column_expression(resolved[i]));
	}
	sql += " FROM mv_data WHERE " + plots::quote_identifier(row_id_column_) + "=" + std::to_string(row_id);
	MV_ASSIGN_OR_RETURN(db::QueryResult result, connection_->query(sql, {}, cell_limits(resolved, 0)));
	if (result.rows.empty()) return fail("Row does not exist");
	const db::Row& row = result.rows.front();
	for (size_t i = 0; i < resolved.size(); ++i) {
		MV_ASSIGN_OR_RETURN(Json value, decode_value(row.at(i).as_text(), resolved[i]));
		out[resolved[i].id] = std::move(value);
	}
	return out;
}

Result<std::vector<std::string>> DataStore::row_ids(const std::vector<Filter>& filters, std::uint64_t offset,
                                                    std::uint32_t limit) const {
	PageRequest request;
	request.dataset_id = info_.id;
	request.filters = filters;
	request.offset = offset;
	request.limit = limit;
	MV_ASSIGN_OR_RETURN(Page page, query_page(request));
	std::vector<std::string> out;
	out.reserve(page.rows.size());
	for (auto& row : page.rows) out.push_back(std::move(row.id));
	return out;
}

} // namespace murvanto::data
