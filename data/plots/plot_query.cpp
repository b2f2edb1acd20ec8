/*
 * Turns a plot request into SQL over mv_data and reads the answer back as rows with counts.
 * Validation runs first and yields the grouping indices; then the matched rows are counted unless
 * the caller supplies the number. After that, one of two paths fills the shared PlotResult: point
 * mode runs a statement for the fits and another for the rows, while aggregate mode builds one
 * chain of common table expressions that bins, filters, groups, shapes and sorts. Both paths ask
 * for one row more than the limit, so truncation is detected without a separate count.
 */
#include "data/plots/plot_query.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "data/plots/binning.hpp"
#include "data/plots/plot_rows.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::plots {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
	std::string out;
	for (std::size_t i = 0; i < items.size(); ++i) {
		if (i) out += separator;
		out += items[i];
	}
	return out;
}

Result<std::uint64_t> count_of(db::Connection& conn, const std::string& statement) {
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(statement));
	auto count = result.scalar().as_uint64();
	// A scalar that does not convert to an unsigned integer is reported as a database error
	// instead of being read as zero.
	if (!count) return fail(Error::database("A chart count returned no number"));
	return *count;
}

// The dimensions that form the groups, in the order given.
Result<std::vector<std::size_t>> group_indices(const PlotQuery& request) {
	const std::size_t dimensions = request.dimensions.size();
	std::vector<std::size_t> out;
	// An absent list groups by every dimension. A list that is present but empty passes the checks
	// below and gives no groups, so the aggregate then answers a single row.
	if (!request.group_dimensions) {
		for (std::size_t i = 0; i < dimensions; ++i) out.push_back(i);
		return out;
	}
	const auto& given = *request.group_dimensions;
	if (given.size() > dimensions) return fail(std::string("Invalid plot grouping indices"));
	std::set<std::uint64_t> seen;
	for (std::uint64_t index : given) {
		// The range check comes first, so an out-of-range index is never inserted; a failed insert
		// means the index was already given. With two dimensions, {1,0} passes while {0,0} and {2}
		// fail.
		if (index >= dimensions || !seen.insert(index).second) {
			return fail(std::string("Invalid plot grouping indices"));
		}
		out.push_back(static_cast<std::size_t>(index));
	}
	return out;
}

// Keeps the first `limit` rows; says whether there were more.
bool keep_first(std::vector<Json>& rows, std::uint32_t limit) {
	// Works only because the callers select limit + 1 rows: with a limit of 100, a 101st row
	// proves there were more and is cut off here.
	if (rows.size() <= limit) return false;
	rows.resize(limit);
	return true;
}

