#pragma once
// What a record reader reads from: JSON text (TextReader, whose refusals say
// where reading stopped) or an already parsed value (ValueReader, whose
// refusals carry no position). Codecs and record descriptions read through
// this interface, so one description serves both.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/text.hpp"

namespace murvanto::json {

struct ReadError {
	std::string description;
	// Line 0: not placed (a parsed value, or not yet placed by the text reader).
	size_t line = 0;
	size_t column = 0;

	// "<description> at line L column C", or the description alone.
	std::string text() const;
};

template <class T>
using Read = std::expected<T, ReadError>;
using ReadStatus = std::expected<void, ReadError>;

inline std::unexpected<ReadError> refuse(ReadError error) { return std::unexpected<ReadError>(std::move(error)); }
inline std::unexpected<ReadError> refuse(std::string description) {
	return std::unexpected<ReadError>(ReadError{std::move(description)});
}

// How a record field may be missing, and when the writer leaves it out.
enum class Presence {
	Required,         // missing: refused; always written
	Nullable,         // missing from an object or null: nothing; written as null
	Omittable,        // missing from an object or null: nothing; not written when nothing
	Defaulted,        // missing (object or short array): the default; always written
	DefaultedOmitted, // missing: the default; not written while at the default
};

inline bool defaulted(Presence presence) {
	return presence == Presence::Defaulted || presence == Presence::DefaultedOmitted;
}

struct FieldKey {
	std::string_view key;
	Presence presence = Presence::Required;
};

struct RecordShape {
	// "struct PageRequest", "struct variant AnalysisSampling::Rows".
	std::string description;
	std::vector<FieldKey> fields;
	bool refuse_unknown = false;
	bool allow_array = true;
};

class Input {
public:
	virtual ~Input() = default;

	virtual Read<std::string> read_string() = 0;
	virtual Read<uint64_t> read_u64() = 0;
	virtual Read<uint32_t> read_u32() = 0;
	virtual Read<double> read_f64() = 0;
	virtual Read<bool> read_bool() = 0;
	// Any JSON value: integers that fit as 64-bit integers, other numbers as floats.
	virtual Read<Json> read_value() = 0;
	// True (and consumed) when the value is null; otherwise nothing is consumed.
	virtual Read<bool> read_null_if_present() = 0;
	// A list: `element` reads one element each time.
	virtual ReadStatus read_seq(const std::function<ReadStatus()>& element, std::string_view expected) = 0;
	// A map: `entry` reads the value of each key.
	virtual ReadStatus read_map(const std::function<ReadStatus(std::string key)>& entry, std::string_view expected) = 0;
	// A record from an object (members in the input's order) or from an array
	// (values in field order); `field` reads the value of field `index`.
	virtual ReadStatus read_record(const RecordShape& shape, const std::function<ReadStatus(size_t index)>& field) = 0;
	// An enumeration: its name as a string, or an object whose one key is the
	// name with null as its value; the index of the name in `names`.
	virtual Read<size_t> read_variant(std::span<const std::string_view> names) = 0;
	// A refusal placed where reading stands (unless already placed).
	virtual ReadError place(ReadError error) const = 0;
};

} // namespace murvanto::json
