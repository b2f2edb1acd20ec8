#include "data/reads/distribution_reader.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>

#include "data/reads/unreadable_column.hpp"
#include "data/sql/clauses.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;

Result<std::uint64_t> count_value(const db::Value& value) {
	auto n = value.as_uint64();
	if (!n) return fail(Error::database("count returned no number"));
	return *n;
}

double ratio(std::uint64_t part, std::uint64_t whole) {
	return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Groupings by value (value counts, distinct counts) read at most this many
// analysed rows in one statement. A column of millions of distinct texts
// grouped at once outgrows the dataset's memory limit even where DuckDB
// spills, so larger relations are grouped in passes, each over the values
// of one hash partition: a value falls in exactly one pass, so per-value
// counts are those of one grouping and distinct counts add up.
constexpr std::uint64_t kRowsPerGroupingPass = 1'000'000;

std::uint64_t grouping_passes(std::uint64_t rows) {
	return rows <= kRowsPerGroupingPass ? 1 : (rows + kRowsPerGroupingPass - 1) / kRowsPerGroupingPass;
}

// Keeps the values of pass `pass` of `passes`; the empty value has a hash too.
std::string in_pass(const std::string& expression, std::uint64_t pass, std::uint64_t passes) {
	return "hash(" + expression + ") % " + std::to_string(passes) + " = " + std::to_string(pass);
}

// The statistics are computed over the rows of `relation` passing `condition`.
Result<ColumnStatistics> column_statistics(db::Connection& conn, const Column& column, const std::string& condition,
                                           const std::string& relation, std::uint64_t passes) {
	const std::string q = quote_identifier(column.id);
	const bool ordered = column.kind == VariableKind::Numeric || column.kind == VariableKind::Date;
	std::string value = q;
	std::string rest = "NULL::VARCHAR,NULL::VARCHAR[],NULL::VARCHAR,NULL::VARCHAR";
	if (ordered) {
		std::string mean;
		if (column.kind == VariableKind::Numeric) {
			value = "CASE WHEN isfinite(" + q + ") THEN " + q + " ELSE NULL END";
			mean = "CAST(avg(v) AS VARCHAR)";
		} else if (holds_times_of_day(column)) {
			// The time of day as written, the value its histogram bins; TIME
			// orders and averages as a clock does (a zone's offset, or
			// nanoseconds, would not).
			value = "TRY_CAST(" + q + " AS TIME)";
			mean = "CAST(avg(v) AS VARCHAR)";
		} else {
			value = "TRY_CAST(" + q + " AS TIMESTAMP)";
			mean = "CAST(to_timestamp(avg(epoch(v))) AS VARCHAR)";
		}
		// The three quartiles come from one list-valued aggregate, which sorts
		// the values once instead of three times; each element is the value
		// quantile_cont(v, fraction) gives on its own.
		rest = "CAST(min(v) AS VARCHAR),CAST(quantile_cont(v,[0.25,0.5,0.75]) AS VARCHAR[])," + mean +
		       ",CAST(max(v) AS VARCHAR)";
	}
	const std::string values = "(SELECT " + value + " AS v FROM " + relation + " WHERE " + condition + ")";
	MV_ASSIGN_OR_RETURN(db::QueryResult summary,
	                    conn.query("SELECT c0,c1,c2,c3[1],c3[2],c4,c3[3],c5 FROM (SELECT count(v),count(*)-count(v)," +
	                               rest + " FROM " + values + ") AS s(c0,c1,c2,c3,c4,c5)"));
	if (summary.rows.size() != 1 || summary.rows.front().size() != 8) {
		return fail(Error::database("statistics returned no row"));
	}
	// The distinct values are counted by grouping, which spills to disk,
	// in passes; count(DISTINCT v) keeps every value in memory and fails on
	// a column of millions of distinct texts. Both count the non-null values
	// told apart by the same equality.
	const db::Row& row = summary.rows.front();
	ColumnStatistics out;
	MV_ASSIGN_OR_RETURN(out.count, count_value(row[0]));
	MV_ASSIGN_OR_RETURN(out.missing, count_value(row[1]));
	for (std::uint64_t pass = 0; pass < passes; ++pass) {
		const std::string kept = passes == 1 ? "" : " AND " + in_pass("v", pass, passes);
		MV_ASSIGN_OR_RETURN(db::QueryResult distinct, conn.query("SELECT count(*) FROM (SELECT v FROM " + values +
		                                                         " WHERE v IS NOT NULL" + kept + " GROUP BY v)"));
		MV_ASSIGN_OR_RETURN(const std::uint64_t counted, count_value(distinct.scalar()));
		out.distinct += counted;
	}
	out.min = row[2].as_text();
	out.p25 = row[3].as_text();
	out.median = row[4].as_text();
	out.mean = row[5].as_text();
	out.p75 = row[6].as_text();
	out.max = row[7].as_text();
	return out;
}

// The value of a numeric or date column that its histogram bins; a column
// of times of day is binned over the day, by the milliseconds of each time.
std::string binned_value(const Column& column) {
	const std::string q = quote_identifier(column.id);
	if (column.kind == VariableKind::Numeric) return "TRY_CAST(" + q + " AS DOUBLE)";
	const std::string moment = holds_times_of_day(column) ? time_of_day_instant(q) : "TRY_CAST(" + q + " AS TIMESTAMP)";
	return "epoch_ms(" + moment + ")::DOUBLE";
}

// Rows of (bucket or value, background, foreground) read from one GROUP BY.
struct Counted {
	db::Value key;
	std::uint64_t background = 0;
	std::uint64_t foreground = 0;
};

Result<std::vector<Counted>> grouped_counts(db::Connection& conn, const std::string& sql) {
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
	std::vector<Counted> out;
	out.reserve(result.rows.size());
	for (const auto& row : result.rows) {
		if (row.size() != 3) return fail(Error::database("bin counts returned an unexpected row"));
		Counted counted;
		counted.key = row[0];
		MV_ASSIGN_OR_RETURN(counted.background, count_value(row[1]));
		MV_ASSIGN_OR_RETURN(counted.foreground, count_value(row[2]));
		out.push_back(std::move(counted));
	}
	return out;
}

std::vector<Bin> value_bins(const std::vector<Counted>& counted) {
	std::vector<Bin> bins;
	bins.reserve(counted.size());
	for (const auto& row : counted) {
		Bin bin;
		auto text = row.key.as_text();
		bin.value = text ? Json(*text) : Json(nullptr);
		bin.background = row.background;
		bin.foreground = row.foreground;
		bins.push_back(std::move(bin));
	}
	return bins;
}

// A relation of (value, picked) over the analysed rows whose value passes
// the condition `kept`; every row when it is empty.
using ValueRelation = std::function<std::string(const std::string& kept)>;

// Value counts, the most frequent first, equal counts by value, the empty
// value after its equals; at most `limit` rows. Each pass keeps its own
// first rows, and the passes are merged in the same order: their values
// never meet.
Result<std::vector<Counted>> value_counts(db::Connection& conn, const ValueRelation& values, std::uint64_t passes,
                                          std::size_t limit) {
	const std::string select = "SELECT value, COUNT(*) AS bg, COUNT(*) FILTER (WHERE picked) FROM ";
	const std::string order = " GROUP BY 1 ORDER BY bg DESC, value ASC NULLS LAST LIMIT " + std::to_string(limit);
	if (passes == 1) return grouped_counts(conn, select + values("") + order);
	std::vector<Counted> merged;
	for (std::uint64_t pass = 0; pass < passes; ++pass) {
		MV_ASSIGN_OR_RETURN(std::vector<Counted> counted,
		                    grouped_counts(conn, select + values(in_pass("value", pass, passes)) + order));
		merged.insert(merged.end(), std::make_move_iterator(counted.begin()), std::make_move_iterator(counted.end()));
	}
	// Texts compare by their bytes, as DuckDB compares VARCHAR values.
	std::sort(merged.begin(), merged.end(), [](const Counted& a, const Counted& b) {
		if (a.background != b.background) return a.background > b.background;
		const auto left = a.key.as_text();
		const auto right = b.key.as_text();
		if (!left || !right) return left.has_value() && !right.has_value();
		return *left < *right;
	});
	if (merged.size() > limit) merged.resize(limit);
	return merged;
}

} // namespace

