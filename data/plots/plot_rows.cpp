/*
 * Wraps a statement so that DuckDB serialises each row itself, then parses that text strictly; the
 * first bad row ends the call with an error, never a partial list.
 */
#include "data/plots/plot_rows.hpp"

#include <cmath>

namespace murvanto::data::plots {

Result<std::vector<Json>> read_rows(db::Connection& conn, std::string_view statement) {
	// Passing the subquery's alias to to_json turns the whole row into one object. The statement
	// sits inside parentheses, so it must not end in a semicolon.
	std::string sql = "SELECT CAST(to_json(p) AS VARCHAR) FROM (";
	sql += statement;
	sql += ") p";
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
	std::vector<Json> rows;
	rows.reserve(result.rows.size());
	for (const auto& row : result.rows) {
		auto text = row.empty() ? std::nullopt : row.front().as_text();
		if (!text) return fail(Error::json("A chart row is not a JSON object"));
		MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(*text));
		if (!value.is_object()) return fail(Error::json("A chart row is not a JSON object"));
		rows.push_back(std::move(value));
	}
	return rows;
}

std::optional<double> finite_number(const Json& row, std::string_view key) {
	auto at = row.find(key);
	if (at == row.end() || !at->is_number()) return std::nullopt;
	const double value = at->get<double>();
	if (!std::isfinite(value)) return std::nullopt;
	return value;
}

} // namespace murvanto::data::plots
