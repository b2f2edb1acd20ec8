#pragma once
// A codec is how one kind of value is read from any input and written as a
// JSON value. Scalars, lists, maps, optionals and enumerations are here;
// records and tagged unions (record.hpp) are built from them.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/input.hpp"
#include "common/json/reader.hpp"
#include "common/json/value_reader.hpp"

namespace murvanto::json {

template <class T>
struct Codec {
	std::function<Read<T>(Input&)> read;
	std::function<OrderedJson(const T&)> write;
};

const Codec<std::string>& text();
const Codec<bool>& flag();
const Codec<std::uint64_t>& u64();
const Codec<std::uint32_t>& u32();
// Written as null when not finite.
const Codec<double>& f64();
// Any value, kept as parsed.
const Codec<Json>& any();

// Null reads as nothing; nothing is written as null.
template <class T>
Codec<std::optional<T>> optional_of(Codec<T> inner) {
	return {[read = inner.read](Input& in) -> Read<std::optional<T>> {
		        auto is_null = in.read_null_if_present();
		        if (!is_null) return refuse(std::move(is_null).error());
		        if (*is_null) return std::optional<T>();
		        auto value = read(in);
		        if (!value) return refuse(std::move(value).error());
		        return std::optional<T>(std::move(*value));
	        },
	        [write = inner.write](const std::optional<T>& value) { return value ? write(*value) : OrderedJson(); }};
}

template <class T>
Codec<std::vector<T>> list_of(Codec<T> inner) {
	return {[read = inner.read](Input& in) -> Read<std::vector<T>> {
		        std::vector<T> out;
		        auto status = in.read_seq(
		            [&]() -> ReadStatus {
			            auto value = read(in);
			            if (!value) return refuse(std::move(value).error());
			            out.push_back(std::move(*value));
			            return {};
		            },
		            "a sequence");
		        if (!status) return refuse(std::move(status).error());
		        return out;
	        },
	        [write = inner.write](const std::vector<T>& values) {
		        OrderedJson out = OrderedJson::array();
		        for (const auto& value : values) out.push_back(write(value));
		        return out;
	        }};
}

// A repeated key (possible in text only): the later member wins.
template <class T>
Codec<std::map<std::string, T>> map_of(Codec<T> inner) {
	return {[read = inner.read](Input& in) -> Read<std::map<std::string, T>> {
		        std::map<std::string, T> out;
		        auto status = in.read_map(
		            [&](std::string key) -> ReadStatus {
			            auto value = read(in);
			            if (!value) return refuse(std::move(value).error());
			            out.insert_or_assign(std::move(key), std::move(*value));
			            return {};
		            },
		            "a map");
		        if (!status) return refuse(std::move(status).error());
		        return out;
	        },
	        [write = inner.write](const std::map<std::string, T>& values) {
		        OrderedJson out = OrderedJson::object();
		        for (const auto& [key, value] : values) out[key] = write(value);
		        return out;
	        }};
}

// An enumeration whose values index `names` (which must outlive the codec).
template <class E>
Codec<E> enumeration(std::span<const std::string_view> names) {
	return {[names](Input& in) -> Read<E> {
		        auto index = in.read_variant(names);
		        if (!index) return refuse(std::move(index).error());
		        return static_cast<E>(*index);
	        },
	        [names](const E& value) { return OrderedJson(std::string(names[static_cast<size_t>(value)])); }};
}

// One whole value through `codec`.
template <class T>
Read<T> decode(const Json& value, const Codec<T>& codec) {
	ValueReader reader(value);
	return codec.read(reader);
}

// One whole text through `codec`: positioned refusals, nothing but white
// space after the value.
template <class T>
Read<T> decode_text(std::string_view text, const Codec<T>& codec) {
	return read_text<T>(text, [&](TextReader& reader) { return codec.read(reader); });
}

template <class T>
std::string encode(const T& value, const Codec<T>& codec) {
	return to_compact_json(codec.write(value));
}

} // namespace murvanto::json
