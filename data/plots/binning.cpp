#include "data/plots/binning.hpp"

#include <cmath>

#include "common/json/text.hpp"
#include "data/plots/plot_rows.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data::plots {
namespace {

std::string number(double value) { return format_plain_double(value); }

// What a column's own type says about its values as doubles.
enum class NumericType { Exact, Floating, Other };

// Integers and decimals of every width convert to a finite double (the widest,
// UHUGEINT, stays below 3.5e38); doubles and floats are finite or not by
// themselves; anything else is left to the general form.
NumericType numeric_type_of(std::string_view data_type) {
	static constexpr std::string_view kExact[] = {"TINYINT",  "SMALLINT",  "INTEGER",  "BIGINT",  "HUGEINT",
	                                              "UTINYINT", "USMALLINT", "UINTEGER", "UBIGINT", "UHUGEINT"};
	for (auto name : kExact) {
		if (data_type == name) return NumericType::Exact;
	}
	if (data_type.starts_with("DECIMAL(")) return NumericType::Exact;
	if (data_type == "DOUBLE" || data_type == "FLOAT") return NumericType::Floating;
	return NumericType::Other;
}

// A cell's numeric form that keeps its own type: non-numeric and non-finite
// values become NULL.
std::string numeric_form(const std::string& q) {
	return "CASE WHEN isfinite(TRY_CAST(" + q + " AS DOUBLE)) THEN " + q + " END";
}

// The same form written for the column's type: an integer or decimal is its
// own numeric form; a double or float is kept when finite.
std::string numeric_form(const Column& column, Formulation formulation) {
	const std::string q = quote_identifier(column.id);
	if (formulation == Formulation::General) return numeric_form(q);
	switch (numeric_type_of(column.data_type)) {
	case NumericType::Exact: return q;
	case NumericType::Floating: return "CASE WHEN isfinite(" + q + ") THEN " + q + " END";
	case NumericType::Other: break;
	}
	return numeric_form(q);
}

bool takes_any_kind(Statistic stat) {
	return stat == Statistic::Valid || stat == Statistic::Distinct || stat == Statistic::CountWhere ||
	       stat == Statistic::PercentWhere;
}

std::string aggregate(Statistic stat, const std::string& q, const std::string& n, const Measure& measure) {
	switch (stat) {
	case Statistic::Count: return "count(*)";
	case Statistic::Valid: return "count(" + q + ")";
	case Statistic::Distinct: return "count(DISTINCT " + q + ")";
	case Statistic::Sum: return "sum(" + n + ")";
	case Statistic::Mean: return "avg(" + n + ")";
	case Statistic::Median: return "median(" + n + ")";
	case Statistic::Min: return "min(" + n + ")";
	case Statistic::Max: return "max(" + n + ")";
	case Statistic::Stddev: return "stddev_pop(" + n + ")";
	case Statistic::Q1: return "quantile_cont(" + n + ",0.25)";
	case Statistic::Q3: return "quantile_cont(" + n + ",0.75)";
	case Statistic::Percentile: return "quantile_cont(" + n + "," + number(*measure.percentile) + ")";
	case Statistic::CountWhere:
		return "count(*) FILTER (WHERE CAST(" + q + " AS VARCHAR)=" + quote_literal(*measure.value) + ")";
	case Statistic::PercentWhere:
		return "100.0 * " + aggregate(Statistic::CountWhere, q, n, measure) + " / NULLIF(count(*),0)";
	}
	return "count(*)";
}

// "CASE WHEN (v) IS NULL THEN NULL ELSE body END".
std::string unless_null(const std::string& v, const std::string& body) {
	return "CASE WHEN (" + v + ") IS NULL THEN NULL ELSE " + body + " END";
}

Result<Json> probe(db::Connection& conn, const std::string& statement) {
	MV_ASSIGN_OR_RETURN(auto rows, read_rows(conn, statement));
	if (rows.empty()) return Json::object();
	return std::move(rows.front());
}

// Whether lo + k*width differs for every bin k, computed as the statement
// computes it (double arithmetic on the same decimal texts).
bool distinct_starts(double lo, double width, std::uint32_t bins) {
	const double l = std::stod(number(lo));
	const double w = std::stod(number(width));
	double previous = l;
	for (std::uint32_t k = 1; k < bins; ++k) {
		const double start = l + static_cast<double>(k) * w;
		if (!(start > previous)) return false;
		previous = start;
	}
	return std::isfinite(previous);
}

Result<BinExpressions> width_bins(db::Connection& conn, std::string_view filter_clause, const std::string& v,
                                  std::uint32_t bins) {
	MV_ASSIGN_OR_RETURN(Json row, probe(conn, "SELECT min(" + v + ") AS lo,max(" + v + ") AS hi FROM mv_data WHERE " +
	                                              std::string(filter_clause)));
	const auto lo = finite_number(row, "lo");
	const auto hi = finite_number(row, "hi");
	BinExpressions out;
	out.start_exclusive = "false";
	// Only the bin that reaches the largest filtered value includes its end.
	// That value is the probe's hi: written as a number, the chart statement
	// does not read the filtered rows a second time for it.
	const auto reaches_max = [&](const std::string& end) {
		return "(" + end + ") >= (" + (hi ? number(*hi) : std::string("NULL")) + ")";
	};
	if (!lo) {
		out.key = "NULL::DOUBLE";
		out.start = std::string(kKeyToken);
		out.end = "NULL";
		out.end_inclusive = reaches_max(out.end);
		return out;
	}
	if (!hi || !(*hi > *lo) || !std::isfinite(*hi - *lo)) {
		out.key = unless_null(v, number(*lo));
		out.start = std::string(kKeyToken);
		out.end = out.start;
		out.end_inclusive = "true";
		return out;
	}
	const double width = (*hi - *lo) / static_cast<double>(bins);
	if (width == 0) return fail(std::string("Numeric range is too small to bin; use exact values"));
	const std::string l = "(" + number(*lo) + ")";
	const std::string w = "(" + number(width) + ")";
	const auto index_of = [&](const std::string& value) {
		return "least(" + std::to_string(bins - 1) + ",greatest(0,floor(((" + value + ")-" + l + ")/" + w + ")))";
	};
	const std::string index = index_of(v);
	out.start = unless_null(v, l + "+(" + index + ")*" + w);
	out.end = unless_null(v, l + "+((" + index + ")+1)*" + w);
	out.end_inclusive = reaches_max(out.end);
	if (distinct_starts(*lo, width, bins)) {
		// Each bin index gives its own start, so grouping on the index splits
		// the rows as grouping on start, end and flags does.
		const std::string val(kValueToken);
		const std::string key(kKeyToken);
		out.value = v;
		out.key = unless_null(val, index_of(val));
		const std::string start = unless_null(key, l + "+(" + key + ")*" + w);
		const std::string end = unless_null(key, l + "+((" + key + ")+1)*" + w);
		out.start = start;
		out.end = end;
		out.end_inclusive = reaches_max(end);
	}
	return out;
}

Result<BinExpressions> quantile_bins(db::Connection& conn, std::string_view filter_clause, const std::string& v,
                                     std::uint32_t bins) {
	std::string items;
	for (std::uint32_t k = 0; k <= bins; ++k) {
		if (k) items += ",";
		items += "quantile_cont(" + v + "," + number(static_cast<double>(k) / bins) + ") AS e" + std::to_string(k);
	}
	MV_ASSIGN_OR_RETURN(Json row, probe(conn, "SELECT " + items + " FROM mv_data WHERE " + std::string(filter_clause)));
	std::vector<std::string> edges;
	for (std::uint32_t k = 0; k <= bins; ++k) {
		if (auto edge = finite_number(row, "e" + std::to_string(k))) edges.push_back(number(*edge));
	}
	BinExpressions out;
	out.end_inclusive = "true";
	if (edges.size() != bins + 1) {
		out.start = "NULL::DOUBLE";
		out.end = "NULL";
		// No finite value passed the filters, so their minimum is NULL too.
		out.start_exclusive = "(" + out.start + ") > (NULL)";
		return out;
	}
	out.start = "CASE";
	out.end = "CASE";
	for (std::uint32_t k = 1; k <= bins; ++k) {
		const std::string when = " WHEN (" + v + ") <= (" + edges[k] + ")";
		out.start += when + " THEN (" + edges[k - 1] + ")";
		out.end += when + " THEN (" + edges[k] + ")";
	}
	out.start += " ELSE NULL END";
	out.end += " ELSE NULL END";
	out.start_exclusive = "(" + v + ") > (" + edges[1] + ")";
	return out;
}

} // namespace

