#include "data/reads/page.hpp"

#include <algorithm>
#include <limits>

namespace murvanto::data {
namespace {

constexpr std::size_t kPageRequestFields = 6;
constexpr const char* kPageRequestNames[kPageRequestFields] = {"datasetId", "columns", "filters",
                                                                "sorting",   "offset",  "limit"};

// What a value is, in the words of the record readers' messages.
std::string describe(const Json& v) {
	switch (v.type()) {
	case Json::value_t::null: return "null";
	case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
	case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
	case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
	case Json::value_t::number_float: return "floating point `" + format_json_double(v.get<double>()) + "`";
	case Json::value_t::string: {
		std::string out = "string ";
		append_json_string(out, v.get_ref<const std::string&>());
		return out;
	}
	case Json::value_t::array: return "sequence";
	case Json::value_t::object: return "map";
	default: return "value";
	}
}

Error invalid_type(const Json& v, std::string_view expected) {
	return Error::json("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// An unsigned count no larger than `max`; `name` is the reader's type name.
Result<std::uint64_t> read_count(const Json& v, std::uint64_t max, std::string_view name) {
	if (v.is_number_unsigned()) {
		const auto n = v.get<std::uint64_t>();
		if (n > max) return fail(Error::json("invalid value: " + describe(v) + ", expected " + std::string(name)));
		return n;
	}
	if (v.is_number_integer()) {
		return fail(Error::json("invalid value: " + describe(v) + ", expected " + std::string(name)));
	}
	return fail(invalid_type(v, name));
}

Result<std::vector<std::string>> read_text_list(const Json& v) {
	if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
	std::vector<std::string> out;
	out.reserve(v.size());
	for (const auto& element : v) {
		if (!element.is_string()) return fail(invalid_type(element, "a string"));
		out.push_back(element.get<std::string>());
	}
	return out;
}

} // namespace

OrderedJson to_value(const PageRequest& request) {
	OrderedJson out = OrderedJson::object();
	out["datasetId"] = request.dataset_id;
	out["columns"] = request.columns;
	out["filters"] = to_value(request.filters);
	out["sorting"] = to_value(request.sorting);
	out["offset"] = request.offset;
	out["limit"] = request.limit;
	return out;
}

OrderedJson to_value(const Page& page) {
	OrderedJson out = OrderedJson::object();
	out["rows"] = to_value(page.rows);
	out["filteredCount"] = page.filtered_count;
	out["datasetRevision"] = page.dataset_revision;
	return out;
}

template <>
Result<PageRequest> from_value<PageRequest>(const Json& value) {
	if (!value.is_object() && !value.is_array()) return fail(invalid_type(value, "struct PageRequest"));
	const Json* fields[kPageRequestFields] = {};
	for (std::size_t i = 0; i < kPageRequestFields; ++i) {
		if (value.is_array()) {
			if (i < value.size()) fields[i] = &value[i];
		} else if (auto it = value.find(kPageRequestNames[i]); it != value.end()) {
			fields[i] = &*it;
		}
		if (fields[i]) continue;
		if (value.is_array()) {
			return fail(Error::json("invalid length " + std::to_string(value.size()) +
			                        ", expected struct PageRequest with 6 elements"));
		}
		return fail(Error::json("missing field `" + std::string(kPageRequestNames[i]) + "`"));
	}
	PageRequest out;
	if (!fields[0]->is_string()) return fail(invalid_type(*fields[0], "a string"));
	out.dataset_id = fields[0]->get<std::string>();
	MV_ASSIGN_OR_RETURN(out.columns, read_text_list(*fields[1]));
	MV_ASSIGN_OR_RETURN(out.filters, list_from_value<Filter>(*fields[2]));
	MV_ASSIGN_OR_RETURN(out.sorting, list_from_value<SortRule>(*fields[3]));
	MV_ASSIGN_OR_RETURN(out.offset, read_count(*fields[4], std::numeric_limits<std::uint64_t>::max(), "u64"));
	MV_ASSIGN_OR_RETURN(std::uint64_t limit, read_count(*fields[5], std::numeric_limits<std::uint32_t>::max(), "u32"));
	out.limit = static_cast<std::uint32_t>(limit);
	return out;
}

} // namespace murvanto::data
