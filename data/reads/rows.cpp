#include "data/reads/rows.hpp"

#include <algorithm>
#include <set>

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
	if (resolved.empty()) return std::map<std::string, Json>{};
	return read_row(row_id, resolved);
}

Result<std::map<std::string, Json>> DataStore::read_row(std::uint64_t row_id, const std::vector<Column>& resolved) const {
	std::map<std::string, Json> out;
	std::string sql = "SELECT ";
	for (size_t i = 0; i < resolved.size(); ++i) {
		if (i) sql += ",";
		sql += read_cell(resolved[i], resolved.size());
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

Result<std::vector<Result<std::map<std::string, Json>>>> DataStore::rows_values(
    const std::vector<std::string>& row_identities, const std::vector<std::string>& columns) const {
	// Row ids per statement: long enough to amortise a statement, short
	// enough to keep its text small.
	constexpr std::size_t kRowsPerStatement = 4096;
	MV_RETURN_IF_ERROR(check_source());
	MV_ASSIGN_OR_RETURN(std::vector<Column> resolved, data::resolve_columns(info_.columns, columns));
	std::vector<Result<std::map<std::string, Json>>> out;
	out.reserve(row_identities.size());
	// (row id, position in the request) of every identity that names a row.
	std::vector<std::pair<std::uint64_t, std::size_t>> wanted;
	for (std::size_t idx = 0; idx < row_identities.size(); ++idx) {
		auto row_id = parse_row_identity(row_identities[idx], info_.id, info_.row_count);
		if (!row_id) {
			out.push_back(std::unexpected(std::move(row_id).error()));
			continue;
		}
		out.push_back(std::map<std::string, Json>{});
		if (!resolved.empty()) wanted.emplace_back(*row_id, idx);
	}
	if (wanted.empty()) return out;
	std::sort(wanted.begin(), wanted.end());

	std::string select = "SELECT " + plots::quote_identifier(row_id_column_);
	for (const Column& column : resolved) select += "," + read_cell(column, resolved.size());
	select += " FROM mv_data WHERE " + plots::quote_identifier(row_id_column_);
	std::vector<char> found(row_identities.size(), 0);
	std::size_t next = 0;
	while (next < wanted.size()) {
		std::string list;
		std::size_t distinct = 0;
		const std::size_t first = next;
		for (; next < wanted.size() && distinct < kRowsPerStatement; ++next) {
			if (next > first && wanted[next].first == wanted[next - 1].first) continue;
			if (distinct++) list += ',';
			list += std::to_string(wanted[next].first);
		}
		// Rows close together (a whole or lightly filtered scope) are read
		// as one range, which the engine scans far faster than a long list.
		const std::uint64_t low = wanted[first].first;
		const std::uint64_t high = wanted[next - 1].first;
		const std::string condition = high - low < 2 * distinct
		                                  ? " BETWEEN " + std::to_string(low) + " AND " + std::to_string(high)
		                                  : " IN (" + list + ")";
		auto read = connection_->query(select + condition, {}, cell_limits(resolved, 1));
		// One cell too long refuses the whole statement. The rows holding
		// such a cell are read on their own, each refused with its column's
		// sentence, and the others again without them.
		std::set<std::uint64_t> alone;
		if (!read && is_oversized_cell(read.error())) {
			MV_ASSIGN_OR_RETURN(alone, oversized_rows(condition, resolved));
			std::string rest = select + condition;
			if (!alone.empty()) {
				rest += " AND " + plots::quote_identifier(row_id_column_) + " NOT IN (";
				for (auto id = alone.begin(); id != alone.end(); ++id)
					rest += (id == alone.begin() ? "" : ",") + std::to_string(*id);
				rest += ")";
			}
			read = connection_->query(rest, {}, cell_limits(resolved, 1));
		}
		if (!read) return std::unexpected(std::move(read).error());
		const db::QueryResult& result = *read;
		std::map<std::uint64_t, const db::Row*> by_id;
		for (const db::Row& row : result.rows) {
			if (auto id = row.at(0).as_uint64()) by_id.emplace(*id, &row);
		}
		for (std::size_t pos = first; pos < next; ++pos) {
			if (alone.contains(wanted[pos].first)) {
				out[wanted[pos].second] = read_row(wanted[pos].first, resolved);
				found[wanted[pos].second] = 1;
				continue;
			}
			auto row = by_id.find(wanted[pos].first);
			if (row == by_id.end()) continue;
			auto& values = *out[wanted[pos].second];
			for (size_t i = 0; i < resolved.size(); ++i) {
				MV_ASSIGN_OR_RETURN(Json value, decode_value(row->second->at(i + 1).as_text(), resolved[i]));
				values[resolved[i].id] = std::move(value);
			}
			found[wanted[pos].second] = 1;
		}
	}
	for (const auto& [row_id, idx] : wanted) {
		if (!found[idx]) out[idx] = fail("Row does not exist");
	}
	return out;
}

Result<std::set<std::uint64_t>> DataStore::oversized_rows(const std::string& condition,
                                                         const std::vector<Column>& columns) const {
	const std::string row_id = plots::quote_identifier(row_id_column_);
	std::string sql = "SELECT " + row_id + " FROM mv_data WHERE " + row_id + condition + " AND (";
	for (std::size_t i = 0; i < columns.size(); ++i) {
		if (i) sql += " OR ";
		sql += "strlen(" + column_expression(columns[i]) + ")>" + std::to_string(db::kMaxValueBytes);
	}
	sql += ")";
	MV_ASSIGN_OR_RETURN(db::QueryResult result, connection_->query(sql));
	std::set<std::uint64_t> out;
	for (const db::Row& row : result.rows) {
		if (auto id = row.at(0).as_uint64()) out.insert(*id);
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