// The first two ids are the X and Y axes and must name numeric columns; later ids are extra
// columns carried along with each point. A row counts as a point only when both axes hold finite
// values.
Status points(db::Connection& conn, const DatasetInfo& info, std::string_view filter_clause,
              std::string_view row_id_column, const PlotQuery& request, Formulation formulation, PlotResult& out) {
	const auto& ids = request.point_columns;
	if (ids.size() < 2) return fail(std::string("Points require X and Y columns"));
	std::vector<std::string> axes, present;
	for (std::size_t i = 0; i < 2; ++i) {
		const Column* column = find_column(info.columns, ids[i]);
		if (!column) return fail("Unknown plot column: " + ids[i]);
		if (column->kind != VariableKind::Numeric) return fail(std::string("Point axes must be numeric"));
		axes.push_back(finite_value(*column, formulation));
		present.push_back(finite_present(*column, formulation));
	}
	for (std::size_t i = 2; i < ids.size(); ++i) {
		// An empty id is allowed after the axes and holds its position, so the output columns keep
		// the numbering of the request.
		if (!ids[i].empty() && !find_column(info.columns, ids[i])) return fail("Unknown plot column: " + ids[i]);
	}
	// The fits and the row list share this text, so they cover the same points. The parentheses
	// keep an OR inside the filter from escaping the axis conditions.
	const std::string pairs = "FROM mv_data WHERE (" + std::string(filter_clause) + ") AND " + present[0] + " AND " +
	                          present[1];
	// Typed, each pair is converted once below the fits (each fit would
	// otherwise convert both of its arguments again, row by row).
	const bool once = formulation == Formulation::Typed;
	const std::string x = once ? std::string("__mv_x") : axes[0];
	const std::string y = once ? std::string("__mv_y") : axes[1];
	const std::string fits_over =
	    once ? "FROM (SELECT " + axes[0] + " AS __mv_x," + axes[1] + " AS __mv_y " + pairs + ")" : pairs;

	struct Fit {
		const char* function;
		const char* name;
		// The regr_ functions take the dependent variable first, so Y must precede X; swapping
		// them would fit X on Y.
		bool y_first;
	};
	static constexpr Fit kFits[] = {{"corr(", "correlation", false},
	                                {"regr_slope(", "slope", true},
	                                {"regr_intercept(", "intercept", true},
	                                {"regr_r2(", "rSquared", true}};
	std::vector<std::string> fits;
	for (const auto& fit : kFits) {
		const std::string expression =
		    std::string(fit.function) + (fit.y_first ? y + "," + x : x + "," + y) + ")";
		// A fit that is NaN or infinite becomes NULL, so it is answered as missing and not as a
		// number.
		fits.push_back("CASE WHEN isfinite(" + expression + ") THEN " + expression + " END AS " + fit.name);
	}
	MV_ASSIGN_OR_RETURN(auto stats, read_rows(conn, "SELECT count(*) AS n," + join(fits, ",") + " " + fits_over));
	const Json row = stats.empty() ? Json::object() : stats.front();
	const auto n = row.find("n");
	out.plotted_rows = n != row.end() && n->is_number_unsigned() ? n->get<std::uint64_t>() : 0;
	out.statistics = PlotStatistics{finite_number(row, "correlation"), finite_number(row, "slope"),
	                                finite_number(row, "intercept"), finite_number(row, "rSquared")};

	const std::string rid = quote_identifier(row_id_column);
	std::vector<std::string> items = {"CAST(" + rid + " AS VARCHAR) AS id"};
	for (std::size_t i = 0; i < ids.size(); ++i) {
		const std::string alias = " AS d" + std::to_string(i);
		items.push_back(ids[i].empty() ? "NULL" + alias : "CAST(" + quote_identifier(ids[i]) + " AS VARCHAR)" + alias);
	}
	// Ordering by row id makes the rows kept under a limit repeatable. The 1ull makes the addition
	// 64-bit, so it cannot wrap.
	MV_ASSIGN_OR_RETURN(out.rows, read_rows(conn, "SELECT " + join(items, ",") + " " + pairs + " ORDER BY " + rid +
	                                                  " LIMIT " + std::to_string(request.limit + 1ull)));
	out.truncated = keep_first(out.rows, request.limit);
	out.selection_method = out.truncated ? "firstRows" : "allPoints";
	return {};
}

// A prefix no column id starts with, so the binned values never shadow a column.
std::string alias_prefix(const std::vector<Column>& columns) {
	std::string prefix = "__mv_plot_";
	// Each clash adds one underscore and checks all columns again. With a column named __mv_plot_x
	// the prefix becomes __mv_plot__, which that name no longer starts with. The loop ends because
	// the prefix eventually outgrows the longest id.
	for (bool clash = true; clash;) {
		clash = false;
		for (const auto& column : columns) clash = clash || column.id.starts_with(prefix);
		if (clash) prefix += "_";
	}
	return prefix;
}

