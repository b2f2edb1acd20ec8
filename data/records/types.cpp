#include "data/records/types.hpp"

#include <array>

namespace murvanto::data {
namespace {

constexpr std::array<std::string_view, 6> kKindNames = {"numeric", "date", "boolean", "categorical", "multivalued", "text"};
constexpr std::array<std::string_view, 5> kFilterKinds = {"numeric", "date", "categorical", "multivalued", "text"};
constexpr std::array<std::string_view, 2> kTextModes = {"any", "all"};

} // namespace

std::string_view to_string(VariableKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

Error json_error(const json::ReadError& error) { return Error::json(error.text()); }

const std::string& filter_column(const Filter& filter) {
	return std::visit([](const auto& f) -> const std::string& { return f.column; }, filter);
}

// ---- descriptions ------------------------------------------------------------------

using namespace json;

template <>
const Codec<VariableKind>& codec_of<VariableKind>() {
	static const auto codec = enumeration<VariableKind>(kKindNames);
	return codec;
}

template <>
const Codec<SpssColumn>& codec_of<SpssColumn>() {
	static const auto record = Record<SpssColumn>("struct SpssColumn")
	                               .nullable("label", &SpssColumn::label, text())
	                               .required("valueLabels", &SpssColumn::value_labels, map_of(text()))
	                               .required("missingValues", &SpssColumn::missing_values, list_of(text()))
	                               .required("categorical", &SpssColumn::categorical, flag());
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<Column>& codec_of<Column>() {
	static const auto record = Record<Column>("struct Column")
	                               .required("id", &Column::id, text())
	                               .required("name", &Column::name, text())
	                               .required("dataType", &Column::data_type, text())
	                               .required("kind", &Column::kind, codec_of<VariableKind>())
	                               .omittable("spss", &Column::spss, codec_of<SpssColumn>());
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<Filter>& codec_of<Filter>() {
	static const auto numeric = Record<NumericFilter>("struct variant Filter::Numeric")
	                                .required("column", &NumericFilter::column, text())
	                                .omittable("min", &NumericFilter::min, f64())
	                                .omittable("max", &NumericFilter::max, f64());
	static const auto date = Record<DateFilter>("struct variant Filter::Date")
	                             .required("column", &DateFilter::column, text())
	                             .omittable("start", &DateFilter::start, text())
	                             .omittable("end", &DateFilter::end, text());
	static const auto categorical = Record<CategoricalFilter>("struct variant Filter::Categorical")
	                                    .required("column", &CategoricalFilter::column, text())
	                                    .required("selected", &CategoricalFilter::selected, list_of(text()));
	static const auto multivalued = Record<MultivaluedFilter>("struct variant Filter::Multivalued")
	                                    .required("column", &MultivaluedFilter::column, text())
	                                    .required("selected", &MultivaluedFilter::selected, list_of(text()))
	                                    .defaulted("listEncoded", &MultivaluedFilter::list_encoded, flag());
	static const auto text_filter = Record<TextFilter>("struct variant Filter::Text")
	                                    .required("column", &TextFilter::column, text())
	                                    .required("terms", &TextFilter::terms, list_of(text()))
	                                    .required("mode", &TextFilter::mode, enumeration<TextMode>(kTextModes))
	                                    .required("caseSensitive", &TextFilter::case_sensitive, flag());
	static const auto codec = tagged(TaggedShape{"Filter", "kind", {kFilterKinds.begin(), kFilterKinds.end()}}, numeric,
	                                 date, categorical, multivalued, text_filter);
	return codec;
}

template <>
const Codec<SortRule>& codec_of<SortRule>() {
	static const auto record = Record<SortRule>("struct SortRule")
	                               .required("id", &SortRule::id, text())
	                               .required("desc", &SortRule::desc, flag());
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<Row>& codec_of<Row>() {
	static const auto record =
	    Record<Row>("struct Row").required("id", &Row::id, text()).required("values", &Row::values, map_of(any()));
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<Bin>& codec_of<Bin>() {
	static const auto record = Record<Bin>("struct Bin")
	                               .omittable("value", &Bin::value, any())
	                               .omittable("left", &Bin::left, f64())
	                               .omittable("right", &Bin::right, f64())
	                               .required("background", &Bin::background, u64())
	                               .required("foreground", &Bin::foreground, u64())
	                               .required("rBackground", &Bin::r_background, f64())
	                               .required("rForeground", &Bin::r_foreground, f64());
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<ColumnStatistics>& codec_of<ColumnStatistics>() {
	static const auto record = Record<ColumnStatistics>("struct ColumnStatistics")
	                               .required("count", &ColumnStatistics::count, u64())
	                               .required("missing", &ColumnStatistics::missing, u64())
	                               .required("distinct", &ColumnStatistics::distinct, u64())
	                               .nullable("min", &ColumnStatistics::min, text())
	                               .nullable("p25", &ColumnStatistics::p25, text())
	                               .nullable("median", &ColumnStatistics::median, text())
	                               .nullable("mean", &ColumnStatistics::mean, text())
	                               .nullable("p75", &ColumnStatistics::p75, text())
	                               .nullable("max", &ColumnStatistics::max, text());
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<Distribution>& codec_of<Distribution>() {
	static const auto record = Record<Distribution>("struct Distribution")
	                               .required("column", &Distribution::column, text())
	                               .required("kind", &Distribution::kind, codec_of<VariableKind>())
	                               .required("bins", &Distribution::bins, list_of(codec_of<Bin>()))
	                               .required("truncated", &Distribution::truncated, flag())
	                               .omittable("statistics", &Distribution::statistics, codec_of<ColumnStatistics>());
	static const auto codec = record.codec();
	return codec;
}

template <>
const Codec<DerivedDefinition>& codec_of<DerivedDefinition>() {
	static const auto record = Record<DerivedDefinition>("struct DerivedDefinition", {.refuse_unknown = true})
	                               .required("id", &DerivedDefinition::id, text())
	                               .required("name", &DerivedDefinition::name, text())
	                               .required("expression", &DerivedDefinition::expression, text());
	static const auto codec = record.codec();
	return codec;
}

OrderedJson to_value(const SpssColumn& value) { return codec_of<SpssColumn>().write(value); }
OrderedJson to_value(const Column& value) { return codec_of<Column>().write(value); }
OrderedJson to_value(const Filter& value) { return codec_of<Filter>().write(value); }
OrderedJson to_value(const SortRule& value) { return codec_of<SortRule>().write(value); }
OrderedJson to_value(const Row& value) { return codec_of<Row>().write(value); }
OrderedJson to_value(const Bin& value) { return codec_of<Bin>().write(value); }
OrderedJson to_value(const ColumnStatistics& value) { return codec_of<ColumnStatistics>().write(value); }
OrderedJson to_value(const Distribution& value) { return codec_of<Distribution>().write(value); }
OrderedJson to_value(const DerivedDefinition& value) { return codec_of<DerivedDefinition>().write(value); }

} // namespace murvanto::data
