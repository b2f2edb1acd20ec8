#include "data/store/view_chain.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include "data/store/derived.hpp"
#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
	for (auto prefix : prefixes) {
		if (text.starts_with(prefix)) return true;
	}
	return false;
}

constexpr const char* kPrecisionLoss =
    "Convertir esta mezcla de decimales e identificadores grandes a Número perdería precisión. Conserva Texto o "
    "Categoría.";

} // namespace

VariableKind kind_for_duckdb_type(std::string_view type_name) {
	if (type_name.size() < 2) return VariableKind::Categorical;
	if (type_name.ends_with("[]")) return VariableKind::Multivalued;
	if (type_name == "BOOLEAN") return VariableKind::Boolean;
	if (starts_with_any(type_name, {"DATE", "TIMESTAMP", "TIME"})) return VariableKind::Date;
	if (starts_with_any(type_name, {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "HUGEINT", "UTINYINT", "USMALLINT",
	                                "UINTEGER", "UBIGINT", "UHUGEINT", "DOUBLE", "FLOAT", "DECIMAL", "REAL"})) {
		return VariableKind::Numeric;
	}
	if (starts_with_any(type_name, {"STRUCT", "MAP"}) || type_name == "JSON") return VariableKind::Text;
	return VariableKind::Categorical;
}

std::string_view result_sql_type(VariableKind kind) {
	switch (kind) {
	case VariableKind::Numeric: return "DOUBLE";
	case VariableKind::Date: return "TIMESTAMP";
	case VariableKind::Boolean: return "BOOLEAN";
	case VariableKind::Multivalued: return "VARCHAR[]";
	case VariableKind::Categorical:
	case VariableKind::Text: return "VARCHAR";
	}
	return "VARCHAR";
}