Status aggregate(db::Connection& conn, const DatasetInfo& info, std::string_view filter_clause,
                 const std::vector<std::size_t>& groups, const PlotQuery& request, Formulation formulation,
                 PlotResult& out) {
	// The sort value further down reads the first measure's alias, so an empty list must be
	// refused here.
	if (request.measures.empty()) return fail(std::string("At least one measure is required"));
	std::vector<std::string> measures;
	// Measures are built before the dimensions, so a faulty measure is reported before any bin
	// probe runs.
	for (const auto& measure : request.measures) {
		MV_ASSIGN_OR_RETURN(auto expression, measure_expression(info.columns, measure, formulation));
		measures.push_back(std::move(expression));
	}
	const std::string prefix = alias_prefix(info.columns);
	static constexpr std::string_view kSuffixes[] = {"", "End", "EndInclusive", "StartExclusive"};
	// values: per-row values computed once; mapped: per-row group keys;
	// grouped: the keys and the raw aggregates; shaped: the row each group
	// answers, with its bin ends and flags written from the grouped keys.
	std::vector<std::string> values, mapped, group_items, shaped_items, answer_items, natural, conditions;
	// Under the typed formulation a grouped dimension's rows without a key
	// are not filtered out row by row (the filter would compute every key a
	// second time): they form their own group, whose count of keys is zero,
	// and that group is dropped after grouping. The groups kept hold the same
	// rows, so every measure and count is the same.
	std::vector<std::string> key_counts;
	const bool drop_after_grouping = formulation == Formulation::Typed && !request.include_missing;
	for (std::size_t i = 0; i < request.dimensions.size(); ++i) {
		const Dimension& dimension = request.dimensions[i];
		// The lookup cannot return nullptr because checked_groups has already found every
		// dimension's column.
		const Column& column = *find_column(info.columns, dimension.column);
		MV_ASSIGN_OR_RETURN(auto bins,
		                    dimension_expressions(conn, info.columns, filter_clause, dimension, column, formulation));
		const std::string alias = prefix + "d" + std::to_string(i);
		const std::string name = "d" + std::to_string(i);
		// Only membership in the list matters: group and output columns follow the order of the
		// dimensions, not that of the grouping indices.
		const bool grouped = std::find(groups.begin(), groups.end(), i) != groups.end();
		// This order must match kSuffixes, since both are indexed by the same k.
		const std::string* parts[] = {&bins.start, &bins.end, &bins.end_inclusive, &bins.start_exclusive};
		if (!bins.key.empty()) {
			std::string key = bins.key;
			if (!bins.value.empty()) {
				// The value gets its own table expression so that the key can mention it several
				// times by alias without repeating the conversion. For dimension 0 the aliases end
				// in d0v for the value and d0k for the key.
				values.push_back(bins.value + " AS " + alias + "v");
				key = substitute(key, kValueToken, alias + "v");
			}
			const std::string key_alias = alias + "k";
			mapped.push_back(key + " AS " + key_alias);
			if (grouped) {
				group_items.push_back(key_alias);
				for (std::size_t k = 0; k < 4; ++k) {
					shaped_items.push_back(substitute(*parts[k], kKeyToken, key_alias) + " AS " + name +
					                       std::string(kSuffixes[k]));
				}
			}
			if (grouped && drop_after_grouping) {
				key_counts.push_back(key_alias);
			} else if (!request.include_missing) {
				conditions.push_back(key_alias + " IS NOT NULL");
			}
		} else {
			// Without a key, all four expressions are computed per row and all four become
			// grouping columns. A NULL start marks the row as missing.
			for (std::size_t k = 0; k < 4; ++k) mapped.push_back(*parts[k] + " AS " + alias + std::string(kSuffixes[k]));
			if (grouped) {
				for (const auto suffix : kSuffixes) {
					group_items.push_back(alias + std::string(suffix));
					shaped_items.push_back(alias + std::string(suffix) + " AS " + name + std::string(suffix));
				}
			}
			if (grouped && drop_after_grouping) {
				key_counts.push_back(alias);
			} else if (!request.include_missing) {
				conditions.push_back(alias + " IS NOT NULL");
			}
		}
		if (grouped) {
			for (const auto suffix : kSuffixes) answer_items.push_back(name + std::string(suffix));
			// Exact keys are text, in which "10" sorts before "9"; casting back to a double
			// restores numeric order.
			const bool numeric_exact = column.kind == VariableKind::Numeric && dimension.binning == Binning::Exact;
			natural.push_back(numeric_exact ? "TRY_CAST(" + name + " AS DOUBLE)" : name);
		}
	}
	std::string common = "WITH src AS (SELECT * FROM mv_data WHERE " + std::string(filter_clause) + ")";
	std::string rows_of = "src";
	if (!values.empty()) {
		common += ", vals AS (SELECT *," + join(values, ",") + " FROM src)";
		rows_of = "vals";
	}
	common += ", mapped AS (SELECT *";
	for (const auto& item : mapped) common += "," + item;
	common += " FROM " + rows_of + "), eligible AS (SELECT * FROM mapped WHERE " +
	          (conditions.empty() ? std::string("TRUE") : join(conditions, " AND ")) + ")";
	const std::string count_key = prefix + "n";
	const std::string eligible_key = prefix + "rows";
	std::vector<std::string> grouped_items = group_items;
	for (std::size_t j = 0; j < measures.size(); ++j) {
		const std::string raw = prefix + "m" + std::to_string(j);
		grouped_items.push_back(measures[j] + " AS " + raw);
		// The answer carries the measure as text, while the raw aggregate stays available under
		// its own alias for sorting by value.
		shaped_items.push_back("CAST(" + raw + " AS VARCHAR) AS m" + std::to_string(j));
		answer_items.push_back("m" + std::to_string(j));
	}
	grouped_items.push_back("count(*) AS " + count_key);
	std::vector<std::string> kept_conditions;
	for (std::size_t j = 0; j < key_counts.size(); ++j) {
		const std::string keys = prefix + "c" + std::to_string(j);
		// count of a column skips NULLs, so the group without a key gets 0 and fails the
		// condition. With several grouped dimensions, a group is kept only if each of its keys is
		// present.
		grouped_items.push_back("count(" + key_counts[j] + ") AS " + keys);
		kept_conditions.push_back(keys + " > 0");
	}
	const std::string first_measure = prefix + "m0";
	shaped_items.push_back(first_measure + " AS " + prefix + "v");
	shaped_items.push_back(count_key);
	// The eligible rows are the sum of the group sizes over every group, taken
	// before the limit: one pass over the rows gives both the groups and the count.
	shaped_items.push_back("sum(" + count_key + ") OVER () AS " + eligible_key);
	answer_items.push_back(eligible_key);
	// With no grouping columns the aggregates still answer one row when nothing is eligible, with
	// a row count of 0.
	const std::string group_clause = group_items.empty() ? "" : " GROUP BY " + join(group_items, ",");
	common += ", grouped AS (SELECT " + join(grouped_items, ",") + " FROM eligible" + group_clause + ")";
	std::string groups_of = "grouped";
	if (!kept_conditions.empty()) {
		common += ", kept AS (SELECT * FROM grouped WHERE " + join(kept_conditions, " AND ") + ")";
		groups_of = "kept";
	}
	common += ", shaped AS (SELECT " + join(shaped_items, ",") + " FROM " + groups_of + ")";
	const std::string direction = request.descending ? "DESC" : "ASC";
	// The dimension values come last as tie-breakers, so groups with equal values or counts keep a
	// fixed order and the limit cuts at the same place each time. Counts need no NULLS LAST
	// because count(*) is never NULL.
	std::vector<std::string> order;
	if (request.sort == PlotSort::Value) order.push_back(prefix + "v " + direction + " NULLS LAST");
	if (request.sort == PlotSort::Count) order.push_back(count_key + " " + direction);
	for (const auto& item : natural) order.push_back(item + " " + direction + " NULLS LAST");
	const std::string order_clause = order.empty() ? "" : "ORDER BY " + join(order, ",");
	MV_ASSIGN_OR_RETURN(out.rows, read_rows(conn, common + " SELECT " + join(answer_items, ",") + " FROM shaped " +
	                                                  order_clause + " LIMIT " + std::to_string(request.limit + 1ull)));
	// No rows means no group was left, so there is no total to read and zero stands.
	out.plotted_rows = 0;
	if (!out.rows.empty()) {
		const auto eligible = out.rows.front().find(eligible_key);
		if (eligible == out.rows.front().end() || !eligible->is_number_unsigned()) {
			return fail(Error::database("The chart statement returned no row count"));
		}
		out.plotted_rows = eligible->get<std::uint64_t>();
	}
	// The total was carried only to reach this function, so it is removed from each row before the
	// rows are answered.
	for (auto& row : out.rows) row.erase(eligible_key);
	out.truncated = keep_first(out.rows, request.limit);
	out.selection_method = out.truncated ? "orderedGroups" : "allGroups";
	return {};
}

