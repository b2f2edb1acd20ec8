#pragma once
// The one description of a record's JSON form: its fields in order, each
// with its key, presence rule and codec. The reader and the writer both work
// from it, so keys and field order are stated once:
//   static const auto record = Record<SortRule>("struct SortRule")
//       .required("id", &SortRule::id, text())
//       .required("desc", &SortRule::desc, flag());
// Keys must outlive the description (string literals); descriptions are
// kept in statics, and codecs made from them refer to them.
#include <tuple>
#include <utility>
#include <variant>

#include "common/json/codec.hpp"
#include "common/json/reasons.hpp"

namespace murvanto::json {

struct RecordRules {
	bool refuse_unknown = false; // an unknown key is refused, not skipped
	bool allow_array = true;     // the values in field order stand for the record
};

template <class R>
class Record {
public:
	explicit Record(std::string description, RecordRules rules = {}) {
		shape_.description = std::move(description);
		shape_.refuse_unknown = rules.refuse_unknown;
		shape_.allow_array = rules.allow_array;
	}

	template <class M>
	Record&& required(std::string_view key, M R::*member, Codec<M> codec) && {
		return std::move(*this).add(key, Presence::Required, member, std::move(codec));
	}
	// Absent (object or short array): the member keeps its initial value.
	template <class M>
	Record&& defaulted(std::string_view key, M R::*member, Codec<M> codec) && {
		return std::move(*this).add(key, Presence::Defaulted, member, std::move(codec));
	}
	// As defaulted, and not written while equal to a fresh member's value.
	template <class M>
	Record&& defaulted_omitted(std::string_view key, M R::*member, Codec<M> codec) && {
		return std::move(*this).add(key, Presence::DefaultedOmitted, member, std::move(codec));
	}
	// Null or absent from an object: nothing; nothing is written as null.
	template <class M>
	Record&& nullable(std::string_view key, std::optional<M> R::*member, Codec<M> codec) && {
		return std::move(*this).add(key, Presence::Nullable, member, optional_of(std::move(codec)));
	}
	// Null or absent from an object: nothing; nothing is not written.
	template <class M>
	Record&& omittable(std::string_view key, std::optional<M> R::*member, Codec<M> codec) && {
		return std::move(*this).add(key, Presence::Omittable, member, optional_of(std::move(codec)));
	}

	Read<R> read(Input& in, R initial = R{}) const {
		auto status = in.read_record(shape_, [&](size_t index) { return fields_[index].read(in, initial); });
		if (!status) return refuse(std::move(status).error());
		return initial;
	}

	// An object with the members in field order.
	OrderedJson write(const R& record) const {
		OrderedJson out = OrderedJson::object();
		for (size_t i = 0; i < fields_.size(); ++i) fields_[i].write(out, shape_.fields[i].key, record);
		return out;
	}

	Codec<R> codec() const {
		return {[this](Input& in) { return read(in); }, [this](const R& record) { return write(record); }};
	}

	const RecordShape& shape() const { return shape_; }

private:
	struct Member {
		std::function<ReadStatus(Input&, R&)> read;
		std::function<void(OrderedJson&, std::string_view, const R&)> write;
	};

	template <class M>
	Record&& add(std::string_view key, Presence presence, M R::*member, Codec<M> codec) && {
		shape_.fields.push_back({key, presence});
		Member entry;
		entry.read = [member, read = codec.read](Input& in, R& record) -> ReadStatus {
			auto value = read(in);
			if (!value) return refuse(std::move(value).error());
			record.*member = std::move(*value);
			return {};
		};
		entry.write = [member, presence, write = codec.write](OrderedJson& out, std::string_view key, const R& record) {
			const M& value = record.*member;
			if (presence == Presence::DefaultedOmitted && value == M{}) return;
			if constexpr (requires(const M& m) { m.has_value(); }) {
				if (presence == Presence::Omittable && !value.has_value()) return;
			}
			out[std::string(key)] = write(value);
		};
		fields_.push_back(std::move(entry));
		return std::move(*this);
	}

	RecordShape shape_;
	std::vector<Member> fields_;
};

// A union whose variant is named by the member `tag` of its object form
// (anywhere in the object) or by the first element of its array form; the
// variant's own record reads the rest.
struct TaggedShape {
	std::string type_name; // "Filter"
	std::string tag;       // "kind"
	std::vector<std::string_view> variants;
};

// The chosen variant and the rest of the value: the object without the tag,
// or the array of the elements after it.
struct TaggedValue {
	size_t variant = 0;
	Json rest;
};
Read<TaggedValue> read_tagged(const Json& value, const TaggedShape& shape);

// A std::variant read and written by the records of its alternatives, in the
// order of the shape's names; written with the tag first.
template <class... Alts>
Codec<std::variant<Alts...>> tagged(TaggedShape shape, const Record<Alts>&... records) {
	using V = std::variant<Alts...>;
	using Reader = std::function<Read<V>(Input&)>;
	std::vector<Reader> readers = {[&records](Input& in) -> Read<V> {
		auto value = records.read(in);
		if (!value) return refuse(std::move(value).error());
		return V(std::move(*value));
	}...};
	std::tuple<const Record<Alts>*...> table{&records...};
	auto read = [shape, readers](Input& in) -> Read<V> {
		auto whole = in.read_value();
		if (!whole) return refuse(std::move(whole).error());
		auto chosen = read_tagged(*whole, shape);
		if (!chosen) return refuse(in.place(std::move(chosen).error()));
		ValueReader rest(chosen->rest);
		auto value = readers[chosen->variant](rest);
		if (!value) return refuse(in.place(std::move(value).error()));
		return value;
	};
	auto write = [shape, table](const V& value) {
		OrderedJson out = OrderedJson::object();
		out[shape.tag] = std::string(shape.variants[value.index()]);
		std::visit(
		    [&](const auto& alternative) {
			    using A = std::decay_t<decltype(alternative)>;
			    OrderedJson members = std::get<const Record<A>*>(table)->write(alternative);
			    for (auto it = members.begin(); it != members.end(); ++it) out[it.key()] = std::move(it.value());
		    },
		    value);
		return out;
	};
	return {std::move(read), std::move(write)};
}

} // namespace murvanto::json
