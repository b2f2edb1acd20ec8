#include "data/store/derived.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "common/text.hpp"
#include "data/sql/quote.hpp"
#include "data/store/view_chain.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;
using plots::quote_literal;

constexpr const char* kBadName = "Escribe un nombre de columna de hasta 160 caracteres.";
constexpr const char* kNameTaken = "Ya existe una columna con ese nombre. Elige otro.";
constexpr const char* kBadLength = "Escribe una fórmula SQL de hasta 8.000 caracteres.";
constexpr const char* kParseError =
    "No se pudo interpretar la fórmula SQL. Revisa paréntesis, comillas y nombres de columnas.";
constexpr const char* kOneStatement = "Escribe una sola expresión SQL.";
constexpr const char* kOnlyFormula = "Escribe solo una fórmula por fila, sin SELECT, FROM ni otras instrucciones SQL.";
constexpr const char* kOneValue = "La fórmula debe devolver un solo valor por fila.";
constexpr const char* kTooComplex = "La fórmula es demasiado compleja.";
constexpr const char* kMalformed = "Expresión SQL no compatible.";
constexpr const char* kAlias = "Escribe solo la fórmula; el nombre se indica por separado.";
constexpr const char* kNotScalar = "Usa una expresión escalar por fila, sin consultas, agregaciones ni ventanas.";
constexpr const char* kQualifiedColumn = "Usa nombres de columnas sin tablas ni esquemas.";
constexpr const char* kBadColumn = "Columna inválida.";
constexpr const char* kUnknownColumn = "La fórmula utiliza una columna desconocida: ";
constexpr const char* kBadCast = "Ese tipo de conversión no está disponible en una fórmula.";
constexpr const char* kExtraMember = "Esta variante de expresión SQL no está disponible.";
constexpr const char* kUntyped =
    "La fórmula no es compatible con los tipos de estas columnas. Prueba TRY_CAST para convertirlos.";
constexpr const char* kNotScalarType = "La fórmula debe producir números, texto, fechas o valores sí/no.";
constexpr const char* kFormatWidth =
    "Los anchos y las precisiones de format deben ser números de hasta 64.000 escritos en el patrón.";

constexpr std::array<std::string_view, 86> kAllowedFunctions = {
    "+",          "-",           "*",           "/",                 "//",         "%",
    "**",         "^",           "||",          "~~",                "!~~",        "~~*",
    "!~~*",       "abs",         "ceil",        "ceiling",           "floor",      "round",
    "trunc",      "sign",        "sqrt",        "cbrt",              "pow",        "power",
    "ln",         "log",         "log10",       "log2",              "exp",        "greatest",
    "least",      "nullif",      "ifnull",      "lower",             "upper",      "trim",
    "ltrim",      "rtrim",       "length",      "char_length",       "character_length",
    "concat",     "concat_ws",   "replace",     "substring",         "substr",     "left",
    "right",      "split_part",  "starts_with", "ends_with",         "contains",   "regexp_extract",
    "regexp_replace", "regexp_matches", "regexp_full_match", "reverse", "strip_accents", "format",
    "date_part",  "date_diff",   "datediff",    "date_trunc",        "datetrunc",  "strftime",
    "strptime",   "try_strptime", "year",       "month",             "day",        "dayofmonth",
    "dayofweek",  "dayofyear",   "week",        "quarter",           "hour",       "minute",
    "second",     "make_date",   "last_day",    "epoch",             "epoch_ms",   "to_timestamp",
    "isfinite",   "isinf",       "isnan"};

constexpr std::array<std::string_view, 23> kAllowedCasts = {
    "BOOLEAN",   "TINYINT",      "SMALLINT",     "INTEGER",      "BIGINT",      "HUGEINT",
    "UTINYINT",  "USMALLINT",    "UINTEGER",     "UBIGINT",      "UHUGEINT",    "FLOAT",
    "DOUBLE",    "DECIMAL",      "VARCHAR",      "DATE",         "TIME",        "TIMESTAMP",
    "TIMESTAMP_S", "TIMESTAMP_MS", "TIMESTAMP_NS", "TIMESTAMP_TZ", "INTERVAL"};

constexpr std::array<std::string_view, 6> kAllowedOperators = {
    "COMPARE_IN", "COMPARE_NOT_IN", "OPERATOR_NOT", "OPERATOR_IS_NULL", "OPERATOR_IS_NOT_NULL", "OPERATOR_COALESCE"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view name) {
	return std::find(list.begin(), list.end(), name) != list.end();
}

