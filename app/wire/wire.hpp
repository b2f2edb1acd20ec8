#pragma once
// The shared rules of the command channel: how a named argument is taken out
// of a call's JSON object and decoded, the English reasons a bad value gives,
// and the one message a command answers with when an argument is refused:
//   invalid args `request` for command `query_page`: missing field `limit`
// Readers of the request records build on the record, enumeration and
// tagged-union readers here, so every record words its failures alike.
//
// The payload arrives as a parsed value whose objects keep their members in
// key byte order, so "the first failing member" is the first in that order,
// and a key sent twice has already been merged by the parser.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"

namespace murvanto::app::wire {

// A decoding failure reason (English, shown to the user unchanged).
template <class T>
using Decoded = std::expected<T, std::string>;

inline std::unexpected<std::string> refuse(std::string reason) {
	return std::unexpected<std::string>(std::move(reason));
}

// ---- reasons ------------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string found_description(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names);

// "invalid args `key` for command `command`: reason".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// ---- taking an argument ----------------------------------------------------------

// The value under `key`, or the byte-body / missing-key reason. A raw-bytes
// payload is carried as a JSON binary value.
Decoded<const Json*> take_required(std::string_view command, std::string_view key, const Json& payload);
// Nothing for a payload that is not an object, an absent key or null.
Decoded<const Json*> take_optional(std::string_view command, std::string_view key, const Json& payload);

// ---- scalar values ------------------------------------------------------------

Decoded<std::string> read_text(const Json& value);
Decoded<bool> read_flag(const Json& value);
Decoded<std::uint64_t> read_u64(const Json& value);
Decoded<std::uint32_t> read_u32(const Json& value);
Decoded<double> read_f64(const Json& value);

template <class T>
using Reader = std::function<Decoded<T>(const Json&)>;

// Null gives nothing; anything else goes to `inner`.
template <class T, class F>
Decoded<std::optional<T>> read_optional(const Json& value, F&& inner) {
	if (value.is_null()) return std::optional<T>();
	auto decoded = inner(value);
	if (!decoded) return refuse(std::move(decoded).error());
	return std::optional<T>(std::move(*decoded));
}

// An array read element by element; the first failing element refuses it.
template <class T, class F>
Decoded<std::vector<T>> read_list(const Json& value, F&& element) {
	if (!value.is_array()) return refuse(invalid_type(value, "a sequence"));
	std::vector<T> out;
	out.reserve(value.size());
	for (const auto& item : value) {
		auto decoded = element(item);
		if (!decoded) return refuse(std::move(decoded).error());
		out.push_back(std::move(*decoded));
	}
	return out;
}

// An object whose members are the map's entries.
template <class T, class F>
Decoded<std::map<std::string, T>> read_map(const Json& value, F&& element) {
	if (!value.is_object()) return refuse(invalid_type(value, "a map"));
	std::map<std::string, T> out;
	for (const auto& [name, item] : value.items()) {
		auto decoded = element(item);
		if (!decoded) return refuse(std::move(decoded).error());
		out.emplace(name, std::move(*decoded));
	}
	return out;
}

// The index of the enumeration value named by a string, or by a one-member
// object whose member value is null.
Decoded<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names);

// ---- records ----------------------------------------------------------------------

enum class Presence { Required, Optional, Defaulted };

struct FieldSpec {
	std::string_view name;
	Presence presence = Presence::Required;
};

struct RecordShape {
	// "struct PageRequest" or "struct variant Filter::Text".
	std::string description;
	std::vector<FieldSpec> fields;
	bool refuse_unknown = false;
	bool allow_array = true;
};

// Decodes field `index` from its value into the record being built.
using FieldVisitor = std::function<Decoded<void>(std::size_t index, const Json& value)>;

// Reads a record from an object (by member name) or, when the shape allows it,
// from an array (members in declaration order). The visitor sees each given
// member once; absent optional and defaulted members are left as the caller
// initialised them; the first absent required member is refused.
Decoded<void> read_record(const Json& value, const RecordShape& shape, const FieldVisitor& visit);

// A record reader built field by field, in declaration order:
//   static const auto reader = RecordReader<PageRequest>("struct PageRequest")
//       .required("datasetId", &PageRequest::dataset_id, read_text)
//       .optional("note", &PageRequest::note, read_text)
//       .defaulted("desc", &PageRequest::desc, read_flag);
// Names must outlive the reader (string literals).
template <class R>
class RecordReader {
public:
	explicit RecordReader(std::string description, bool refuse_unknown = false, bool allow_array = true) {
		shape_.description = std::move(description);
		shape_.refuse_unknown = refuse_unknown;
		shape_.allow_array = allow_array;
	}

	template <class M, class F>
	RecordReader&& required(std::string_view name, M R::*member, F read) && {
		add(name, Presence::Required, [member, read](R& record, const Json& value) -> Decoded<void> {
			auto decoded = read(value);
			if (!decoded) return refuse(std::move(decoded).error());
			record.*member = std::move(*decoded);
			return {};
		});
		return std::move(*this);
	}

	// Null or absent: no value.
	template <class M, class F>
	RecordReader&& optional(std::string_view name, std::optional<M> R::*member, F read) && {
		add(name, Presence::Optional, [member, read](R& record, const Json& value) -> Decoded<void> {
			auto decoded = read_optional<M>(value, read);
			if (!decoded) return refuse(std::move(decoded).error());
			record.*member = std::move(*decoded);
			return {};
		});
		return std::move(*this);
	}

	// Absent: the member keeps the value it was initialised with.
	template <class M, class F>
	RecordReader&& defaulted(std::string_view name, M R::*member, F read) && {
		add(name, Presence::Defaulted, [member, read](R& record, const Json& value) -> Decoded<void> {
			auto decoded = read(value);
			if (!decoded) return refuse(std::move(decoded).error());
			record.*member = std::move(*decoded);
			return {};
		});
		return std::move(*this);
	}

	Decoded<R> read(const Json& value, R initial = R{}) const {
		auto ok = read_record(value, shape_,
		                      [&](std::size_t index, const Json& member) { return setters_[index](initial, member); });
		if (!ok) return refuse(std::move(ok).error());
		return initial;
	}

	const RecordShape& shape() const { return shape_; }

private:
	void add(std::string_view name, Presence presence, std::function<Decoded<void>(R&, const Json&)> setter) {
		shape_.fields.push_back({name, presence});
		setters_.push_back(std::move(setter));
	}

	RecordShape shape_;
	std::vector<std::function<Decoded<void>(R&, const Json&)>> setters_;
};

struct TaggedUnionShape {
	std::string type_name; // "Filter"
	std::string tag;       // "kind"
	std::vector<std::string_view> variants;
};

// The chosen variant and the rest of the value (an object without the tag, or
// an array of the elements after it), to be read by the variant's record
// shape, which ignores names it lacks.
struct TaggedValue {
	std::size_t variant = 0;
	Json rest;
};
Decoded<TaggedValue> read_tagged(const Json& value, const TaggedUnionShape& shape);

// ---- writing results ------------------------------------------------------------------

// Compact JSON text by the channel's rules (records in field order, maps in
// key byte order, reals shortest round-trip, non-finite reals null).
std::string encode(const OrderedJson& value);

} // namespace murvanto::app::wire