// The checks that come before any statement runs, in their order; the
// group indices when they pass.
Result<std::vector<std::size_t>> checked_groups(const DatasetInfo& info, const PlotQuery& request) {
	if (request.dataset_id != info.id) return fail(std::string("Dataset identity mismatch"));
	if (request.limit < 1 || request.limit > kMaxPlotLimit) {
		return fail(std::string("Plot limit must be between 1 and 10000"));
	}
	if (request.dimensions.size() > kMaxPlotDimensions || request.measures.size() > kMaxPlotMeasures ||
	    request.point_columns.size() > kMaxPointColumns || request.filters.size() > kMaxPlotFilters) {
		return fail(std::string("Too many plot fields"));
	}
	// The indices are checked in point mode too, although only the aggregate uses them.
	MV_ASSIGN_OR_RETURN(auto groups, group_indices(request));
	for (const auto& dimension : request.dimensions) {
		if (!find_column(info.columns, dimension.column)) return fail("Unknown plot column: " + dimension.column);
		// A bin count that is given must be in range even for exact or date binning, which do not
		// use it.
		if (dimension.bins && (*dimension.bins < 1 || *dimension.bins > kMaxBins)) {
			return fail(std::string(kBinsMessage));
		}
	}
	return groups;
}

} // namespace

// Runs the same checks as query without a connection and discards the group indices, so a request
// can be refused before the database is involved.
Status check_request(const DatasetInfo& info, const PlotQuery& request) {
	MV_RETURN_IF_ERROR(checked_groups(info, request));
	return {};
}

