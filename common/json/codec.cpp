#include "common/json/codec.hpp"

namespace murvanto::json {

const Codec<std::string>& text() {
	static const Codec<std::string> codec{[](Input& in) { return in.read_string(); },
	                                      [](const std::string& value) { return OrderedJson(value); }};
	return codec;
}

const Codec<bool>& flag() {
	static const Codec<bool> codec{[](Input& in) { return in.read_bool(); },
	                               [](const bool& value) { return OrderedJson(value); }};
	return codec;
}

const Codec<std::uint64_t>& u64() {
	static const Codec<std::uint64_t> codec{[](Input& in) { return in.read_u64(); },
	                                        [](const std::uint64_t& value) { return OrderedJson(value); }};
	return codec;
}

const Codec<std::uint32_t>& u32() {
	static const Codec<std::uint32_t> codec{[](Input& in) { return in.read_u32(); },
	                                        [](const std::uint32_t& value) { return OrderedJson(value); }};
	return codec;
}

const Codec<double>& f64() {
	static const Codec<double> codec{[](Input& in) { return in.read_f64(); },
	                                 [](const double& value) { return std::isfinite(value) ? OrderedJson(value) : OrderedJson(); }};
	return codec;
}

const Codec<Json>& any() {
	static const Codec<Json> codec{[](Input& in) { return in.read_value(); },
	                               [](const Json& value) { return OrderedJson(value); }};
	return codec;
}

} // namespace murvanto::json