namespace {

std::string choice_key(std::string_view relation, const Column& column) {
	std::string key(relation);
	key += '\0';
	key += column.id;
	key += '\0';
	key += column.data_type;
	return key;
}

// The trimmed text a conversion reads.
std::string trimmed_text(const std::string& quoted) { return "trim(CAST(" + quoted + " AS VARCHAR))"; }

// The conversion expression of `quoted` to `target` once its DuckDB type is known.
std::string conversion_of(const std::string& quoted, VariableKind target, const std::string& type) {
	const std::string x = "TRY_CAST(" + trimmed_text(quoted) + " AS " + type + ")";
	if (target == VariableKind::Numeric) return "CASE WHEN isfinite(" + x + ") THEN " + x + " ELSE NULL END";
	if (target == VariableKind::Multivalued) return "list_transform(" + x + ", x -> trim(x))";
	return x;
}

// The numeric type a column's texts convert to, and what the same scan
// counted for a BIGINT conversion.
struct NumericScan {
	Result<std::string> type = std::string("BIGINT");
	std::uint64_t non_null = 0;
	std::uint64_t invalid_as_bigint = 0;
};

// One scan for BIGINT, DECIMAL(38,0) or DOUBLE over the texts of `quoted`:
// decimals first, then the integers too wide for a double, or outside
// BIGINT. Every count is the one the separate probes would take:
// - a decimal is a text that is not an integer and reads as a double (AND
//   is the same in either order, and the double cast is only taken where
//   it is needed);
// - an integer text whose BIGINT cast fails is beyond BIGINT, so beyond
//   2^53 too; where the cast succeeds its value is the one HUGEINT reads,
//   so the BIGINT value answers the 2^53 bounds as the HUGEINT one does.
// - a text that is the BIGINT value written out matches the integer pattern
//   (digits after an optional minus), so the pattern is only run on the
//   other texts: the answer is the pattern's on every text.
// The BIGINT conversion's count rides along: its expression over the same
// cast (conversion_of) is what the preview counts.
Result<NumericScan> scan_numeric_texts(db::Connection& conn, const std::string& quoted, std::string_view relation) {
	const std::string t = "__mv_t", b = "__mv_b", i = "__mv_i", present = "__mv_present";
	const std::string converted = "CASE WHEN isfinite(" + b + ") THEN " + b + " ELSE NULL END";
	const std::string sql =
	    "SELECT count(*) FILTER (WHERE NOT " + i + " AND TRY_CAST(" + t + " AS DOUBLE) IS NOT NULL),"
	    "count(*) FILTER (WHERE " + i + " AND (" + b + " IS NULL OR " + b +
	    " NOT BETWEEN -9007199254740991 AND 9007199254740991)),"
	    "count(*) FILTER (WHERE " + i + " AND " + b + " IS NULL),"
	    "count(*) FILTER (WHERE " + present + "),"
	    "count(*) FILTER (WHERE " + present + " AND (" + converted + ") IS NULL)"
	    " FROM (SELECT " + t + "," + present + "," + b + ",CASE WHEN CAST(" + b + " AS VARCHAR)=" + t +
	    " THEN true ELSE regexp_full_match(" + t + ", '[+-]?[0-9]+') END AS " + i + " FROM (SELECT " + t + "," +
	    present + ",TRY_CAST(" + t + " AS BIGINT) AS " + b + " FROM (SELECT " + trimmed_text(quoted) + " AS " + t +
	    "," + quoted + " IS NOT NULL AS " + present + " FROM " + std::string(relation) + ")))";
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
	if (result.rows.empty() || result.rows[0].size() < 5) return fail(Error::database("numeric scan returned no counts"));
	std::uint64_t counts[5];
	for (std::size_t k = 0; k < 5; ++k) {
		auto n = result.rows[0][k].as_uint64();
		if (!n) return fail(Error::database("numeric scan returned no counts"));
		counts[k] = *n;
	}
	const auto [decimals, wide, beyond, non_null, invalid] = counts;
	NumericScan out;
	out.non_null = non_null;
	out.invalid_as_bigint = invalid;
	if (decimals > 0) {
		if (wide > 0) {
			out.type = fail(kPrecisionLoss);
		} else {
			out.type = std::string("DOUBLE");
		}
	} else {
		out.type = std::string(beyond > 0 ? "DECIMAL(38,0)" : "BIGINT");
	}
	return out;
}

// A conversion that keeps the column as it is.
bool keeps_column(const Column& column, std::optional<VariableKind> target) {
	return !target || ((*target == VariableKind::Numeric || *target == VariableKind::Date ||
	                    *target == VariableKind::Boolean) &&
	                   *target == column.kind);
}

} // namespace

namespace {

std::atomic<bool> faithful_builds{false};
std::atomic<std::size_t> quick_builds{0};

// A relation of one row holding a NULL of each column's type: a statement
// over a view of these columns binds against it as against the view
// (binding reads names and types only), without binding every view below.
std::string stand_in(const std::vector<NamedType>& columns) {
	// A formula of constants reads no column; a relation needs one.
	if (columns.empty()) return "SELECT NULL AS \"__mv_no_column\"";
	std::string sql = "SELECT ";
	for (std::size_t idx = 0; idx < columns.size(); ++idx) {
		if (idx > 0) sql += ",";
		sql += "CAST(NULL AS " + columns[idx].type + ") AS " + quote_identifier(columns[idx].name);
	}
	return sql;
}

// The names and types of what `select` yields, as DuckDB binds it.
Result<std::vector<NamedType>> described_relation(db::Connection& conn, const std::string& select) {
	MV_ASSIGN_OR_RETURN(db::QueryResult described, conn.query("DESCRIBE " + select));
	std::vector<NamedType> out;
	out.reserve(described.rows.size());
	for (const auto& row : described.rows) {
		auto name = row.size() > 1 ? row[0].as_text() : std::nullopt;
		auto type = row.size() > 1 ? row[1].as_text() : std::nullopt;
		if (!name || !type) return fail(Error::database("DESCRIBE returned no column"));
		out.push_back(NamedType{std::move(*name), std::move(*type)});
	}
	return out;
}

} // namespace

