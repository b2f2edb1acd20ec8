#include "common/json/value_reader.hpp"

#include <limits>

#include "common/json/reasons.hpp"

namespace murvanto::json {

ReadStatus ValueReader::visit(const Json& value, const std::function<ReadStatus()>& read) {
	const Json* outer = current_;
	current_ = &value;
	auto status = read();
	current_ = outer;
	return status;
}

Read<std::string> ValueReader::read_string() {
	if (!current_->is_string()) return refuse(invalid_type(found(*current_), "a string"));
	return current_->get<std::string>();
}

Read<uint64_t> ValueReader::read_u64() {
	const Json& value = *current_;
	if (value.is_number_unsigned()) return value.get<std::uint64_t>();
	if (value.is_number_integer()) {
		// Parsed values hold only negative integers signed; built ones may not.
		if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
		return refuse(invalid_value(found(value), "u64"));
	}
	return refuse(invalid_type(found(value), "u64"));
}

Read<uint32_t> ValueReader::read_u32() {
	const Json& value = *current_;
	if (value.is_number_integer()) {
		bool negative = !value.is_number_unsigned() && value.get<std::int64_t>() < 0;
		if (!negative && value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
			return static_cast<std::uint32_t>(value.get<std::uint64_t>());
		}
		return refuse(invalid_value(found(value), "u32"));
	}
	return refuse(invalid_type(found(value), "u32"));
}

Read<double> ValueReader::read_f64() {
	const Json& value = *current_;
	if (value.is_number_float()) return value.get<double>();
	if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
	if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
	return refuse(invalid_type(found(value), "f64"));
}

Read<bool> ValueReader::read_bool() {
	if (!current_->is_boolean()) return refuse(invalid_type(found(*current_), "a boolean"));
	return current_->get<bool>();
}

Read<Json> ValueReader::read_value() { return *current_; }

Read<bool> ValueReader::read_null_if_present() { return current_->is_null(); }

ReadStatus ValueReader::read_seq(const std::function<ReadStatus()>& element, std::string_view expected) {
	const Json& value = *current_;
	if (!value.is_array()) return refuse(invalid_type(found(value), expected));
	for (const auto& item : value) {
		if (auto ok = visit(item, element); !ok) return ok;
	}
	return {};
}

ReadStatus ValueReader::read_map(const std::function<ReadStatus(std::string key)>& entry, std::string_view expected) {
	const Json& value = *current_;
	if (!value.is_object()) return refuse(invalid_type(found(value), expected));
	for (auto it = value.begin(); it != value.end(); ++it) {
		if (auto ok = visit(it.value(), [&] { return entry(it.key()); }); !ok) return ok;
	}
	return {};
}

ReadStatus ValueReader::read_record(const RecordShape& shape, const std::function<ReadStatus(size_t index)>& field) {
	const Json& value = *current_;
	const auto& fields = shape.fields;
	if (value.is_object()) {
		std::vector<bool> seen(fields.size(), false);
		for (auto it = value.begin(); it != value.end(); ++it) {
			std::size_t index = fields.size();
			for (std::size_t i = 0; i < fields.size(); ++i) {
				if (fields[i].key == it.key()) {
					index = i;
					break;
				}
			}
			if (index == fields.size()) {
				if (!shape.refuse_unknown) continue;
				std::vector<std::string_view> names;
				for (const auto& known : fields) names.push_back(known.key);
				return refuse(unknown_field(it.key(), names));
			}
			seen[index] = true;
			if (auto ok = visit(it.value(), [&] { return field(index); }); !ok) return ok;
		}
		for (std::size_t i = 0; i < fields.size(); ++i) {
			if (!seen[i] && fields[i].presence == Presence::Required) return refuse(missing_field(fields[i].key));
		}
		return {};
	}
	if (value.is_array() && shape.allow_array) {
		// Trailing defaulted members may be left out; every other member
		// must be there, an optional one as null at least.
		std::size_t needed = fields.size();
		while (needed > 0 && defaulted(fields[needed - 1].presence)) --needed;
		if (value.size() > fields.size()) return refuse(invalid_length(value.size(), "fewer elements in array"));
		if (value.size() < needed) {
			return refuse(invalid_length(value.size(), shape.description + " with " + std::to_string(fields.size()) +
			                                               " elements"));
		}
		for (std::size_t i = 0; i < value.size(); ++i) {
			if (auto ok = visit(value[i], [&] { return field(i); }); !ok) return ok;
		}
		return {};
	}
	return refuse(invalid_type(found(value), shape.description));
}

Read<size_t> ValueReader::read_variant(std::span<const std::string_view> names) {
	const Json& value = *current_;
	const std::string* name = nullptr;
	if (value.is_string()) {
		name = &value.get_ref<const std::string&>();
	} else if (value.is_object()) {
		if (value.size() != 1) return refuse(invalid_value(found(value), "map with a single key"));
		auto member = value.begin();
		name = &member.key();
		bool known = false;
		for (auto candidate : names) known = known || candidate == *name;
		if (!known) return refuse(unknown_variant(*name, names));
		if (!member->is_null()) return refuse(invalid_type(found(*member), "unit variant"));
	} else {
		return refuse(invalid_type(found(value), "string or map"));
	}
	for (std::size_t i = 0; i < names.size(); ++i) {
		if (names[i] == *name) return i;
	}
	return refuse(unknown_variant(*name, names));
}

} // namespace murvanto::json
