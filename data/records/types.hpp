#pragma once
// The small records that travel between the dataset store, the project file,
// the command layer and the front-end, with their one JSON form each.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/json/text.hpp"

namespace murvanto::data {

enum class VariableKind { Numeric, Date, Boolean, Categorical, Multivalued, Text };

std::string_view to_string(VariableKind kind);


struct SpssColumn {
	std::optional<std::string> label;
	std::map<std::string, std::string> value_labels;
	std::vector<std::string> missing_values;
	bool categorical = false;
	bool operator==(const SpssColumn&) const = default;
};

struct Column {
	std::string id;
	std::string name;
	std::string data_type;
	VariableKind kind = VariableKind::Text;
	std::optional<SpssColumn> spss;
	bool operator==(const Column&) const = default;
};

struct NumericFilter {
	std::string column;
	std::optional<double> min;
	std::optional<double> max;
	bool operator==(const NumericFilter&) const = default;
};

struct DateFilter {
	std::string column;
	std::optional<std::string> start;
	std::optional<std::string> end;
	bool operator==(const DateFilter&) const = default;
};

struct CategoricalFilter {
	std::string column;
	std::vector<std::string> selected;
	bool operator==(const CategoricalFilter&) const = default;
};

struct MultivaluedFilter {
	std::string column;
	std::vector<std::string> selected;
	bool list_encoded = false;
	bool operator==(const MultivaluedFilter&) const = default;
};

enum class TextMode { Any, All };

struct TextFilter {
	std::string column;
	std::vector<std::string> terms;
	TextMode mode = TextMode::Any;
	bool case_sensitive = false;
	bool operator==(const TextFilter&) const = default;
};

using Filter = std::variant<NumericFilter, DateFilter, CategoricalFilter, MultivaluedFilter, TextFilter>;

// The id of the column a filter applies to.
const std::string& filter_column(const Filter& filter);

struct SortRule {
	std::string id;
	bool desc = false;
	bool operator==(const SortRule&) const = default;
};

struct Row {
	std::string id;
	std::map<std::string, Json> values;
	bool operator==(const Row&) const = default;
};

struct Bin {
	// Absent: a range bin. Present and null: the bin of empty cells.
	std::optional<Json> value;
	std::optional<double> left;
	std::optional<double> right;
	std::uint64_t background = 0;
	std::uint64_t foreground = 0;
	double r_background = 0;
	double r_foreground = 0;
	bool operator==(const Bin&) const = default;
};

struct ColumnStatistics {
	std::uint64_t count = 0;
	std::uint64_t missing = 0;
	std::uint64_t distinct = 0;
	std::optional<std::string> min;
	std::optional<std::string> p25;
	std::optional<std::string> median;
	std::optional<std::string> mean;
	std::optional<std::string> p75;
	std::optional<std::string> max;
	bool operator==(const ColumnStatistics&) const = default;
};

struct Distribution {
	std::string column;
	VariableKind kind = VariableKind::Numeric;
	std::vector<Bin> bins;
	bool truncated = false;
	std::optional<ColumnStatistics> statistics;
	bool operator==(const Distribution&) const = default;
};

// One enrichment result to write into a result column; built in memory only.
struct CellUpdate {
	std::string row_id;
	std::string column;
	std::string dataset_revision;
	Json value;
};

struct DerivedDefinition {
	std::string id;
	std::string name;
	std::string expression;
	bool operator==(const DerivedDefinition&) const = default;
};

// ---- JSON forms --------------------------------------------------------------
// One description per record (data/records/types.cpp): to_value gives the
// record with its keys in field order; to_json its compact text; a dynamic
// Json (to_dynamic) orders keys by bytes, as the project file does.
// Readers take an object (unknown keys skipped, except for a derived
// definition) or an array of the field values in order.

template <class T>
const json::Codec<T>& codec_of();

template <>
const json::Codec<VariableKind>& codec_of<VariableKind>();
template <>
const json::Codec<SpssColumn>& codec_of<SpssColumn>();
template <>
const json::Codec<Column>& codec_of<Column>();
template <>
const json::Codec<Filter>& codec_of<Filter>();
template <>
const json::Codec<SortRule>& codec_of<SortRule>();
template <>
const json::Codec<Row>& codec_of<Row>();
template <>
const json::Codec<Bin>& codec_of<Bin>();
template <>
const json::Codec<ColumnStatistics>& codec_of<ColumnStatistics>();
template <>
const json::Codec<Distribution>& codec_of<Distribution>();
template <>
const json::Codec<DerivedDefinition>& codec_of<DerivedDefinition>();

OrderedJson to_value(const SpssColumn& value);
OrderedJson to_value(const Column& value);
OrderedJson to_value(const Filter& value);
OrderedJson to_value(const SortRule& value);
OrderedJson to_value(const Row& value);
OrderedJson to_value(const Bin& value);
OrderedJson to_value(const ColumnStatistics& value);
OrderedJson to_value(const Distribution& value);
OrderedJson to_value(const DerivedDefinition& value);

template <class T>
OrderedJson to_value(const std::vector<T>& values) {
	OrderedJson out = OrderedJson::array();
	for (const auto& v : values) out.push_back(to_value(v));
	return out;
}

template <class T>
std::string to_json(const T& value) {
	return to_compact_json(to_value(value));
}

template <class T>
Json to_dynamic(const T& value) {
	return Json(to_value(value));
}

// A reader's refusal as the store's error.
Error json_error(const json::ReadError& error);

// A dynamic value through `codec`; failures are Json errors.
template <class T>
Result<T> decode_value(const Json& value, const json::Codec<T>& codec) {
	auto read = json::decode(value, codec);
	if (!read) return fail(json_error(read.error()));
	return std::move(*read);
}

// Readers from a dynamic value. Failures are Json errors naming the key.
template <class T>
Result<T> from_value(const Json& value) {
	return decode_value(value, codec_of<T>());
}

// A list decodes element by element; the first failure ends it.
template <class T>
Result<std::vector<T>> list_from_value(const Json& value) {
	if (!value.is_array()) return fail(Error::json("invalid type: expected a sequence"));
	return decode_value(value, json::list_of(codec_of<T>()));
}

// Readers from stored text, which also refuse a key that stands twice.
template <class T>
Result<T> from_json(std::string_view text) {
	MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(text));
	return from_value<T>(value);
}

template <class T>
Result<std::vector<T>> list_from_json(std::string_view text) {
	MV_ASSIGN_OR_RETURN(Json value, parse_json_strict(text));
	return list_from_value<T>(value);
}

} // namespace murvanto::data