Result<std::string> ViewChain::numeric_type(const Column& column, std::string_view relation) const {
	if (choices_ && choices_->active) {
		if (auto it = choices_->types.find(choice_key(relation, column)); it != choices_->types.end()) {
			return it->second;
		}
	}
	MV_ASSIGN_OR_RETURN(NumericScan scan, scan_numeric_texts(conn_, quote_identifier(column.id), relation));
	MV_ASSIGN_OR_RETURN(std::string type, std::move(scan.type));
	remember_numeric_type(column, relation, type);
	return type;
}

void ViewChain::remember_numeric_type(const Column& column, std::string_view relation, const std::string& type) const {
	if (choices_ && choices_->active) choices_->types[choice_key(relation, column)] = type;
}

Result<std::pair<std::string, std::string>> ViewChain::type_expression(const Column& column,
                                                                       std::optional<VariableKind> target,
                                                                       std::string_view relation) const {
	const std::string q = quote_identifier(column.id);
	if (keeps_column(column, target)) return std::pair{q, column.data_type};
	std::string type;
	switch (*target) {
	case VariableKind::Categorical:
	case VariableKind::Text: return std::pair{"CAST(" + q + " AS VARCHAR)", std::string("VARCHAR")};
	case VariableKind::Date: type = "TIMESTAMP"; break;
	case VariableKind::Boolean: type = "BOOLEAN"; break;
	case VariableKind::Multivalued: type = "VARCHAR[]"; break;
	case VariableKind::Numeric: {
		MV_ASSIGN_OR_RETURN(type, numeric_type(column, relation));
		break;
	}
	}
	return std::pair{conversion_of(q, *target, type), type};
}

Result<CastCounts> ViewChain::cast_counts(const Column& column, std::optional<VariableKind> target,
                                          std::string_view relation) const {
	const std::string q = quote_identifier(column.id);
	const bool remembered = choices_ && choices_->active && choices_->types.contains(choice_key(relation, column));
	if (target == VariableKind::Numeric && !keeps_column(column, target) && !remembered) {
		// The scan that chooses the type also counts a BIGINT conversion:
		// texts of integers need no second pass.
		MV_ASSIGN_OR_RETURN(NumericScan scan, scan_numeric_texts(conn_, q, relation));
		MV_ASSIGN_OR_RETURN(std::string type, std::move(scan.type));
		remember_numeric_type(column, relation, type);
		if (type == "BIGINT") {
			return CastCounts{conversion_of(q, VariableKind::Numeric, type), type, scan.non_null,
			                  scan.invalid_as_bigint};
		}
		return counts_of(column, conversion_of(q, VariableKind::Numeric, type), type, relation);
	}
	MV_ASSIGN_OR_RETURN(auto converted, type_expression(column, target, relation));
	return counts_of(column, std::move(converted.first), std::move(converted.second), relation);
}

Result<CastCounts> ViewChain::counts_of(const Column& column, std::string expression, std::string type,
                                        std::string_view relation) const {
	const std::string q = quote_identifier(column.id);
	std::pair<std::string, std::string> converted{std::move(expression), std::move(type)};
	MV_ASSIGN_OR_RETURN(db::QueryResult counted,
	                    conn_.query("SELECT count(" + q + "), count(*) FILTER (WHERE " + q + " IS NOT NULL AND (" +
	                                converted.first + ") IS NULL) FROM " + std::string(relation)));
	if (counted.rows.empty() || counted.rows[0].size() < 2) return fail(Error::database("cast preview returned no counts"));
	auto non_null = counted.rows[0][0].as_uint64();
	auto invalid = counted.rows[0][1].as_uint64();
	if (!non_null || !invalid) return fail(Error::database("cast preview returned no counts"));
	return CastCounts{std::move(converted.first), std::move(converted.second), *non_null, *invalid};
}

