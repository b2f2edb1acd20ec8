#include "data/sql/cells.hpp"

#include <charconv>
#include <cmath>

#include "data/sql/quote.hpp"

namespace murvanto::data {
namespace {

using plots::quote_identifier;

constexpr double kTwoPow53 = 9007199254740992.0;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_structured(const std::string& data_type) {
	return starts_with(data_type, "STRUCT") || starts_with(data_type, "MAP") || data_type == "JSON";
}

// An integer text within the 128-bit range: optional sign, digits only.
std::optional<bool> integer_below_2_53(std::string_view text) {
	std::string_view digits = text;
	if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
	if (digits.empty()) return std::nullopt;
	for (char c : digits) {
		if (c < '0' || c > '9') return std::nullopt;
	}
	while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
	// Beyond the 128-bit range the text is read as a double instead.
	if (digits.size() > 39) return std::nullopt;
	if (digits.size() == 39) {
		const std::string_view limit = text.front() == '-' ? "170141183460469231731687303715884105728"
		                                                   : "170141183460469231731687303715884105727";
		if (digits > limit) return std::nullopt;
	}
	if (digits.size() < 16) return true;
	if (digits.size() > 16) return false;
	return digits < "9007199254740992";
}

} // namespace

std::string column_expression(const Column& column) {
	const std::string q = quote_identifier(column.id);
	if (column.kind == VariableKind::Multivalued) {
		if (column.data_type == "VARCHAR") return "CAST(to_json(TRY_CAST(" + q + " AS VARCHAR[])) AS VARCHAR)";
		return "CAST(to_json(" + q + ") AS VARCHAR)";
	}
	if (is_structured(column.data_type)) return "CAST(to_json(" + q + ") AS VARCHAR)";
	return "CAST(" + q + " AS VARCHAR)";
}

Json safe_json(Json value) {
	if (value.is_number_integer()) {
		// number_integer covers signed and unsigned storage.
		if (value.is_number_unsigned()) {
			auto u = value.get<std::uint64_t>();
			if (static_cast<double>(u) >= kTwoPow53) return Json(std::to_string(u));
		} else {
			auto i = value.get<std::int64_t>();
			if (std::fabs(static_cast<double>(i)) >= kTwoPow53) return Json(std::to_string(i));
		}
		return value;
	}
	if (value.is_array()) {
		for (auto& element : value) element = safe_json(std::move(element));
		return value;
	}
	if (value.is_object()) {
		for (auto it = value.begin(); it != value.end(); ++it) it.value() = safe_json(std::move(it.value()));
		return value;
	}
	return value;
}

namespace {

Result<Json> parse_cell_json(const std::string& text) {
	// Integers beyond 64 bits would be read as doubles and lose digits; they
	// are rare in JSON cells and become strings through safe_json only when
	// they fit, so parse as nlohmann does and keep the value.
	Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
	if (value.is_discarded()) return fail(Error::json("Invalid JSON in cell: " + text.substr(0, 200)));
	return safe_json(std::move(value));
}

} // namespace

Result<Json> decode_value(const std::optional<std::string>& text, const Column& column) {
	if (!text) return Json(nullptr);
	switch (column.kind) {
	case VariableKind::Numeric: {
		if (starts_with(column.data_type, "DECIMAL")) return Json(*text);
		if (auto small = integer_below_2_53(*text)) {
			if (!*small) return Json(*text);
			std::int64_t v = 0;
			std::string_view digits = *text;
			if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
			std::from_chars(digits.data(), digits.data() + digits.size(), v);
			return Json(v);
		}
		double d = 0;
		auto res = std::from_chars(text->data(), text->data() + text->size(), d);
		if (res.ec != std::errc() || res.ptr != text->data() + text->size() || !std::isfinite(d)) {
			// from_chars has no "inf"/"nan" quirks to worry about; anything else
			// that is not a plain number is unreadable.
			return Json(nullptr);
		}
		return Json(d);
	}
	case VariableKind::Boolean: return Json(*text == "true");
	case VariableKind::Multivalued: return parse_cell_json(*text);
	default:
		if (is_structured(column.data_type)) return parse_cell_json(*text);
		return Json(*text);
	}
}

} // namespace murvanto::data
