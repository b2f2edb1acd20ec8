#include "data/store/view_chain.hpp"

#include <array>

#include "common/sha256.hpp"
#include "data/store/derived.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"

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

Result<std::uint64_t> count_of(db::Connection& conn, const std::string& sql) {
	MV_ASSIGN_OR_RETURN(db::QueryResult result, conn.query(sql));
	auto n = result.scalar().as_uint64();
	if (!n) return fail(Error::database("count returned no number"));
	return *n;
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

Result<std::pair<std::string, std::string>> DataStore::type_expression(const Column& column,
                                                                       std::optional<VariableKind> target,
                                                                       std::string_view relation) const {
	const std::string q = quote_identifier(column.id);
	if (!target || ((*target == VariableKind::Numeric || *target == VariableKind::Date ||
	                 *target == VariableKind::Boolean) &&
	                *target == column.kind)) {
		return std::pair{q, column.data_type};
	}
	const std::string t = "trim(CAST(" + q + " AS VARCHAR))";
	const std::string from = " FROM " + std::string(relation) + " WHERE ";
	std::string type;
	switch (*target) {
	case VariableKind::Categorical:
	case VariableKind::Text: return std::pair{"CAST(" + q + " AS VARCHAR)", std::string("VARCHAR")};
	case VariableKind::Date: type = "TIMESTAMP"; break;
	case VariableKind::Boolean: type = "BOOLEAN"; break;
	case VariableKind::Multivalued: type = "VARCHAR[]"; break;
	case VariableKind::Numeric: {
		const std::string is_integer = "regexp_full_match(" + t + ", '[+-]?[0-9]+')";
		MV_ASSIGN_OR_RETURN(std::uint64_t decimals,
		                    count_of(*connection_, "SELECT count(*)" + from + "TRY_CAST(" + t +
		                                               " AS DOUBLE) IS NOT NULL AND NOT " + is_integer));
		if (decimals > 0) {
			MV_ASSIGN_OR_RETURN(std::uint64_t wide,
			                    count_of(*connection_, "SELECT count(*)" + from + is_integer + " AND (TRY_CAST(" + t +
			                                               " AS HUGEINT) IS NULL OR TRY_CAST(" + t +
			                                               " AS HUGEINT) NOT BETWEEN -9007199254740991 AND "
			                                               "9007199254740991)"));
			if (wide > 0) return fail(kPrecisionLoss);
			type = "DOUBLE";
		} else {
			MV_ASSIGN_OR_RETURN(std::uint64_t beyond, count_of(*connection_, "SELECT count(*)" + from + is_integer +
			                                                                     " AND TRY_CAST(" + t +
			                                                                     " AS BIGINT) IS NULL"));
			type = beyond > 0 ? "DECIMAL(38,0)" : "BIGINT";
		}
		break;
	}
	}
	const std::string x = "TRY_CAST(" + t + " AS " + type + ")";
	std::string expression = x;
	if (*target == VariableKind::Numeric) {
		expression = "CASE WHEN isfinite(" + x + ") THEN " + x + " ELSE NULL END";
	} else if (*target == VariableKind::Multivalued) {
		expression = "list_transform(" + x + ", x -> trim(x))";
	}
	return std::pair{expression, type};
}

Result<std::vector<Column>> DataStore::rebuild_views() {
	caches_ = QueryCaches{};
	db::Connection& conn = *connection_;
	const std::string rid = quote_identifier(row_id_column_);

	std::string raw = "CREATE OR REPLACE TEMP VIEW mv_raw AS SELECT b.*";
	for (const auto& column : result_columns_) {
		const std::string lookup = "(SELECT r.value FROM mv_results r WHERE r.rid=b." + rid +
		                           " AND r.col=" + quote_literal(column.id) + ")";
		if (column.kind == VariableKind::Multivalued) {
			raw += ",TRY_CAST(json_extract(" + lookup + ", '$') AS VARCHAR[])";
		} else {
			raw += ",TRY_CAST(json_extract_string(" + lookup + ", '$') AS " + std::string(result_sql_type(column.kind)) +
			       ")";
		}
		raw += " AS " + quote_identifier(column.id);
	}
	raw += " FROM mv_base b";
	MV_RETURN_IF_ERROR(conn.execute(raw));

	auto override_of = [&](const std::string& id) -> std::optional<VariableKind> {
		auto it = info_.type_overrides.find(id);
		if (it == info_.type_overrides.end()) return std::nullopt;
		return it->second;
	};

	std::string typed = "CREATE OR REPLACE TEMP VIEW mv_typed AS SELECT " + rid;
	std::vector<Column> known;
	known.reserve(source_columns_.size() + result_columns_.size());
	known.insert(known.end(), source_columns_.begin(), source_columns_.end());
	known.insert(known.end(), result_columns_.begin(), result_columns_.end());
	for (const auto& column : known) {
		MV_ASSIGN_OR_RETURN(auto converted, type_expression(column, override_of(column.id), "mv_raw"));
		typed += "," + converted.first + " AS " + quote_identifier(column.id);
	}
	typed += " FROM mv_raw";
	MV_RETURN_IF_ERROR(conn.execute(typed));

	std::vector<Column> described_columns;
	std::string relation = "mv_typed";
	for (size_t n = 0; n < derived_.size(); ++n) {
		const DerivedDefinition& definition = derived_[n];
		MV_RETURN_IF_ERROR(validate_formula(conn, definition, known, row_id_column_));
		MV_ASSIGN_OR_RETURN(Column described, describe_formula_column(conn, definition, relation));
		const std::string wrapped = "TRY((\n" + definition.expression + "\n))";
		const std::string computed = described.kind == VariableKind::Numeric
		                                 ? "CASE WHEN isfinite(" + wrapped + ") THEN " + wrapped + " ELSE NULL END"
		                                 : wrapped;
		const std::string raw_view = "mv_formula_raw_" + std::to_string(n);
		const std::string id = quote_identifier(definition.id);
		MV_RETURN_IF_ERROR(conn.execute("CREATE OR REPLACE TEMP VIEW " + raw_view + " AS SELECT *, " + computed +
		                                " AS " + id + " FROM " + relation));
		relation = "mv_formula_" + std::to_string(n);
		auto override_kind = override_of(definition.id);
		MV_ASSIGN_OR_RETURN(auto converted, type_expression(described, override_kind, raw_view));
		MV_RETURN_IF_ERROR(conn.execute("CREATE OR REPLACE TEMP VIEW " + relation + " AS SELECT * EXCLUDE (" + id +
		                                "), " + converted.first + " AS " + id + " FROM " + raw_view));
		if (override_kind) {
			described.data_type = converted.second;
			described.kind = *override_kind;
		}
		known.push_back(described);
		described_columns.push_back(std::move(described));
	}
	MV_RETURN_IF_ERROR(conn.execute("CREATE OR REPLACE TEMP VIEW mv_data AS SELECT * FROM " + relation));
	return described_columns;
}

Status DataStore::apply_column_types() {
	std::vector<Column> columns;
	columns.reserve(source_columns_.size() + result_columns_.size() + derived_.size());
	for (const auto* list : {&source_columns_, &result_columns_}) {
		for (const auto& column : *list) {
			Column copy = column;
			if (auto it = info_.type_overrides.find(column.id); it != info_.type_overrides.end()) {
				MV_ASSIGN_OR_RETURN(auto converted, type_expression(column, it->second, "mv_raw"));
				copy.data_type = converted.second;
				copy.kind = it->second;
			}
			columns.push_back(std::move(copy));
		}
	}
	info_.columns = std::move(columns);
	if (type_revision_ == 0) {
		info_.revision = base_revision_;
	} else {
		Json overrides = Json::object();
		for (const auto& [id, kind] : info_.type_overrides) overrides[id] = std::string(to_string(kind));
		info_.revision = sha256_hex(base_revision_ + ":types:" + std::to_string(type_revision_) + ":" +
		                            to_compact_json(overrides));
	}
	MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, rebuild_views());
	info_.columns.insert(info_.columns.end(), derived_columns.begin(), derived_columns.end());
	return {};
}

} // namespace murvanto::data
