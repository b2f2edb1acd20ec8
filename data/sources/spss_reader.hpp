#pragma once
// Reading an SPSS system file (.sav, and compressed .zsav) through ReadStat:
// the dictionary first, then the cases one at a time, so memory stays flat
// whatever the file's size. Texts arrive in UTF-8 whatever the file's
// declared encoding.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::sav {

enum class FieldType { Float64, Text, Date, Timestamp, Duration };
std::string_view to_string(FieldType type);

// The SPSS error, shown as "SPSS: " and the reader's sentence.
inline Error spss_error(const std::string& text) { return Error(ErrorKind::Spss, "SPSS: " + text); }

enum class Measure { Unknown, Nominal, Ordinal, Scale };

struct SpssValue {
	bool is_text = false;
	double number = 0;
	std::string text;
};

struct MissingValue {
	SpssValue low;
	std::optional<SpssValue> high; // present for a range
};

struct ValueLabel {
	SpssValue value;
	std::string label;
};

struct Variable {
	std::string name;
	FieldType type = FieldType::Float64;
	std::string label;
	std::vector<ValueLabel> value_labels;
	std::vector<MissingValue> missing_values;
	Measure measure = Measure::Unknown;
};

// One case's cell. Dates are days since 1970-01-01, timestamps microseconds
// since 1970-01-01 00:00:00, durations microseconds; absent values are null.
struct CaseValue {
	// OutOfRange: a date, time stamp or duration past what a 64-bit count of
	// days or microseconds holds (an infinity included). NotANumber: a date,
	// time stamp or duration stored as NaN.
	enum class Kind { Null, Number, Integer, Text, OutOfRange, NotANumber } kind = Kind::Null;
	double number = 0;
	std::int64_t integer = 0;
	std::string_view text;
};

class CaseSink {
public:
	virtual ~CaseSink() = default;
	// Called once, before the first case (also for a file without cases).
	virtual Status dictionary(const std::vector<Variable>& variables) = 0;
	virtual Status next_case(const std::vector<CaseValue>& values) = 0;
};

// Reads the file into `sink`. An unreadable path is an Io error, a file
// ReadStat cannot parse an Spss error with its message.
Status read_file(const std::filesystem::path& path, CaseSink& sink);

} // namespace murvanto::data::sav
