#pragma once
// The command channel's own rules: how a named argument is taken out of a
// call's JSON object, and the one message a command answers with when an
// argument is refused:
//   invalid args `request` for command `query_page`: missing field `limit`
// The value itself is read by a codec of the shared record layer
// (common/json/record.hpp) on a parsed value, whose objects keep their
// members in key byte order, so "the first failing member" is the first in
// that order, and a key sent twice has already been merged by the parser.
#include <expected>
#include <string>
#include <string_view>

#include "common/json/codec.hpp"
#include "common/json/text.hpp"

namespace murvanto::app::wire {

// A decoding failure reason (English, shown to the user unchanged).
template <class T>
using Decoded = std::expected<T, std::string>;

inline std::unexpected<std::string> refuse(std::string reason) {
	return std::unexpected<std::string>(std::move(reason));
}

// "invalid args `key` for command `command`: reason".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under `key`, or the byte-body / missing-key reason. A raw-bytes
// payload is carried as a JSON binary value.
Decoded<const Json*> take_required(std::string_view command, std::string_view key, const Json& payload);
// Nothing for a payload that is not an object, an absent key or null.
Decoded<const Json*> take_optional(std::string_view command, std::string_view key, const Json& payload);

// An argument's value through `codec`, the refusal as the channel's reason.
template <class T>
Decoded<T> read(const Json& value, const json::Codec<T>& codec) {
	auto decoded = json::decode(value, codec);
	if (!decoded) return refuse(decoded.error().text());
	return std::move(*decoded);
}

// Compact JSON text by the channel's rules (records in field order, maps in
// key byte order, reals shortest round-trip, non-finite reals null).
std::string encode(const OrderedJson& value);

} // namespace murvanto::app::wire