Result<std::vector<Column>> ViewChain::rebuild() {
	caches_.clear();
	// A chain left half built is read only through mv_data.
	if (sources_) sources_->forget_chain();
	MV_RETURN_IF_ERROR(create_raw_view());
	std::unordered_map<std::string, std::string> typed;
	MV_ASSIGN_OR_RETURN(std::vector<Column> known, create_typed_view(typed));
	if (!columns_.derived.empty() && !faithful_only()) {
		std::vector<Column> quick_known = known;
		if (auto quick = create_formula_views_quickly(columns_.derived, quick_known)) {
			++quick_builds;
			if (sources_) sources_->typed = std::move(typed);
			return std::move(*quick);
		}
	}
	// Built view after view, each bound over the whole chain below it: the
	// road that names the first formula that does not build.
	std::string relation = "mv_typed";
	MV_ASSIGN_OR_RETURN(std::vector<Column> described_columns, create_formula_views(known, relation));
	MV_RETURN_IF_ERROR(create_data_view(relation));
	if (sources_) sources_->typed = std::move(typed);
	return described_columns;
}


void ViewChain::set_faithful_builds_for_tests(bool faithful) { faithful_builds = faithful; }

bool ViewChain::faithful_only() { return faithful_builds.load(); }

std::size_t ViewChain::quick_builds_for_tests() { return quick_builds.load(); }

Result<std::optional<ViewChain::PlannedFormula>> ViewChain::plan_formula_view(std::size_t n,
                                                                             const DerivedDefinition& definition,
                                                                             const std::vector<Column>& known,
                                                                             const std::string& relation,
                                                                             const std::vector<NamedType>& below) const {
	std::vector<std::string> inputs;
	if (validated_) {
		MV_ASSIGN_OR_RETURN(inputs, validated_->validate(conn_, definition, known, columns_.row_id_column));
	} else {
		MV_ASSIGN_OR_RETURN(inputs, validate_formula(conn_, definition, known, columns_.row_id_column));
	}
	// The formula reads only its inputs, each a column of the relation (the
	// check above resolved every name), so it binds over them alone as over
	// the whole relation.
	std::vector<NamedType> read;
	for (const std::string& input : inputs) {
		auto column = std::find_if(below.begin(), below.end(), [&](const NamedType& c) { return c.name == input; });
		if (column == below.end()) return std::nullopt;
		read.push_back(*column);
	}
	const std::string shape = "(" + stand_in(read) + ")";
	MV_ASSIGN_OR_RETURN(Column described, describe_formula_column(conn_, definition, shape));
	auto override_kind = override_of(definition.id);
	// A numeric conversion of a formula column counts the values of the
	// views themselves: only the chain built view after view has them.
	if (override_kind == VariableKind::Numeric && described.kind != VariableKind::Numeric) return std::nullopt;
	MV_ASSIGN_OR_RETURN(const std::string capped, capped_formula_expression(conn_, definition));
	const std::string computed = formula_value_expression(capped, described.kind);
	const std::string raw_view = "mv_formula_raw_" + std::to_string(n);
	const std::string id = quote_identifier(definition.id);
	PlannedFormula planned;
	planned.raw_sql = "CREATE OR REPLACE TEMP VIEW " + raw_view + " AS SELECT *, " + computed + " AS " + id + " FROM " +
	                  relation;
	MV_ASSIGN_OR_RETURN(std::vector<NamedType> computed_column,
	                    described_relation(conn_, "SELECT " + computed + " AS " + id + " FROM " + shape));
	if (computed_column.size() != 1) return fail(Error::database("DESCRIBE returned no column"));
	MV_ASSIGN_OR_RETURN(auto converted, type_expression(described, override_kind, raw_view));
	planned.typed_sql = "CREATE OR REPLACE TEMP VIEW mv_formula_" + std::to_string(n) + " AS SELECT * EXCLUDE (" + id +
	                    "), " + converted.first + " AS " + id + " FROM " + raw_view;
	// Without a conversion the column is read as it is, of the same type.
	std::vector<NamedType> typed_column = computed_column;
	if (override_kind) {
		MV_ASSIGN_OR_RETURN(typed_column, described_relation(conn_, "SELECT " + converted.first + " AS " + id +
		                                                                " FROM (" + stand_in(computed_column) + ")"));
		if (typed_column.size() != 1) return fail(Error::database("DESCRIBE returned no column"));
	}
	planned.typed_columns = below;
	planned.typed_columns.push_back(typed_column.front());
	if (override_kind) {
		described.data_type = converted.second;
		described.kind = *override_kind;
	}
	planned.described = std::move(described);
	return planned;
}

