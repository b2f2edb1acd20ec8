#include "data/sources/xlsx/range.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "common/json/text.hpp"

namespace murvanto::data::xlsx {
namespace {

const Cell kEmpty{};

// Days from 1970-01-01 to a civil date's fields.
std::chrono::year_month_day civil(std::int64_t days_since_epoch) {
	return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days_since_epoch)));
}

std::string format_datetime(std::int64_t days, std::int64_t millis_of_day) {
	const auto date = civil(days);
	const std::int64_t seconds = millis_of_day / 1000;
	const std::int64_t millis = millis_of_day % 1000;
	char buffer[64];
	int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
	                      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
	                      static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
	                      static_cast<long long>(seconds % 60));
	std::string out(buffer, static_cast<std::size_t>(n));
	if (millis != 0) {
		n = std::snprintf(buffer, sizeof buffer, ".%03lld", static_cast<long long>(millis));
		out.append(buffer, static_cast<std::size_t>(n));
	}
	return out;
}

// Serial day numbers count from 1899-12-31 (day 1 = 1900-01-01) in the 1900
// system, which also counts a 29 February 1900 that never was (serial 60);
// from 1904-01-01 (day 0) in the 1904 system.
std::optional<std::string> serial_text(double serial, bool date1904) {
	if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return std::nullopt; // up to 9999-12-31
	const auto total_ms = static_cast<std::int64_t>(std::llround(serial * 86400000.0));
	std::int64_t day = total_ms / 86400000;
	const std::int64_t ms = total_ms % 86400000;
	constexpr std::int64_t k1899_12_31 = -25568; // days from 1970-01-01
	constexpr std::int64_t k1904_01_01 = -24107;
	std::int64_t epoch_days;
	if (date1904) {
		epoch_days = k1904_01_01 + day;
	} else if (day < 60) {
		epoch_days = k1899_12_31 + day;
	} else if (day == 60) {
		return std::nullopt;
	} else {
		epoch_days = k1899_12_31 + day - 1;
	}
	return format_datetime(epoch_days, ms);
}

// "2024-01-02", "2024-01-02T03:04:05", "2024-01-02T03:04:05.5Z" and the like.
std::optional<std::string> iso_text(std::string_view text) {
	if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
	std::string out(text.substr(0, 10));
	std::string_view rest = text.substr(10);
	if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
	if (rest.empty()) return out + " 00:00:00";
	if (rest.front() != 'T' && rest.front() != ' ') return std::nullopt;
	rest.remove_prefix(1);
	if (rest.size() < 8 || rest[2] != ':' || rest[5] != ':') return std::nullopt;
	out += ' ';
	out += rest;
	return out;
}

} // namespace

const Cell& Range::at(std::size_t row, std::size_t column) const {
	if (row >= height_ || column >= width_) return kEmpty;
	const std::uint32_t index = span_of_[row];
	if (index == 0) return kEmpty;
	const RowSpan& span = spans_[index - 1];
	const std::size_t col = first_col_ + column;
	if (col < span.first_col || col >= span.first_col + span.count) return kEmpty;
	return cells_[span.offset + (col - span.first_col)];
}

std::string text_form(const Range& range, const Cell& cell) {
	switch (cell.kind) {
	case CellKind::Empty: return {};
	case CellKind::Integer:
	case CellKind::Float:
	case CellKind::DateSerial: return format_plain_double(cell.number);
	case CellKind::Boolean: return cell.number != 0 ? "true" : "false";
	case CellKind::Text:
	case CellKind::DateIso:
	case CellKind::DurationIso:
	case CellKind::Error: return std::string(range.text(cell));
	}
	return {};
}

std::optional<std::string> datetime_text(const Range& range, const Cell& cell) {
	if (cell.kind == CellKind::DateSerial) return serial_text(cell.number, range.date1904());
	if (cell.kind == CellKind::DateIso) return iso_text(range.text(cell));
	return std::nullopt;
}

} // namespace murvanto::data::xlsx
