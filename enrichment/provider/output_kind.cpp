/*
 * Keeps the two views of an output kind side by side: the JSON schema sent to a model and the test
 * its answer must pass. Both compare the same kind names, so a new kind has to be added to
 * `output_schema` and to `fits`. Dates need more than a type test, so their text is split and
 * checked against the calendar.
 */
#include "enrichment/provider/output_kind.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murvanto::enrichment::provider {

namespace {

// An unsigned decimal of exactly `width` bytes, one leading "+" allowed.
std::optional<int> date_field(std::string_view text, size_t width) {
	// The sign counts towards the width: with width 2, "07" and "+7" both give 7, while "7" is
	// refused. At most four digits are read, so the sum below cannot overflow.
	if (text.size() != width) return std::nullopt;
	if (text.starts_with('+')) text.remove_prefix(1);
	if (text.empty()) return std::nullopt;
	int value = 0;
	for (char c : text) {
		if (c < '0' || c > '9') return std::nullopt;
		value = value * 10 + (c - '0');
	}
	return value;
}

bool is_calendar_date(std::string_view text) {
	std::vector<std::string_view> parts;
	size_t start = 0;
	while (true) {
		size_t dash = text.find('-', start);
		// Empty pieces are kept, so "2024--01" has three parts and then fails on its empty month.
		parts.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
		if (dash == std::string_view::npos) break;
		start = dash + 1;
	}
	if (parts.size() != 3) return false;
	auto year = date_field(parts[0], 4);
	auto month = date_field(parts[1], 2);
	auto day = date_field(parts[2], 2);
	if (!year || !month || !day || *year == 0 || *month < 1 || *month > 12) return false;
	static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
	// The month was checked above, which keeps the index within the table. 2000 and 2024 have a 29
	// February, 1900 does not.
	const int length = *month == 2 && leap ? 29 : kDays[*month - 1];
	return *day >= 1 && *day <= length;
}

bool fits(std::string_view kind, const Json& value) {
	if (kind == "text" || kind == "categorical") return value.is_string();
	if (kind == "numeric") return value.is_number();
	if (kind == "boolean") return value.is_boolean();
	if (kind == "multivalued") {
		if (!value.is_array()) return false;
		// An empty array fits, since no element breaks the rule.
		for (const Json& element : value) {
			if (!element.is_string()) return false;
		}
		return true;
	}
	if (kind == "date") return value.is_string() && is_calendar_date(value.get_ref<const std::string&>());
	// An unknown kind fits nothing, so `validate_output` reports it as a mismatch, whereas
	// `output_schema` names it as unknown.
	return false;
}

} // namespace

Result<Json> output_schema(std::string_view kind) {
	if (kind == "text" || kind == "categorical") return Json{{"type", "string"}};
	if (kind == "date") return Json{{"type", "string"}, {"format", "date"}};
	if (kind == "multivalued") return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}};
	if (kind == "numeric") return Json{{"type", "number"}};
	if (kind == "boolean") return Json{{"type", "boolean"}};
	return fail("Tipo de salida desconocido: " + std::string(kind));
}

Status validate_output(std::string_view kind, const Json& value) {
	if (fits(kind, value)) return {};
	return fail("La respuesta no cumple el tipo " + std::string(kind));
}

} // namespace murvanto::enrichment::provider