const Column* find_column(const std::vector<Column>& columns, std::string_view id) {
	for (const auto& column : columns) {
		if (column.id == id) return &column;
	}
	return nullptr;
}

std::string substitute(std::string text, std::string_view token, std::string_view with) {
	for (std::size_t at = 0; (at = text.find(token, at)) != std::string::npos; at += with.size()) {
		text.replace(at, token.size(), with);
	}
	return text;
}

std::string finite_value(std::string_view quoted) {
	const std::string cast = "TRY_CAST(" + std::string(quoted) + " AS DOUBLE)";
	return "CASE WHEN isfinite(" + cast + ") THEN " + cast + " END";
}

std::string finite_value(const Column& column, Formulation formulation) {
	const std::string q = quote_identifier(column.id);
	if (formulation == Formulation::General) return finite_value(q);
	switch (numeric_type_of(column.data_type)) {
	case NumericType::Exact: return "CAST(" + q + " AS DOUBLE)";
	case NumericType::Floating:
		return column.data_type == "DOUBLE" ? "CASE WHEN isfinite(" + q + ") THEN " + q + " END"
		                                    : "CASE WHEN isfinite(" + q + ") THEN CAST(" + q + " AS DOUBLE) END";
	case NumericType::Other: break;
	}
	return finite_value(q);
}

