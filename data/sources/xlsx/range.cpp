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
bool serial_converts(double serial, bool date1904) {
	if (!std::isfinite(serial) || serial < 0 || serial > 2958466.0) return false; // up to 9999-12-31
	const auto total_ms = static_cast<std::int64_t>(std::llround(serial * 86400000.0));
	return date1904 || total_ms / 86400000 != 60;
}

std::optional<std::string> serial_text(double serial, bool date1904) {
	if (!serial_converts(serial, date1904)) return std::nullopt;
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

// The number written by the digits text[at, at + count), or -1.
int digits_at(std::string_view text, std::size_t at, std::size_t count) {
	int value = 0;
	if (at + count > text.size()) return -1;
	for (std::size_t i = at; i < at + count; ++i) {
		if (text[i] < '0' || text[i] > '9') return -1;
		value = value * 10 + (text[i] - '0');
	}
	return value;
}

// "2024-01-02", "2024-01-02T03:04:05", "2024-01-02T03:04:05.5Z" and the
// like; a date that is not in the calendar (2024-02-30), a time past
// 23:59:59 or a zone offset gives none, so that the column is read as text.
std::optional<std::string> iso_text(std::string_view text) {
	if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
	const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
	if (year < 1 || month < 0 || day < 0) return std::nullopt;
	const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
	                                       std::chrono::day(static_cast<unsigned>(day))};
	if (!date.ok()) return std::nullopt;
	std::string out(text.substr(0, 10));
	std::string_view rest = text.substr(10);
	if (!rest.empty() && rest.back() == 'Z') rest.remove_suffix(1);
	if (rest.empty()) return out + " 00:00:00";
	if (rest.front() != 'T' && rest.front() != ' ') return std::nullopt;
	rest.remove_prefix(1);
	if (rest.size() < 8 || rest[2] != ':' || rest[5] != ':') return std::nullopt;
	const int hours = digits_at(rest, 0, 2), minutes = digits_at(rest, 3, 2), seconds = digits_at(rest, 6, 2);
	if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return std::nullopt;
	if (rest.size() > 8) {
		const std::string_view fraction = rest.substr(9);
		if (rest[8] != '.' || fraction.empty() || fraction.size() > 9 ||
		    fraction.find_first_not_of("0123456789") != std::string_view::npos) {
			return std::nullopt;
		}
	}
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

bool converts_to_datetime(const Range& range, const Cell& cell) {
	if (cell.kind == CellKind::DateSerial) return serial_converts(cell.number, range.date1904());
	return datetime_text(range, cell).has_value();
}

std::string shown_datetime(const Range& range, const Cell& cell) {
	if (auto text = datetime_text(range, cell)) return std::move(*text);
	if (cell.kind == CellKind::DateSerial && !range.date1904() && cell.number >= 60 && cell.number < 61) {
		// Serial 60 is the 29 February 1900 that spreadsheet programs count
		// and show, though the calendar never had it.
		auto day_after = serial_text(cell.number + 1, false); // 1900-03-01 at the same time
		if (day_after) return "1900-02-29" + day_after->substr(10);
	}
	return text_form(range, cell);
}

std::optional<std::string> datetime_text(const Range& range, const Cell& cell) {
	if (cell.kind == CellKind::DateSerial) return serial_text(cell.number, range.date1904());
	if (cell.kind == CellKind::DateIso) return iso_text(range.text(cell));
	return std::nullopt;
}

} // namespace murvanto::data::xlsx