// An absent member reads as JSON null, which fails the node check.
const Json& member(const Json& node, std::string_view key) {
	static const Json kNull = nullptr;
	if (!node.is_object()) return kNull;
	auto it = node.find(std::string(key));
	return it == node.end() ? kNull : *it;
}

// Absent, null, or an empty array or object.
bool empty_member(const Json& node, std::string_view key) {
	const Json& value = member(node, key);
	return value.is_null() || ((value.is_array() || value.is_object()) && value.empty());
}

bool text_member(const Json& node, std::string_view key, std::string_view expected) {
	const Json& value = member(node, key);
	return value.is_string() && value.get_ref<const std::string&>() == expected;
}

Status only_members(const Json& node, std::initializer_list<std::string_view> allowed, std::string_view message) {
	for (auto it = node.begin(); it != node.end(); ++it) {
		if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) return fail(std::string(message));
	}
	return {};
}

// Each child in order, one level deeper; a named child that is absent fails
// as a null node.
Status check_children(const Json& node, std::initializer_list<std::string_view> keys, int level,
                      const std::vector<Column>& known, std::vector<std::string>& inputs) {
	for (auto key : keys) MV_RETURN_IF_ERROR(check_formula_node(member(node, key), level + 1, known, inputs));
	return {};
}

Status check_list(const Json& node, std::string_view key, int level, const std::vector<Column>& known,
                  std::vector<std::string>& inputs) {
	const Json& list = member(node, key);
	if (!list.is_array()) return fail(kMalformed);
	for (const Json& child : list) MV_RETURN_IF_ERROR(check_formula_node(child, level + 1, known, inputs));
	return {};
}

Status check_column_ref(const Json& node, const std::vector<Column>& known, std::vector<std::string>& inputs) {
	const Json& names = member(node, "column_names");
	if (!names.is_array() || names.size() != 1) return fail(kQualifiedColumn);
	if (!names[0].is_string()) return fail(kBadColumn);
	const auto& name = names[0].get_ref<const std::string&>();
	auto column = std::find_if(known.begin(), known.end(), [&](const Column& c) { return ascii_iequals(c.id, name); });
	if (column == known.end()) return fail(kUnknownColumn + name);
	if (std::find(inputs.begin(), inputs.end(), column->id) == inputs.end()) inputs.push_back(column->id);
	return {};
}

Status check_function(const Json& node, int level, const std::vector<Column>& known,
                      std::vector<std::string>& inputs) {
	const Json& name_value = member(node, "function_name");
	const std::string name = name_value.is_string() ? ascii_lower(name_value.get_ref<const std::string&>()) : "";
	const Json& schema = member(node, "schema");
	const Json& catalog = member(node, "catalog");
	const bool no_schema = schema.is_null() || (schema.is_string() && schema.get_ref<const std::string&>().empty());
	const bool no_catalog = catalog.is_null() || (catalog.is_string() && catalog.get_ref<const std::string&>().empty());
	const bool main_schema = schema.is_string() && schema.get_ref<const std::string&>() == "main";
	const Json& distinct = member(node, "distinct");
	const Json& order_bys = member(node, "order_bys");
	const bool unordered = order_bys.is_null() || (order_bys.is_object() && empty_member(order_bys, "orders"));
	const bool allowed = name_value.is_string() && listed(kAllowedFunctions, name) && (no_schema || main_schema) &&
	                     no_catalog && empty_member(node, "filter") && !(distinct.is_boolean() && distinct.get<bool>()) &&
	                     unordered;
	if (!allowed) return fail("La función " + name + " no está disponible para columnas calculadas.");
	return check_list(node, "children", level, known, inputs);
}

} // namespace

