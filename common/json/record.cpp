/*
 * Splits a parsed value into the index of its variant and the remaining content. The tag is a
 * named member of an object or the first element of an array.
 */
#include "common/json/record.hpp"

namespace murvanto::json {

Read<TaggedValue> read_tagged(const Json& value, const TaggedShape& shape) {
	auto variant_of = [&](const Json& tag) -> Read<size_t> {
		if (!tag.is_string()) return refuse(invalid_type(found(tag), "variant identifier"));
		const auto& name = tag.get_ref<const std::string&>();
		// The index returned is the position in shape.variants, so the order of that list matters
		// to callers.
		for (size_t i = 0; i < shape.variants.size(); ++i) {
			if (shape.variants[i] == name) return i;
		}
		return refuse(unknown_variant(name, shape.variants));
	};
	if (value.is_object()) {
		auto tag = value.find(shape.tag);
		if (tag == value.end()) return refuse(missing_field(shape.tag));
		auto variant = variant_of(*tag);
		if (!variant) return refuse(std::move(variant).error());
		// The input is const, so the tag is erased from a copy.
		TaggedValue out{*variant, value};
		out.rest.erase(shape.tag);
		return out;
	}
	if (value.is_array()) {
		if (value.empty()) return refuse(invalid_length(0, "tag of an internally tagged enum " + shape.type_name));
		auto variant = variant_of(value[0]);
		if (!variant) return refuse(std::move(variant).error());
		// Starting from an empty array keeps rest an array even when only the tag was given: ["a"]
		// leaves [], and ["a", 1, 2] leaves [1, 2].
		TaggedValue out{*variant, Json::array()};
		for (size_t i = 1; i < value.size(); ++i) out.rest.push_back(value[i]);
		return out;
	}
	return refuse(invalid_type(found(value), "internally tagged enum " + shape.type_name));
}

} // namespace murvanto::json