std::string finite_present(const Column& column, Formulation formulation) {
	const std::string q = quote_identifier(column.id);
	if (formulation == Formulation::Typed) {
		switch (numeric_type_of(column.data_type)) {
		// A NULL stays NULL through the cast; every other value is finite.
		case NumericType::Exact: return "(" + q + " IS NOT NULL)";
		// isfinite(NULL) is NULL, which a WHERE drops as it drops the NULL case.
		case NumericType::Floating: return "isfinite(" + q + ")";
		case NumericType::Other: break;
		}
	}
	return "(" + finite_value(column, formulation) + ") IS NOT NULL";
}

Result<std::string> measure_expression(const std::vector<Column>& columns, const Measure& measure,
                                       Formulation formulation) {
	if (measure.stat == Statistic::Count) return std::string("count(*)");
	if (!measure.column) return fail(std::string("A measure column is required"));
	const Column* column = find_column(columns, *measure.column);
	if (!column) return fail("Unknown plot column: " + *measure.column);
	if (measure.stat == Statistic::CountWhere || measure.stat == Statistic::PercentWhere) {
		if (!measure.value) return fail(std::string("A value is required for conditional statistics"));
		if (measure.value->size() > kMaxStatisticValueBytes) return fail(std::string("Statistic value is too long"));
	}
	if (!takes_any_kind(measure.stat) && column->kind != VariableKind::Numeric) {
		return fail(std::string("The selected statistic requires a numeric column"));
	}
	if (measure.stat == Statistic::Percentile) {
		if (!measure.percentile) return fail(std::string("Percentile is required"));
		const double p = *measure.percentile;
		if (!std::isfinite(p) || p < 0 || p > 1) return fail(std::string("Percentile must be between zero and one"));
	}
	return aggregate(measure.stat, quote_identifier(column->id), numeric_form(*column, formulation), measure);
}

Result<BinExpressions> dimension_expressions(db::Connection& conn, const std::vector<Column>& columns,
                                             std::string_view filter_clause, const Dimension& dimension,
                                             const Column& column, Formulation formulation) {
	(void)columns;
	const std::string q = quote_identifier(column.id);
	BinExpressions out{"", "NULL", "false", "false"};
	switch (dimension.binning) {
	case Binning::Exact:
		out.key = "CAST(" + q + " AS VARCHAR)";
		out.start = std::string(kKeyToken);
		return out;
	case Binning::Date: {
		if (column.kind != VariableKind::Date) return fail(std::string("Date bins require a date column"));
		const std::string moment = "TRY_CAST(" + q + " AS TIMESTAMP)";
		out.start = std::string(kKeyToken);
		if (dimension.component) {
			out.key = "date_part('" + std::string(to_string(*dimension.component)) + "'," + moment + ")";
			return out;
		}
		// The end is a function of the truncated moment alone.
		const std::string unit(to_string(dimension.interval.value_or(Interval::Month)));
		out.key = "date_trunc('" + unit + "'," + moment + ")";
		out.end = out.start + "+INTERVAL 1 " + unit;
		return out;
	}
	case Binning::Width:
	case Binning::Quantile: break;
	}
	if (column.kind != VariableKind::Numeric) return fail(std::string("Numeric bins require a numeric column"));
	const std::uint32_t bins = dimension.bins.value_or(kDefaultBins);
	if (bins < 1 || bins > kMaxBins) return fail(std::string(kBinsMessage));
	const std::string v = finite_value(column, formulation);
	if (dimension.binning == Binning::Width) return width_bins(conn, filter_clause, v, bins);
	return quantile_bins(conn, filter_clause, v, bins);
}

} // namespace murvanto::data::plots