bool ViewChain::create_planned_views(const std::vector<PlannedFormula>& plans,
                                     const std::vector<NamedType>& data_columns) const {
	if (plans.empty()) return false;
	auto run = [&](const std::string& sql) { return static_cast<bool>(conn_.execute(sql)); };
	const std::size_t last = plans.size() - 1;
	if (!run("CREATE OR REPLACE TEMP VIEW mv_formula_" + std::to_string(last) + " AS " +
	         stand_in(plans[last].typed_columns)) ||
	    !run("CREATE OR REPLACE TEMP VIEW mv_data AS SELECT * FROM mv_formula_" + std::to_string(last))) {
		return false;
	}
	// Formula n's raw view over a stand-in of the view it reads, then its
	// typed view over that (two views deep); the stand-in of view n itself,
	// which the step before bound against, is replaced by the real one.
	for (std::size_t n = plans.size(); n-- > 0;) {
		if (n > 0 && !run("CREATE OR REPLACE TEMP VIEW mv_formula_" + std::to_string(n - 1) + " AS " +
		                  stand_in(plans[n - 1].typed_columns))) {
			return false;
		}
		if (!run(plans[n].raw_sql) || !run(plans[n].typed_sql)) return false;
	}
	auto data = described_relation(conn_, "SELECT * FROM mv_data");
	return data && *data == data_columns;
}

std::optional<std::vector<Column>> ViewChain::create_formula_views_quickly(
    const std::vector<DerivedDefinition>& formulas, std::vector<Column>& known) const {
	// Every statement of the chain built view after view binds every view
	// below it again, a cost that grows with the square of the formulas for
	// each one. Here each formula's statements are bound against a stand-in
	// of the relation below, and the views are created from the last one
	// down, each over a stand-in of the one it reads that the next step
	// replaces; the views end up holding the very statements of the chain
	// built view after view. DuckDB checks the names and types every view
	// was created with whenever it is read, so the one read of mv_data at
	// the end proves each stand-in was exact. Anything else (a formula that
	// does not build, a difference found) is left to the chain built view
	// after view, which names it as usual.
	auto below = described_relation(conn_, "SELECT * FROM mv_typed");
	if (!below) return std::nullopt;
	std::vector<PlannedFormula> plans;
	plans.reserve(formulas.size());
	std::string relation = "mv_typed";
	for (std::size_t n = 0; n < formulas.size(); ++n) {
		auto planned = plan_formula_view(n, formulas[n], known, relation, *below);
		if (!planned || !*planned) return std::nullopt;
		known.push_back((*planned)->described);
		*below = (*planned)->typed_columns;
		relation = "mv_formula_" + std::to_string(n);
		plans.push_back(std::move(**planned));
	}
	if (!create_planned_views(plans, *below)) return std::nullopt;
	std::vector<Column> described_columns;
	described_columns.reserve(plans.size());
	for (auto& planned : plans) described_columns.push_back(std::move(planned.described));
	return described_columns;
}

