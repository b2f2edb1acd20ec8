#include "data/records/types.hpp"

#include <array>
#include <cmath>
#include <initializer_list>

namespace murvanto::data {
namespace {

constexpr std::array<std::string_view, 6> kKindNames = {"numeric", "date", "boolean", "categorical", "multivalued", "text"};
constexpr std::array<std::string_view, 5> kFilterKinds = {"numeric", "date", "categorical", "multivalued", "text"};
constexpr std::array<std::string_view, 2> kTextModes = {"any", "all"};

std::string describe(const Json& v) {
	switch (v.type()) {
	case Json::value_t::null: return "null";
	case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
	case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
	case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
	case Json::value_t::number_float: return "floating point `" + format_json_double(v.get<double>()) + "`";
	case Json::value_t::string: return "string " + json_string(v.get_ref<const std::string&>());
	case Json::value_t::array: return "sequence";
	case Json::value_t::object: return "map";
	default: return "value";
	}
}

Error invalid_type(const Json& v, std::string_view expected) {
	return Error::json("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

template <size_t N>
Error unknown_variant(std::string_view name, const std::array<std::string_view, N>& accepted) {
	std::string list;
	if (N == 2) {
		list = "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
	} else {
		list = "one of ";
		for (size_t i = 0; i < N; ++i) {
			if (i) list += ", ";
			list += "`" + std::string(accepted[i]) + "`";
		}
	}
	return Error::json("unknown variant `" + std::string(name) + "`, expected " + list);
}

template <size_t N>
Result<size_t> variant_index(const Json& v, const std::array<std::string_view, N>& accepted) {
	if (!v.is_string()) return fail(invalid_type(v, "a string"));
	const auto& name = v.get_ref<const std::string&>();
	for (size_t i = 0; i < N; ++i) {
		if (accepted[i] == name) return i;
	}
	return fail(unknown_variant(name, accepted));
}

// The members of one record, read from its object form or its array form.
class Fields {
public:
	static Result<Fields> of(const Json& v, std::string_view record, std::initializer_list<std::string_view> names) {
		if (!v.is_object() && !v.is_array()) return fail(invalid_type(v, "struct " + std::string(record)));
		return Fields(v, record, names);
	}

	// The value of a field, or nullptr when absent. `index` is the position in
	// the array form.
	const Json* get(size_t index) const {
		if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
		auto it = value_.find(std::string(names_[index]));
		return it == value_.end() ? nullptr : &*it;
	}

	Error missing(size_t index) const {
		if (value_.is_array()) {
			return Error::json("invalid length " + std::to_string(value_.size()) + ", expected struct " + record_ +
			                   " with " + std::to_string(names_.size()) + " elements");
		}
		return Error::json("missing field `" + std::string(names_[index]) + "`");
	}

	Result<const Json*> required(size_t index) const {
		const Json* v = get(index);
		if (!v) return fail(missing(index));
		return v;
	}

	Result<std::string> text(size_t index) const {
		MV_ASSIGN_OR_RETURN(const Json* v, required(index));
		if (!v->is_string()) return fail(invalid_type(*v, "a string"));
		return v->get<std::string>();
	}

	Result<std::optional<std::string>> optional_text(size_t index) const {
		const Json* v = get(index);
		if (!v || v->is_null()) return std::optional<std::string>();
		if (!v->is_string()) return fail(invalid_type(*v, "a string"));
		return std::optional<std::string>(v->get<std::string>());
	}

	Result<std::optional<double>> optional_number(size_t index) const {
		const Json* v = get(index);
		if (!v || v->is_null()) return std::optional<double>();
		if (!v->is_number()) return fail(invalid_type(*v, "f64"));
		return std::optional<double>(v->get<double>());
	}

	Result<bool> boolean(size_t index) const {
		MV_ASSIGN_OR_RETURN(const Json* v, required(index));
		if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean"));
		return v->get<bool>();
	}

	Result<bool> boolean_or(size_t index, bool fallback) const {
		const Json* v = get(index);
		if (!v) return fallback;
		if (!v->is_boolean()) return fail(invalid_type(*v, "a boolean"));
		return v->get<bool>();
	}

	Result<std::vector<std::string>> text_list(size_t index) const {
		MV_ASSIGN_OR_RETURN(const Json* v, required(index));
		if (!v->is_array()) return fail(invalid_type(*v, "a sequence"));
		std::vector<std::string> out;
		for (const auto& element : *v) {
			if (!element.is_string()) return fail(invalid_type(element, "a string"));
			out.push_back(element.get<std::string>());
		}
		return out;
	}

	Result<std::map<std::string, std::string>> text_map(size_t index) const {
		MV_ASSIGN_OR_RETURN(const Json* v, required(index));
		if (!v->is_object()) return fail(invalid_type(*v, "a map"));
		std::map<std::string, std::string> out;
		for (auto it = v->begin(); it != v->end(); ++it) {
			if (!it.value().is_string()) return fail(invalid_type(it.value(), "a string"));
			out[it.key()] = it.value().get<std::string>();
		}
		return out;
	}

	bool is_object() const { return value_.is_object(); }
	const Json& raw() const { return value_; }

private:
	Fields(const Json& v, std::string_view record, std::initializer_list<std::string_view> names)
	    : value_(v), record_(record), names_(names) {}

	const Json& value_;
	std::string record_;
	std::vector<std::string_view> names_;
};

OrderedJson optional_text_value(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(); }

OrderedJson number_value(double v) { return std::isfinite(v) ? OrderedJson(v) : OrderedJson(); }

} // namespace

std::string describe_json(const Json& value) { return describe(value); }

std::string_view to_string(VariableKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

Result<VariableKind> variable_kind_from_string(std::string_view text) {
	MV_ASSIGN_OR_RETURN(size_t index, variant_index(Json(std::string(text)), kKindNames));
	return static_cast<VariableKind>(index);
}

const std::string& filter_column(const Filter& filter) {
	return std::visit([](const auto& f) -> const std::string& { return f.column; }, filter);
}

// ---- writers -------------------------------------------------------------------

OrderedJson to_value(const SpssColumn& v) {
	OrderedJson out = OrderedJson::object();
	out["label"] = optional_text_value(v.label);
	OrderedJson labels = OrderedJson::object();
	for (const auto& [key, label] : v.value_labels) labels[key] = label;
	out["valueLabels"] = std::move(labels);
	out["missingValues"] = v.missing_values;
	out["categorical"] = v.categorical;
	return out;
}

OrderedJson to_value(const Column& v) {
	OrderedJson out = OrderedJson::object();
	out["id"] = v.id;
	out["name"] = v.name;
	out["dataType"] = v.data_type;
	out["kind"] = to_string(v.kind);
	if (v.spss) out["spss"] = to_value(*v.spss);
	return out;
}

OrderedJson to_value(const Filter& filter) {
	OrderedJson out = OrderedJson::object();
	std::visit(
	    [&](const auto& f) {
		    using T = std::decay_t<decltype(f)>;
		    if constexpr (std::is_same_v<T, NumericFilter>) {
			    out["kind"] = "numeric";
			    out["column"] = f.column;
			    if (f.min) out["min"] = number_value(*f.min);
			    if (f.max) out["max"] = number_value(*f.max);
		    } else if constexpr (std::is_same_v<T, DateFilter>) {
			    out["kind"] = "date";
			    out["column"] = f.column;
			    if (f.start) out["start"] = *f.start;
			    if (f.end) out["end"] = *f.end;
		    } else if constexpr (std::is_same_v<T, CategoricalFilter>) {
			    out["kind"] = "categorical";
			    out["column"] = f.column;
			    out["selected"] = f.selected;
		    } else if constexpr (std::is_same_v<T, MultivaluedFilter>) {
			    out["kind"] = "multivalued";
			    out["column"] = f.column;
			    out["selected"] = f.selected;
			    out["listEncoded"] = f.list_encoded;
		    } else {
			    out["kind"] = "text";
			    out["column"] = f.column;
			    out["terms"] = f.terms;
			    out["mode"] = kTextModes[static_cast<size_t>(f.mode)];
			    out["caseSensitive"] = f.case_sensitive;
		    }
	    },
	    filter);
	return out;
}

OrderedJson to_value(const SortRule& v) {
	OrderedJson out = OrderedJson::object();
	out["id"] = v.id;
	out["desc"] = v.desc;
	return out;
}

OrderedJson to_value(const Row& v) {
	OrderedJson out = OrderedJson::object();
	out["id"] = v.id;
	OrderedJson values = OrderedJson::object();
	for (const auto& [key, cell] : v.values) values[key] = OrderedJson(cell);
	out["values"] = std::move(values);
	return out;
}

OrderedJson to_value(const Bin& v) {
	OrderedJson out = OrderedJson::object();
	if (v.value) out["value"] = OrderedJson(*v.value);
	if (v.left) out["left"] = number_value(*v.left);
	if (v.right) out["right"] = number_value(*v.right);
	out["background"] = v.background;
	out["foreground"] = v.foreground;
	out["rBackground"] = number_value(v.r_background);
	out["rForeground"] = number_value(v.r_foreground);
	return out;
}

OrderedJson to_value(const ColumnStatistics& v) {
	OrderedJson out = OrderedJson::object();
	out["count"] = v.count;
	out["missing"] = v.missing;
	out["distinct"] = v.distinct;
	out["min"] = optional_text_value(v.min);
	out["p25"] = optional_text_value(v.p25);
	out["median"] = optional_text_value(v.median);
	out["mean"] = optional_text_value(v.mean);
	out["p75"] = optional_text_value(v.p75);
	out["max"] = optional_text_value(v.max);
	return out;
}

OrderedJson to_value(const Distribution& v) {
	OrderedJson out = OrderedJson::object();
	out["column"] = v.column;
	out["kind"] = to_string(v.kind);
	out["bins"] = to_value(v.bins);
	out["truncated"] = v.truncated;
	if (v.statistics) out["statistics"] = to_value(*v.statistics);
	return out;
}

OrderedJson to_value(const DerivedDefinition& v) {
	OrderedJson out = OrderedJson::object();
	out["id"] = v.id;
	out["name"] = v.name;
	out["expression"] = v.expression;
	return out;
}

// ---- readers -------------------------------------------------------------------

template <>
Result<SpssColumn> from_value<SpssColumn>(const Json& value) {
	MV_ASSIGN_OR_RETURN(Fields f, Fields::of(value, "SpssColumn", {"label", "valueLabels", "missingValues", "categorical"}));
	SpssColumn out;
	MV_ASSIGN_OR_RETURN(out.label, f.optional_text(0));
	MV_ASSIGN_OR_RETURN(out.value_labels, f.text_map(1));
	MV_ASSIGN_OR_RETURN(out.missing_values, f.text_list(2));
	MV_ASSIGN_OR_RETURN(out.categorical, f.boolean(3));
	return out;
}

template <>
Result<Column> from_value<Column>(const Json& value) {
	MV_ASSIGN_OR_RETURN(Fields f, Fields::of(value, "Column", {"id", "name", "dataType", "kind", "spss"}));
	Column out;
	MV_ASSIGN_OR_RETURN(out.id, f.text(0));
	MV_ASSIGN_OR_RETURN(out.name, f.text(1));
	MV_ASSIGN_OR_RETURN(out.data_type, f.text(2));
	MV_ASSIGN_OR_RETURN(const Json* kind, f.required(3));
	MV_ASSIGN_OR_RETURN(size_t kind_index, variant_index(*kind, kKindNames));
	out.kind = static_cast<VariableKind>(kind_index);
	if (const Json* spss = f.get(4); spss && !spss->is_null()) {
		MV_ASSIGN_OR_RETURN(SpssColumn meta, from_value<SpssColumn>(*spss));
		out.spss = std::move(meta);
	}
	return out;
}

template <>
Result<Filter> from_value<Filter>(const Json& value) {
	if (!value.is_object() && !value.is_array()) return fail(invalid_type(value, "internally tagged enum Filter"));
	// The tag may stand anywhere in the object; in the array form it comes first.
	const Json* tag = nullptr;
	Json rest = Json::array();
	if (value.is_object()) {
		auto it = value.find("kind");
		if (it == value.end()) return fail(Error::json("missing field `kind`"));
		tag = &*it;
	} else {
		if (value.empty()) return fail(Error::json("invalid length 0, expected internally tagged enum Filter"));
		tag = &value[0];
		for (size_t i = 1; i < value.size(); ++i) rest.push_back(value[i]);
	}
	MV_ASSIGN_OR_RETURN(size_t kind, variant_index(*tag, kFilterKinds));
	const Json& body = value.is_object() ? value : rest;
	switch (kind) {
	case 0: {
		MV_ASSIGN_OR_RETURN(Fields f, Fields::of(body, "Numeric", {"column", "min", "max"}));
		NumericFilter out;
		MV_ASSIGN_OR_RETURN(out.column, f.text(0));
		MV_ASSIGN_OR_RETURN(out.min, f.optional_number(1));
		MV_ASSIGN_OR_RETURN(out.max, f.optional_number(2));
		return Filter(std::move(out));
	}
	case 1: {
		MV_ASSIGN_OR_RETURN(Fields f, Fields::of(body, "Date", {"column", "start", "end"}));
		DateFilter out;
		MV_ASSIGN_OR_RETURN(out.column, f.text(0));
		MV_ASSIGN_OR_RETURN(out.start, f.optional_text(1));
		MV_ASSIGN_OR_RETURN(out.end, f.optional_text(2));
		return Filter(std::move(out));
	}
	case 2: {
		MV_ASSIGN_OR_RETURN(Fields f, Fields::of(body, "Categorical", {"column", "selected"}));
		CategoricalFilter out;
		MV_ASSIGN_OR_RETURN(out.column, f.text(0));
		MV_ASSIGN_OR_RETURN(out.selected, f.text_list(1));
		return Filter(std::move(out));
	}
	case 3: {
		MV_ASSIGN_OR_RETURN(Fields f, Fields::of(body, "Multivalued", {"column", "selected", "listEncoded"}));
		MultivaluedFilter out;
		MV_ASSIGN_OR_RETURN(out.column, f.text(0));
		MV_ASSIGN_OR_RETURN(out.selected, f.text_list(1));
		MV_ASSIGN_OR_RETURN(out.list_encoded, f.boolean_or(2, false));
		return Filter(std::move(out));
	}
	default: {
		MV_ASSIGN_OR_RETURN(Fields f, Fields::of(body, "Text", {"column", "terms", "mode", "caseSensitive"}));
		TextFilter out;
		MV_ASSIGN_OR_RETURN(out.column, f.text(0));
		MV_ASSIGN_OR_RETURN(out.terms, f.text_list(1));
		MV_ASSIGN_OR_RETURN(const Json* mode, f.required(2));
		MV_ASSIGN_OR_RETURN(size_t mode_index, variant_index(*mode, kTextModes));
		out.mode = static_cast<TextMode>(mode_index);
		MV_ASSIGN_OR_RETURN(out.case_sensitive, f.boolean(3));
		return Filter(std::move(out));
	}
	}
}

template <>
Result<SortRule> from_value<SortRule>(const Json& value) {
	MV_ASSIGN_OR_RETURN(Fields f, Fields::of(value, "SortRule", {"id", "desc"}));
	SortRule out;
	MV_ASSIGN_OR_RETURN(out.id, f.text(0));
	MV_ASSIGN_OR_RETURN(out.desc, f.boolean(1));
	return out;
}

template <>
Result<DerivedDefinition> from_value<DerivedDefinition>(const Json& value) {
	MV_ASSIGN_OR_RETURN(Fields f, Fields::of(value, "DerivedDefinition", {"id", "name", "expression"}));
	if (f.is_object()) {
		for (auto it = value.begin(); it != value.end(); ++it) {
			if (it.key() != "id" && it.key() != "name" && it.key() != "expression") {
				return fail(Error::json("unknown field `" + it.key() + "`, expected one of `id`, `name`, `expression`"));
			}
		}
	} else if (value.size() > 3) {
		return fail(Error::json("invalid length " + std::to_string(value.size()) +
		                        ", expected struct DerivedDefinition with 3 elements"));
	}
	DerivedDefinition out;
	MV_ASSIGN_OR_RETURN(out.id, f.text(0));
	MV_ASSIGN_OR_RETURN(out.name, f.text(1));
	MV_ASSIGN_OR_RETURN(out.expression, f.text(2));
	return out;
}

} // namespace murvanto::data