Result<DistributionResult> DistributionReader::read(const std::vector<std::string>& columns,
                                                     const std::vector<Filter>& filters,
                                                     const DistributionOptions& options) const {
	auto result = compute(columns, filters, options);
	if (result || result.error().kind != ErrorKind::Database || was_interrupted(result.error())) return result;
	// A column DuckDB cannot decode fails the statements that read it, and
	// its message rarely says which column: each one asked for (or filtered
	// on) is read alone to find it.
	std::vector<std::string> needed = columns;
	for (const auto& filter : filters) needed.push_back(filter_column(filter));
	for (const auto& id : needed) {
		auto column = data::resolve_columns(info_.columns, {id});
		if (!column || column->empty()) continue;
		const std::string q = quote_identifier(column->front().id);
		auto alone = conn_.query("SELECT max(length(CAST(" + q + " AS VARCHAR))) FROM mv_data");
		if (!alone) return fail(unreadable_column(info_, column->front(), alone.error(), false));
	}
	return result;
}

Result<DistributionResult> DistributionReader::compute(const std::vector<std::string>& columns,
                                                        const std::vector<Filter>& filters,
                                                        const DistributionOptions& options) const {
	if (columns.size() > kMaxDistributionColumns) return fail("Request at most 64 distributions at once");
	MV_ASSIGN_OR_RETURN(std::vector<Column> resolved, data::resolve_columns(info_.columns, columns));
	MV_ASSIGN_OR_RETURN(const std::string condition, data::where_clause(info_.columns, filters));
	if (options.statistics) MV_RETURN_IF_ERROR(data::resolve_columns(info_.columns, *options.statistics));
	const std::uint64_t total_rows = info_.row_count.value_or(0);
	MV_RETURN_IF_ERROR(check_source_());

	std::vector<std::string> filtered_columns;
	for (const auto& filter : filters) filtered_columns.push_back(filter_column(filter));
	std::vector<std::string> needed = columns;
	needed.insert(needed.end(), filtered_columns.begin(), filtered_columns.end());
	MV_ASSIGN_OR_RETURN(AnalysisSource source, sampler_.prepare(options.sampling, needed));
	const std::uint64_t analyzed = source.rows;
	const bool unfiltered = condition == "TRUE";
	db::Connection& conn = conn_;
	// Over the whole dataset each statement reads only the columns it names
	// (column_sources.hpp); the sample table holds only those already.
	const auto reading = [&](std::vector<std::string> ids) {
		if (source.relation != "mv_data") return source.relation;
		ids.insert(ids.end(), filtered_columns.begin(), filtered_columns.end());
		return sources_.relation_of(row_id_column_, ids);
	};

	std::uint64_t selected = analyzed;
	if (!unfiltered) {
		auto& counts = caches_.selected_counts;
		auto hit = std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == condition; });
		if (hit != counts.end()) {
			selected = hit->second;
		} else {
			MV_ASSIGN_OR_RETURN(db::QueryResult counted,
			                    conn.query("SELECT COUNT(*) FROM " + reading({}) + " WHERE " + condition));
			MV_ASSIGN_OR_RETURN(selected, count_value(counted.scalar()));
			if (counts.size() >= QueryCaches::kMaxSelectedCounts) counts.pop_front();
			counts.emplace_back(condition, selected);
		}
	}

	const auto wants_statistics_of = [&](const Column& column) {
		return !options.statistics ||
		       std::find(options.statistics->begin(), options.statistics->end(), column.id) != options.statistics->end();
	};
	const auto cached_for = [&](const Column& column) -> const Distribution* {
		if (!unfiltered) return nullptr;
		auto cached = caches_.distribution_cache.find(column.id);
		if (cached == caches_.distribution_cache.end()) return nullptr;
		return !wants_statistics_of(column) || cached->second.statistics ? &cached->second : nullptr;
	};

	// The value ranges the columns below will need, read by one statement
	// rather than one each (each statement binds the dataset's whole column
	// list, which at thousands of columns is most of its cost). A column
	// whose range is still missing below reads it alone, as before.
	std::vector<const Column*> ranged;
	for (const Column& column : resolved) {
		const bool binned = column.kind == VariableKind::Numeric || column.kind == VariableKind::Date;
		if (binned && !caches_.value_ranges.contains(column.id) && !cached_for(column)) ranged.push_back(&column);
	}
	if (ranged.size() > 1) {
		std::vector<std::string> ids;
		std::string sql;
		for (const Column* column : ranged) {
			ids.push_back(column->id);
			// The extremes over the rows where the value is finite, as a
			// WHERE isfinite(...) of its own would keep them.
			const std::string finite = "CASE WHEN isfinite(" + binned_value(*column) + ") THEN " + binned_value(*column) + " END";
			sql += std::string(sql.empty() ? "" : ",") + "min(" + finite + "),max(" + finite + ")";
		}
		MV_ASSIGN_OR_RETURN(db::QueryResult extremes, conn.query("SELECT " + sql + " FROM " + reading(ids)));
		if (extremes.rows.size() == 1 && extremes.rows.front().size() == 2 * ranged.size()) {
			const db::Row& row = extremes.rows.front();
			for (std::size_t i = 0; i < ranged.size(); ++i) {
				std::pair<double, double> range{0.0, 0.0};
				auto low = row[2 * i].as_double();
				auto high = row[2 * i + 1].as_double();
				if (low && high) range = {*low, *high};
				caches_.value_ranges[ranged[i]->id] = range;
			}
		}
	}

	DistributionResult out;
	out.variables.reserve(resolved.size());
	for (const Column& column : resolved) {
		const bool wants_statistics = wants_statistics_of(column);
		if (const Distribution* cached = cached_for(column)) {
			Distribution copy = *cached;
			if (!wants_statistics) copy.statistics.reset();
			out.variables.push_back(std::move(copy));
			continue;
		}

		Distribution distribution;
		distribution.column = column.id;
		distribution.kind = column.kind;
		const std::string q = quote_identifier(column.id);
		const std::string relation = reading({column.id});
		if (column.kind == VariableKind::Numeric || column.kind == VariableKind::Date) {
			const std::string e = binned_value(column);
			std::pair<double, double> range{0.0, 0.0};
			if (auto known = caches_.value_ranges.find(column.id); known != caches_.value_ranges.end()) {
				range = known->second;
			} else {
				MV_ASSIGN_OR_RETURN(db::QueryResult extremes,
				                    conn.query("SELECT min(" + e + "),max(" + e + ") FROM " + relation +
				                               " WHERE isfinite(" + e + ")"));
				if (extremes.rows.size() == 1 && extremes.rows.front().size() == 2) {
					auto low = extremes.rows.front()[0].as_double();
					auto high = extremes.rows.front()[1].as_double();
					if (low && high) range = {*low, *high};
				}
				caches_.value_ranges[column.id] = range;
			}
			const auto [low, high] = range;
			// A range wider than the largest double (-1e308 to 1e308) has no
			// finite bin width, and no statement may carry an infinity: such a
			// column gets one bin over its whole range, as the chart's binning does.
			const bool spread = high > low;
			const bool finite_width = std::isfinite((high - low) * 0.03125);
			const bool split = spread && finite_width;
			const int bin_count = split ? kHistogramBins : 1;
			const double width = split ? (high - low) * 0.03125 : 1.0;
			const int last = bin_count - 1;
			const std::string bucket = "CASE WHEN " + e + " IS NULL OR NOT isfinite(" + e +
			                           ") THEN -1 ELSE LEAST(GREATEST(FLOOR((" + e + "-(" + format_plain_double(low) +
			                           "))/" + format_plain_double(width) + "),0)," + std::to_string(last) +
			                           ")::INTEGER END";
			MV_ASSIGN_OR_RETURN(std::vector<Counted> counted,
			                    grouped_counts(conn, "SELECT " + bucket + " AS bucket, COUNT(*), COUNT(*) FILTER (WHERE " +
			                                             condition + ") FROM " + relation + " GROUP BY 1 ORDER BY 1"));
			std::map<std::int64_t, const Counted*> by_bucket;
			for (const auto& row : counted) {
				if (auto index = row.key.as_int64()) by_bucket[*index] = &row;
			}
			for (int index = 0; index < bin_count; ++index) {
				Bin bin;
				bin.left = low + width * index;
				bin.right = (split && index == last) || (spread && !finite_width) ? high : low + width * (index + 1);
				if (auto found = by_bucket.find(index); found != by_bucket.end()) {
					bin.background = found->second->background;
					bin.foreground = found->second->foreground;
				}
				distribution.bins.push_back(std::move(bin));
			}
			if (auto empty = by_bucket.find(-1); empty != by_bucket.end()) {
				Bin bin;
				bin.value = Json(nullptr);
				bin.background = empty->second->background;
				bin.foreground = empty->second->foreground;
				distribution.bins.push_back(std::move(bin));
			}
		} else {
			ValueRelation values;
			if (column.kind == VariableKind::Multivalued) {
				const std::string list = column.data_type == "VARCHAR"
				                             ? "list_transform(TRY_CAST(" + q + " AS VARCHAR[]), x -> TRIM(x))"
				                             : q;
				const std::string elements = quote_identifier(row_id_column_) + " AS rid, CAST(unnest(" + list +
				                             ") AS VARCHAR) AS value, (" + condition + ") AS picked FROM " + relation;
				// In passes, the pairs of row and element are told apart within
				// each pass, so no statement holds them all.
				values = [elements](const std::string& kept) {
					if (kept.empty()) return "(SELECT DISTINCT " + elements + ")";
					return "(SELECT DISTINCT rid, value, picked FROM (SELECT " + elements + ") WHERE " + kept + ")";
				};
			} else {
				const std::string cells =
				    "(SELECT CAST(" + q + " AS VARCHAR) AS value, (" + condition + ") AS picked FROM " + relation + ")";
				values = [cells](const std::string& kept) {
					if (kept.empty()) return cells;
					return "(SELECT value, picked FROM " + cells + " WHERE " + kept + ")";
				};
			}
			MV_ASSIGN_OR_RETURN(std::vector<Counted> counted,
			                    value_counts(conn, values, grouping_passes(analyzed), kMaxValueBins + 1));
			distribution.bins = value_bins(counted);
		}
		if (distribution.bins.size() > kMaxValueBins) {
			distribution.bins.resize(kMaxValueBins);
			distribution.truncated = true;
		}
		for (Bin& bin : distribution.bins) {
			bin.r_background = ratio(bin.background, analyzed);
			bin.r_foreground = ratio(bin.foreground, selected);
		}
		if (wants_statistics) {
			MV_ASSIGN_OR_RETURN(distribution.statistics,
			                    column_statistics(conn, column, condition, relation, grouping_passes(selected)));
		}
		if (unfiltered) {
			auto& order = caches_.distribution_order;
			order.erase(std::remove(order.begin(), order.end(), column.id), order.end());
			if (caches_.distribution_cache.size() >= QueryCaches::kMaxDistributions && !order.empty()) {
				caches_.distribution_cache.erase(order.front());
				order.pop_front();
			}
			order.push_back(column.id);
			caches_.distribution_cache[column.id] = distribution;
		}
		out.variables.push_back(std::move(distribution));
	}

	out.selected_count = selected;
	out.total_rows = total_rows;
	out.analyzed_rows = analyzed;
	out.sampled = analyzed < total_rows;
	out.automatic_rows = automatic_sample_rows(info_.columns.size());
	return out;
}

} // namespace murvanto::data