Status ViewChain::create_raw_view() const {
	const std::string rid = quote_identifier(columns_.row_id_column);
	std::string raw = "CREATE OR REPLACE TEMP VIEW mv_raw AS SELECT b.*";
	if (columns_.result_columns.empty()) return conn_.execute(raw + " FROM mv_base b");
	// The stored results, one row per row id and one column per result column,
	// joined once: a lookup per column would nest one join per column, past
	// DuckDB's expression depth at a few hundred columns and slow long before.
	// (rid, col) is the key of mv_results, so each cell holds at most one value.
	std::string pivot = "SELECT rid";
	for (std::size_t column_idx = 0; column_idx < columns_.result_columns.size(); ++column_idx) {
		const Column& column = columns_.result_columns[column_idx];
		const std::string cell = "r.\"v" + std::to_string(column_idx) + "\"";
		pivot += ",max(value) FILTER (WHERE col=" + quote_literal(column.id) + ") AS \"v" + std::to_string(column_idx) +
		         "\"";
		if (column.kind == VariableKind::Multivalued) {
			raw += ",TRY_CAST(json_extract(" + cell + ", '$') AS VARCHAR[])";
		} else {
			raw += ",TRY_CAST(json_extract_string(" + cell + ", '$') AS " + std::string(result_sql_type(column.kind)) + ")";
		}
		raw += " AS " + quote_identifier(column.id);
	}
	pivot += " FROM mv_results GROUP BY rid";
	raw += " FROM mv_base b LEFT JOIN (" + pivot + ") r ON r.rid=b." + rid;
	return conn_.execute(raw);
}

Result<std::vector<Column>> ViewChain::create_typed_view(std::unordered_map<std::string, std::string>& expressions) const {
	std::string typed = "CREATE OR REPLACE TEMP VIEW mv_typed AS SELECT " + quote_identifier(columns_.row_id_column);
	std::vector<Column> known;
	known.reserve(columns_.source_columns.size() + columns_.result_columns.size());
	known.insert(known.end(), columns_.source_columns.begin(), columns_.source_columns.end());
	known.insert(known.end(), columns_.result_columns.begin(), columns_.result_columns.end());
	for (std::size_t i = 0; i < known.size(); ++i) {
		const Column& column = known[i];
		MV_ASSIGN_OR_RETURN(auto converted, type_expression(column, override_of(column.id), "mv_raw"));
		typed += "," + converted.first + " AS " + quote_identifier(column.id);
		// A source column of mv_raw is the base relation's own column.
		if (i < columns_.source_columns.size()) expressions.emplace(column.id, std::move(converted.first));
	}
	typed += " FROM mv_raw";
	MV_RETURN_IF_ERROR(conn_.execute(typed));
	return known;
}

Result<ViewChain::ChosenFormulas> ViewChain::formulas_that_build(const std::vector<DerivedDefinition>& candidates,
                                                                 std::size_t limit, bool quick) {
	caches_.clear();
	if (sources_) sources_->forget_chain();
	MV_RETURN_IF_ERROR(create_raw_view());
	std::unordered_map<std::string, std::string> typed;
	MV_ASSIGN_OR_RETURN(std::vector<Column> known, create_typed_view(typed));
	std::string relation = "mv_typed";
	MV_ASSIGN_OR_RETURN(std::vector<Column> existing, create_formula_views(known, relation));
	(void)existing;
	std::vector<NamedType> below;
	std::vector<PlannedFormula> plans;
	// Quick from an empty chain of formulas (an opening's carry-over): the
	// views are then made from the same plans that chose the formulas.
	if (quick && !faithful_only() && columns_.derived.empty()) {
		MV_ASSIGN_OR_RETURN(below, described_relation(conn_, "SELECT * FROM " + relation));
	} else {
		quick = false;
	}
	std::size_t count = columns_.derived.size();
	std::vector<bool> kept;
	kept.reserve(candidates.size());
	for (const DerivedDefinition& candidate : candidates) {
		if (count >= limit) {
			kept.push_back(false);
			continue;
		}
		if (quick) {
			// Checked against a stand-in of the chain so far (the formulas
			// before it that build), as a rebuild with them would bind it.
			auto planned = plan_formula_view(count, candidate, known, relation, below);
			if (planned && !*planned) return formulas_that_build(candidates, limit, false);
			if (!planned) {
				kept.push_back(false);
				continue;
			}
			known.push_back((*planned)->described);
			below = (*planned)->typed_columns;
			relation = "mv_formula_" + std::to_string(count);
			plans.push_back(std::move(**planned));
		} else {
			// Built over the chain as it stands: the formulas before it that
			// built. A refusal leaves the chain where it was (a view pair
			// left half made is replaced by the next candidate's), so only
			// this formula's own views are bound.
			const std::string before = relation;
			auto described = create_formula_view(count, candidate, known, relation);
			if (!described) {
				relation = before;
				kept.push_back(false);
				continue;
			}
			known.push_back(std::move(*described));
		}
		kept.push_back(true);
		++count;
	}
	ChosenFormulas chosen{std::move(kept), std::nullopt};
	if (!quick) {
		MV_RETURN_IF_ERROR(create_data_view(relation));
		if (sources_) sources_->typed = std::move(typed);
	} else if (create_planned_views(plans, below)) {
		std::vector<Column> described_columns;
		described_columns.reserve(plans.size());
		for (auto& planned : plans) described_columns.push_back(std::move(planned.described));
		chosen.built = std::move(described_columns);
		if (sources_) sources_->typed = std::move(typed);
	}
	return chosen;
}