Status check_formula_node(const Json& node, int level, const std::vector<Column>& known,
                          std::vector<std::string>& inputs) {
	if (level > kMaxFormulaDepth) return fail(kTooComplex);
	if (!node.is_object() || !member(node, "class").is_string()) return fail(kMalformed);
	const Json& alias = member(node, "alias");
	if (alias.is_string() && !alias.get_ref<const std::string&>().empty()) return fail(kAlias);
	const std::string& node_class = member(node, "class").get_ref<const std::string&>();
	std::vector<std::string_view> allowed;
	if (node_class == "CONSTANT") {
		allowed = {"value"};
	} else if (node_class == "COLUMN_REF") {
		MV_RETURN_IF_ERROR(check_column_ref(node, known, inputs));
		allowed = {"column_names"};
	} else if (node_class == "CAST") {
		const Json& cast_type = member(node, "cast_type");
		const Json& id = member(cast_type, "id");
		if (!id.is_string() || !listed(kAllowedCasts, id.get_ref<const std::string&>())) return fail(kBadCast);
		MV_RETURN_IF_ERROR(check_children(node, {"child"}, level, known, inputs));
		allowed = {"child", "cast_type", "try_cast"};
	} else if (node_class == "CASE") {
		const Json& checks = member(node, "case_checks");
		if (!checks.is_array()) return fail(kMalformed);
		for (const Json& check : checks) {
			if (!check.is_object()) return fail(kMalformed);
			MV_RETURN_IF_ERROR(check_children(check, {"when_expr", "then_expr"}, level, known, inputs));
		}
		MV_RETURN_IF_ERROR(check_children(node, {"else_expr"}, level, known, inputs));
		allowed = {"case_checks", "else_expr"};
	} else if (node_class == "BETWEEN") {
		MV_RETURN_IF_ERROR(check_children(node, {"input", "lower", "upper"}, level, known, inputs));
		allowed = {"input", "lower", "upper"};
	} else if (node_class == "COMPARISON") {
		MV_RETURN_IF_ERROR(check_children(node, {"left", "right"}, level, known, inputs));
		allowed = {"left", "right"};
	} else if (node_class == "CONJUNCTION") {
		MV_RETURN_IF_ERROR(check_list(node, "children", level, known, inputs));
		allowed = {"children"};
	} else if (node_class == "OPERATOR") {
		const Json& type = member(node, "type");
		if (!type.is_string() || !listed(kAllowedOperators, type.get_ref<const std::string&>())) return fail(kNotScalar);
		MV_RETURN_IF_ERROR(check_list(node, "children", level, known, inputs));
		allowed = {"children"};
	} else if (node_class == "FUNCTION") {
		MV_RETURN_IF_ERROR(check_function(node, level, known, inputs));
		allowed = {"function_name", "schema", "catalog", "children", "filter",
		           "order_bys",     "distinct", "is_operator", "export_state"};
	} else {
		return fail(kNotScalar);
	}
	for (auto it = node.begin(); it != node.end(); ++it) {
		const std::string& key = it.key();
		if (key == "class" || key == "type" || key == "alias" || key == "query_location") continue;
		if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) return fail(kExtraMember);
	}
	return {};
}

Result<std::vector<std::string>> validate_formula(db::Connection& conn, const DerivedDefinition& definition,
                                                  const std::vector<Column>& known, std::string_view row_id_column) {
	const std::string_view name = trim_white_space(definition.name);
	if (definition.id.empty() || definition.id.size() > kMaxFormulaIdBytes || name.empty() ||
	    definition.name.size() > kMaxFormulaNameBytes) {
		return fail(kBadName);
	}
	for (const Column& column : known) {
		if (ascii_iequals(column.id, definition.id) || ascii_iequals(column.name, name)) return fail(kNameTaken);
	}
	if (ascii_iequals(definition.id, row_id_column)) return fail(kNameTaken);
	if (is_blank(definition.expression) || definition.expression.size() > kMaxFormulaBytes) return fail(kBadLength);

	const std::string wrapped = "SELECT (\n" + definition.expression + "\n)";
	MV_ASSIGN_OR_RETURN(db::QueryResult parsed,
	                    conn.query("SELECT CAST(json_serialize_sql(CAST(? AS VARCHAR), skip_default := true) AS VARCHAR)",
	                               {db::Value(wrapped)}));
	auto text = parsed.scalar().as_text();
	if (!text) return fail(Error::database("json_serialize_sql returned no text"));
	MV_ASSIGN_OR_RETURN(Json tree, parse_json_strict(*text));
	if (!tree.is_object()) return fail(kMalformed);
	const Json& error = member(tree, "error");
	if (error.is_boolean() && error.get<bool>()) return fail(kParseError);
	const Json& statements = member(tree, "statements");
	if (!statements.is_array()) return fail(kMalformed);
	if (statements.size() != 1) return fail(kOneStatement);
	const Json& select = statements[0].is_object() ? member(statements[0], "node") : statements[0];
	const bool plain_select = select.is_object() && text_member(select, "type", "SELECT_NODE") &&
	                          member(select, "from_table").is_object() &&
	                          text_member(member(select, "from_table"), "type", "EMPTY") &&
	                          empty_member(select, "cte_map") &&
	                          only_members(select, {"type", "cte_map", "from_table", "select_list", "aggregate_handling"},
	                                       kOnlyFormula);
	if (!plain_select) return fail(kOnlyFormula);
	const Json& list = member(select, "select_list");
	if (!list.is_array()) return fail(kMalformed);
	if (list.size() != 1) return fail(kOneValue);
	std::vector<std::string> inputs;
	MV_RETURN_IF_ERROR(check_formula_node(list[0], 0, known, inputs));
	return inputs;
}