// The filter clause is placed into the statements as it stands, so it must already be a complete
// SQL condition over mv_data. A supplied matched_rows is taken as given and saves the counting
// statement; it should belong to the same filter.
Result<PlotResult> query(db::Connection& conn, const DatasetInfo& info, std::string_view filter_clause,
                         std::string_view row_id_column, const PlotQuery& request,
                         std::optional<std::uint64_t> matched_rows, Formulation formulation) {
	MV_ASSIGN_OR_RETURN(auto groups, checked_groups(info, request));

	PlotResult out;
	if (matched_rows) {
		out.matched_rows = *matched_rows;
	} else {
		MV_ASSIGN_OR_RETURN(out.matched_rows,
		                    count_of(conn, "SELECT count(*) FROM mv_data WHERE " + std::string(filter_clause)));
	}
	// An unknown row count is reported as 0, which looks the same as an empty dataset.
	out.total_rows = info.row_count.value_or(0);
	out.dataset_revision = info.revision;
	if (request.mode == PlotMode::Points) {
		MV_RETURN_IF_ERROR(points(conn, info, filter_clause, row_id_column, request, formulation, out));
	} else {
		MV_RETURN_IF_ERROR(aggregate(conn, info, filter_clause, groups, request, formulation, out));
	}
	return out;
}

} // namespace murvanto::data::plots