Result<std::vector<Column>> ViewChain::create_formula_views(std::vector<Column>& known, std::string& relation) const {
	std::vector<Column> described_columns;
	for (size_t n = 0; n < columns_.derived.size(); ++n) {
		MV_ASSIGN_OR_RETURN(Column described, create_formula_view(n, columns_.derived[n], known, relation));
		known.push_back(described);
		described_columns.push_back(std::move(described));
	}
	return described_columns;
}

Result<Column> ViewChain::create_formula_view(std::size_t n, const DerivedDefinition& definition,
                                              const std::vector<Column>& known, std::string& relation) const {
	if (validated_) {
		MV_RETURN_IF_ERROR(validated_->validate(conn_, definition, known, columns_.row_id_column));
	} else {
		MV_RETURN_IF_ERROR(validate_formula(conn_, definition, known, columns_.row_id_column));
	}
	MV_ASSIGN_OR_RETURN(Column described, describe_formula_column(conn_, definition, relation));
	MV_ASSIGN_OR_RETURN(const std::string capped, capped_formula_expression(conn_, definition));
	const std::string computed = formula_value_expression(capped, described.kind);
	const std::string raw_view = "mv_formula_raw_" + std::to_string(n);
	const std::string id = quote_identifier(definition.id);
	MV_RETURN_IF_ERROR(conn_.execute("CREATE OR REPLACE TEMP VIEW " + raw_view + " AS SELECT *, " + computed + " AS " +
	                                 id + " FROM " + relation));
	relation = "mv_formula_" + std::to_string(n);
	auto override_kind = override_of(definition.id);
	MV_ASSIGN_OR_RETURN(auto converted, type_expression(described, override_kind, raw_view));
	MV_RETURN_IF_ERROR(conn_.execute("CREATE OR REPLACE TEMP VIEW " + relation + " AS SELECT * EXCLUDE (" + id + "), " +
	                                 converted.first + " AS " + id + " FROM " + raw_view));
	if (override_kind) {
		described.data_type = converted.second;
		described.kind = *override_kind;
	}
	return described;
}

Status ViewChain::create_data_view(const std::string& relation) const {
	return conn_.execute("CREATE OR REPLACE TEMP VIEW mv_data AS SELECT * FROM " + relation);
}

std::optional<VariableKind> ViewChain::override_of(const std::string& id) const {
	auto it = columns_.type_overrides.find(id);
	if (it == columns_.type_overrides.end()) return std::nullopt;
	return it->second;
}

Result<std::vector<Column>> ViewChain::typed_columns() const {
	std::vector<Column> columns;
	columns.reserve(columns_.source_columns.size() + columns_.result_columns.size() + columns_.derived.size());
	for (const auto* list : {&columns_.source_columns, &columns_.result_columns}) {
		for (const auto& column : *list) {
			Column copy = column;
			if (auto it = columns_.type_overrides.find(column.id); it != columns_.type_overrides.end()) {
				MV_ASSIGN_OR_RETURN(auto converted, type_expression(column, it->second, "mv_raw"));
				copy.data_type = converted.second;
				copy.kind = it->second;
			}
			columns.push_back(std::move(copy));
		}
	}
	return columns;
}

} // namespace murvanto::data