Result<std::vector<std::string>> ValidatedFormulas::validate(db::Connection& conn,
                                                             const DerivedDefinition& definition,
                                                             const std::vector<Column>& known,
                                                             std::string_view row_id_column) {
	// Everything the check reads: the definition, the row id and the ids and
	// names of the columns before it (their types play no part).
	std::string key = definition.id + '\0' + definition.name + '\0' + definition.expression + '\0' +
	                  std::string(row_id_column);
	for (const Column& column : known) key += '\0' + column.id + '\0' + column.name;
	if (auto it = passed_.find(key); it != passed_.end()) return it->second;
	MV_ASSIGN_OR_RETURN(std::vector<std::string> inputs, validate_formula(conn, definition, known, row_id_column));
	passed_.emplace(std::move(key), inputs);
	return inputs;
}

namespace {

// The functions of the allow-list whose text can be longer than their inputs
// taken together, and so can grow a text step by step without a bound.
constexpr std::array<std::string_view, 6> kGrowingFunctions = {"replace", "regexp_replace", "concat",
                                                               "concat_ws", "||",      "format"};

bool grows(const Json& node) {
	if (!node.is_object() || !text_member(node, "class", "FUNCTION")) return false;
	const Json& name = member(node, "function_name");
	return name.is_string() && listed(kGrowingFunctions, ascii_lower(name.get_ref<const std::string&>()));
}

// Whether `node` or anything under it is a growing step (what
// wrap_growing_steps wraps).
bool has_growing_step(const Json& node) {
	if (node.is_array()) {
		for (const Json& element : node) {
			if (has_growing_step(element)) return true;
		}
		return false;
	}
	if (!node.is_object()) return false;
	if (grows(node)) return true;
	for (auto it = node.begin(); it != node.end(); ++it) {
		if (has_growing_step(it.value())) return true;
	}
	return false;
}

// The call `wrapper` with `node` as its first child.
void wrap(Json& node, const Json& wrapper) {
	Json call = wrapper;
	call["children"][0] = std::move(node);
	node = std::move(call);
}

// Wraps every growing step under `node` (children first) in `cap`, and the
// pattern of every format call in `pattern`.
void wrap_growing_steps(Json& node, const Json& cap, const Json& pattern) {
	if (node.is_array()) {
		for (Json& element : node) wrap_growing_steps(element, cap, pattern);
		return;
	}
	if (!node.is_object()) return;
	for (auto it = node.begin(); it != node.end(); ++it) wrap_growing_steps(it.value(), cap, pattern);
	if (!grows(node)) return;
	Json& children = node["children"];
	const Json& name = member(node, "function_name");
	if (ascii_lower(name.get_ref<const std::string&>()) == "format" && children.is_array() && !children.empty()) {
		wrap(children[0], pattern);
	}
	wrap(node, cap);
}

// The one call of a serialized "SELECT name(NULL, refusal)".
Result<Json> wrapper_call(db::Connection& conn, std::string_view name, const std::string& refusal);

Result<Json> serialized_select(db::Connection& conn, const std::string& select) {
	MV_ASSIGN_OR_RETURN(db::QueryResult parsed,
	                    conn.query("SELECT CAST(json_serialize_sql(CAST(? AS VARCHAR)) AS VARCHAR)", {db::Value(select)}));
	auto text = parsed.scalar().as_text();
	if (!text) return fail(Error::database("json_serialize_sql returned no text"));
	MV_ASSIGN_OR_RETURN(Json tree, parse_json_strict(*text));
	const Json& error = member(tree, "error");
	if (error.is_boolean() && error.get<bool>()) return fail(kParseError);
	return tree;
}

// The one selected expression of a serialized "SELECT <expression>".
Json* selected_value(Json& tree) {
	auto object_member = [](Json& node, const char* key) -> Json* {
		if (!node.is_object()) return nullptr;
		auto it = node.find(key);
		return it == node.end() ? nullptr : &*it;
	};
	Json* statements = object_member(tree, "statements");
	if (!statements || !statements->is_array() || statements->size() != 1) return nullptr;
	Json* select = object_member((*statements)[0], "node");
	Json* list = select ? object_member(*select, "select_list") : nullptr;
	if (!list || !list->is_array() || list->size() != 1) return nullptr;
	return &(*list)[0];
}

Result<Json> wrapper_call(db::Connection& conn, std::string_view name, const std::string& refusal) {
	MV_ASSIGN_OR_RETURN(Json tree,
	                    serialized_select(conn, "SELECT " + std::string(name) + "(NULL, " + quote_literal(refusal) + ")"));
	Json* call = selected_value(tree);
	if (!call || !call->is_object() || !member(*call, "children").is_array() || member(*call, "children").size() != 2) {
		return fail(Error::database(std::string(name) + " does not serialize as a call"));
	}
	return std::move(*call);
}

} // namespace

