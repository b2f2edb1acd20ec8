#include "app/wire/wire.hpp"

#include <limits>

namespace murvanto::app::wire {

namespace {

std::string backquoted(std::string_view text) {
	std::string out = "`";
	out += text;
	out += '`';
	return out;
}

} // namespace

std::string found_description(const Json& value) {
	switch (value.type()) {
	case Json::value_t::null:
		return "null";
	case Json::value_t::boolean:
		return "boolean " + backquoted(value.get<bool>() ? "true" : "false");
	case Json::value_t::number_integer:
		return "integer " + backquoted(std::to_string(value.get<std::int64_t>()));
	case Json::value_t::number_unsigned:
		return "integer " + backquoted(std::to_string(value.get<std::uint64_t>()));
	case Json::value_t::number_float:
		return "floating point " + backquoted(format_json_double(value.get<double>()));
	case Json::value_t::string: {
		std::string out = "string \"";
		out += value.get_ref<const std::string&>();
		out += '"';
		return out;
	}
	case Json::value_t::array:
		return "sequence";
	case Json::value_t::binary:
		return "byte array";
	case Json::value_t::object:
	case Json::value_t::discarded:
		break;
	}
	return "map";
}

std::string invalid_type(const Json& value, std::string_view expected) {
	return "invalid type: " + found_description(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
	return "invalid value: " + found_description(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
	return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field " + backquoted(name); }

std::string duplicate_field(std::string_view name) { return "duplicate field " + backquoted(name); }

std::string expected_names(std::span<const std::string_view> names) {
	if (names.empty()) return "nothing";
	if (names.size() == 1) return backquoted(names[0]);
	if (names.size() == 2) return backquoted(names[0]) + " or " + backquoted(names[1]);
	std::string out = "one of ";
	for (std::size_t i = 0; i < names.size(); ++i) {
		if (i) out += ", ";
		out += backquoted(names[i]);
	}
	return out;
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> fields) {
	std::string out = "unknown field " + backquoted(name);
	if (fields.empty()) return out + ", there are no fields";
	return out + ", expected " + expected_names(fields);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
	std::string out = "unknown variant " + backquoted(name);
	if (variants.empty()) return out + ", there are no variants";
	return out + ", expected " + expected_names(variants);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
	std::string out = "invalid args " + backquoted(key) + " for command " + backquoted(command) + ": ";
	out += reason;
	return out;
}

Decoded<const Json*> take_required(std::string_view command, std::string_view key, const Json& payload) {
	if (payload.is_binary()) {
		return refuse("command " + std::string(command) + " expected a value for key " + std::string(key) +
		              " but the IPC call used a bytes payload");
	}
	if (payload.is_object()) {
		auto it = payload.find(key);
		if (it != payload.end()) return &*it;
	}
	return refuse("command " + std::string(command) + " missing required key " + std::string(key));
}

Decoded<const Json*> take_optional(std::string_view command, std::string_view key, const Json& payload) {
	if (payload.is_binary()) {
		return refuse("command " + std::string(command) + " expected a value for key " + std::string(key) +
		              " but the IPC call used a bytes payload");
	}
	if (!payload.is_object()) return nullptr;
	auto it = payload.find(key);
	if (it == payload.end() || it->is_null()) return nullptr;
	return &*it;
}

Decoded<std::string> read_text(const Json& value) {
	if (!value.is_string()) return refuse(invalid_type(value, "a string"));
	return value.get<std::string>();
}

Decoded<bool> read_flag(const Json& value) {
	if (!value.is_boolean()) return refuse(invalid_type(value, "a boolean"));
	return value.get<bool>();
}

Decoded<std::uint64_t> read_u64(const Json& value) {
	if (value.is_number_unsigned()) return value.get<std::uint64_t>();
	if (value.is_number_integer()) {
		// Only negative integers are held signed.
		if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
		return refuse(invalid_value(value, "u64"));
	}
	return refuse(invalid_type(value, "u64"));
}

Decoded<std::uint32_t> read_u32(const Json& value) {
	if (value.is_number_integer()) {
		bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
		if (!negative && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
			return static_cast<std::uint32_t>(value.get<std::uint64_t>());
		}
		return refuse(invalid_value(value, "u32"));
	}
	return refuse(invalid_type(value, "u32"));
}

Decoded<double> read_f64(const Json& value) {
	if (value.is_number_float()) return value.get<double>();
	if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
	if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
	return refuse(invalid_type(value, "f64"));
}

Decoded<std::size_t> read_enum(const Json& value, std::span<const std::string_view> names) {
	const std::string* name = nullptr;
	if (value.is_string()) {
		name = &value.get_ref<const std::string&>();
	} else if (value.is_object()) {
		if (value.size() != 1) return refuse(invalid_value(value, "map with a single key"));
		auto member = value.begin();
		name = &member.key();
		bool known = false;
		for (auto candidate : names) known = known || candidate == *name;
		if (!known) return refuse(unknown_variant(*name, names));
		if (!member->is_null()) return refuse(invalid_type(*member, "unit variant"));
	} else {
		return refuse(invalid_type(value, "string or map"));
	}
	for (std::size_t i = 0; i < names.size(); ++i) {
		if (names[i] == *name) return i;
	}
	return refuse(unknown_variant(*name, names));
}

Decoded<void> read_record(const Json& value, const RecordShape& shape, const FieldVisitor& visit) {
	const auto& fields = shape.fields;
	if (value.is_object()) {
		std::vector<bool> seen(fields.size(), false);
		for (const auto& [name, member] : value.items()) {
			std::size_t index = fields.size();
			for (std::size_t i = 0; i < fields.size(); ++i) {
				if (fields[i].name == name) {
					index = i;
					break;
				}
			}
			if (index == fields.size()) {
				if (!shape.refuse_unknown) continue;
				std::vector<std::string_view> names;
				for (const auto& field : fields) names.push_back(field.name);
				return refuse(unknown_field(name, names));
			}
			if (seen[index]) return refuse(duplicate_field(fields[index].name));
			seen[index] = true;
			if (auto ok = visit(index, member); !ok) return ok;
		}
		for (std::size_t i = 0; i < fields.size(); ++i) {
			if (!seen[i] && fields[i].presence == Presence::Required) return refuse(missing_field(fields[i].name));
		}
		return {};
	}
	if (value.is_array() && shape.allow_array) {
		// Trailing defaulted members may be left out; every other member
		// must be there, an optional one as null at least.
		std::size_t needed = fields.size();
		while (needed > 0 && fields[needed - 1].presence == Presence::Defaulted) --needed;
		std::string described = shape.description + " with " + std::to_string(fields.size()) + " elements";
		if (value.size() > fields.size()) return refuse(invalid_length(value.size(), "fewer elements in array"));
		if (value.size() < needed) return refuse(invalid_length(value.size(), described));
		for (std::size_t i = 0; i < value.size(); ++i) {
			if (auto ok = visit(i, value[i]); !ok) return ok;
		}
		return {};
	}
	return refuse(invalid_type(value, shape.description));
}

Decoded<TaggedValue> read_tagged(const Json& value, const TaggedUnionShape& shape) {
	auto variant_of = [&](const Json& tag) -> Decoded<std::size_t> {
		if (!tag.is_string()) return refuse(invalid_type(tag, "variant identifier"));
		const auto& name = tag.get_ref<const std::string&>();
		for (std::size_t i = 0; i < shape.variants.size(); ++i) {
			if (shape.variants[i] == name) return i;
		}
		return refuse(unknown_variant(name, shape.variants));
	};
	if (value.is_object()) {
		auto tag = value.find(shape.tag);
		if (tag == value.end()) return refuse(missing_field(shape.tag));
		auto variant = variant_of(*tag);
		if (!variant) return refuse(std::move(variant).error());
		TaggedValue out{*variant, value};
		out.rest.erase(shape.tag);
		return out;
	}
	if (value.is_array()) {
		if (value.empty()) return refuse(invalid_length(0, "tag of an internally tagged enum " + shape.type_name));
		auto variant = variant_of(value[0]);
		if (!variant) return refuse(std::move(variant).error());
		TaggedValue out{*variant, Json::array()};
		for (std::size_t i = 1; i < value.size(); ++i) out.rest.push_back(value[i]);
		return out;
	}
	return refuse(invalid_type(value, "internally tagged enum " + shape.type_name));
}

std::string encode(const OrderedJson& value) { return to_compact_json(value); }

} // namespace murvanto::app::wire