Result<std::string> capped_formula_expression(db::Connection& conn, const DerivedDefinition& definition) {
	MV_ASSIGN_OR_RETURN(Json tree, serialized_select(conn, "SELECT (\n" + definition.expression + "\n)"));
	Json* value = selected_value(tree);
	if (!value) return fail(kMalformed);
	const std::string refusal = "La columna calculada " + std::string(trim_white_space(definition.name)) +
	                            " produce un texto de más de 64.000 bytes, el máximo de un valor.";
	// The whole formula is bounded as written; only one with a growing step
	// is written anew, from its syntax tree, to bound each step (the
	// wrappers are asked of DuckDB only then).
	std::string expression = definition.expression;
	if (has_growing_step(*value)) {
		MV_ASSIGN_OR_RETURN(const Json cap, wrapper_call(conn, db::kValueCapFunction, refusal));
		MV_ASSIGN_OR_RETURN(const Json pattern, wrapper_call(conn, db::kFormatPatternFunction, kFormatWidth));
		wrap_growing_steps(*value, cap, pattern);
		MV_ASSIGN_OR_RETURN(db::QueryResult back,
		                    conn.query("SELECT CAST(json_deserialize_sql(CAST(? AS JSON)) AS VARCHAR)",
		                               {db::Value(to_compact_json(tree))}));
		auto text = back.scalar().as_text();
		constexpr std::string_view kSelect = "SELECT ";
		if (!text || !text->starts_with(kSelect)) return fail(Error::database("json_deserialize_sql returned no select"));
		expression = text->substr(kSelect.size());
	}
	return std::string(db::kValueCapFunction) + "((\n" + expression + "\n), " + quote_literal(refusal) + ")";
}

std::string formula_value_expression(std::string_view expression, VariableKind kind) {
	const std::string wrapped = "TRY((\n" + std::string(expression) + "\n))";
	if (kind != VariableKind::Numeric) return wrapped;
	return "CASE WHEN isfinite(" + wrapped + ") THEN " + wrapped + " ELSE NULL END";
}

Result<Column> describe_formula_column(db::Connection& conn, const DerivedDefinition& definition,
                                       std::string_view relation) {
	auto described = conn.query("DESCRIBE SELECT TRY((\n" + definition.expression + "\n)) AS " +
	                            quote_identifier(definition.id) + " FROM " + std::string(relation));
	if (!described || described->rows.empty() || described->rows[0].size() < 2) return fail(kUntyped);
	auto type = described->rows[0][1].as_text();
	if (!type) return fail(kUntyped);
	if (type->ends_with("[]") || type->starts_with("STRUCT") || type->starts_with("MAP") || *type == "BLOB" ||
	    *type == "INTERVAL") {
		return fail(kNotScalarType);
	}
	Column column;
	column.id = definition.id;
	column.name = std::string(trim_white_space(definition.name));
	column.data_type = *type;
	column.kind = kind_for_duckdb_type(*type);
	return column;
}

} // namespace murvanto::data
