// The structured half of the reader: lists, objects, records, enumerations
// and skipped values.
#include "common/json/reader.hpp"

#include <vector>

namespace murvanto::json {
namespace {

// Compares byte values, so the locale plays no part. A number has to start with one of these or
// with `-`.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

} // namespace

// Closes a list once its elements are dealt with, consuming the `]` that next_element_start leaves
// unread. A comma here means more elements than the caller took. It is stepped over first, so the
// refusal points at what follows: in `["ds",["a"],null,0,10,true,1]`, read as six members, that is
// the `1` in column 28.
ReadStatus TextReader::end_seq() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a list"));
	if (*c == ']') {
		++index_;
		return {};
	}
	if (*c == ',') {
		++index_;
		if (peek_ws() == ']') return refuse(error_at_peek("trailing comma"));
	}
	return refuse(error_at_peek("trailing characters"));
}

// Counterpart of end_seq for objects, consuming the `}` that next_key leaves unread. When a member
// was refused, read_map and read_record drop the error from here, but the step past `}` still
// counts for the position.
ReadStatus TextReader::end_map() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing an object"));
	if (*c == '}') {
		++index_;
		return {};
	}
	if (*c == ',') return refuse(error_at_peek("trailing comma"));
	return refuse(error_at_peek("trailing characters"));
}

// Positions on the next element of a list; nothing at its end.
Read<std::optional<unsigned char>> TextReader::next_element_start(bool& first) {
	// The `]` is seen but not consumed, so asking again at the end gives nothing again. The array
	// form in read_record relies on this for its trailing members.
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a list"));
	if (*c == ']') return std::optional<unsigned char>{};
	if (*c == ',' && !first) {
		++index_;
		c = peek_ws();
	} else if (first) {
		// No comma is due before the first element. A leading one, as in `[,1]`, is returned as
		// the element's first character and left to the element's reader; read_value refuses it
		// with "expected value".
		first = false;
	} else {
		return refuse(error_at_peek("expected `,` or `]`"));
	}
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c == ']') return refuse(error_at_peek("trailing comma"));
	return std::optional<unsigned char>{*c};
}

// Gives the next key with both quotes consumed, or nothing at `}`, which stays unread for end_map.
// One `first`, starting as true, serves a whole object, and the caller must read the colon and the
// value before asking again.
Read<std::optional<std::string>> TextReader::next_key(bool& first) {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing an object"));
	if (*c == '}') return std::optional<std::string>{};
	if (*c == ',' && !first) {
		++index_;
		c = peek_ws();
	} else if (first) {
		first = false;
	} else {
		return refuse(error_at_peek("expected `,` or `}`"));
	}
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c == '}') return refuse(error_at_peek("trailing comma"));
	// Catches a leading comma too: in `{,"a":1}` it is not stepped over while `first` holds, so it
	// arrives here as a bad key.
	if (*c != '"') return refuse(error_at_peek("key must be a string"));
	++index_;
	auto key = parse_str();
	if (!key) return refuse(std::move(key).error());
	return std::optional<std::string>{std::move(*key)};
}

ReadStatus TextReader::parse_colon() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing an object"));
	if (*c != ':') return refuse(error_at_peek("expected `:`"));
	++index_;
	return {};
}

// The outer loop reads a scalar or opens a bracket; the inner one closes brackets until another
// value is due. For `{"a":[1,2]}` the stack grows to `{[`, the comma after 1 leads back for the 2,
// then `]` and `}` empty it and the skip ends. Repeated keys go unnoticed here.
ReadStatus TextReader::skip_value() {
	// Skipped values are only checked for syntax, without a depth limit:
	// an explicit stack of the open brackets.
	std::vector<char> open;
	while (true) {
		auto c = peek_ws();
		if (!c) return refuse(error_at_peek("EOF while parsing a value"));
		switch (*c) {
		case 'n':
			// The first letter is consumed here, so parse_ident is given only the rest of the
			// word.
			++index_;
			if (auto ok = parse_ident("ull"); !ok) return ok;
			break;
		case 't':
			++index_;
			if (auto ok = parse_ident("rue"); !ok) return ok;
			break;
		case 'f':
			++index_;
			if (auto ok = parse_ident("alse"); !ok) return ok;
			break;
		case '"': {
			++index_;
			auto text = parse_str();
			if (!text) return refuse(std::move(text).error());
			break;
		}
		case '[':
		case '{': {
			++index_;
			auto next = peek_ws();
			// Empty brackets are a complete value: they are not pushed and go straight to the
			// closing loop below.
			if (*c == '[' && next == ']') {
				++index_;
				break;
			}
			if (*c == '{' && next == '}') {
				++index_;
				break;
			}
			if (*c == '[' && !next) return refuse(error_at_peek("EOF while parsing a list"));
			open.push_back(static_cast<char>(*c));
			// An object is entered as far as its first value, key and colon included, so the top
			// of the loop can expect a value whichever bracket is open.
			if (*c == '{') {
				if (!next) return refuse(error_at_peek("EOF while parsing an object"));
				if (*next != '"') return refuse(error_at_peek("key must be a string"));
				++index_;
				if (auto key = parse_str(); !key) return refuse(std::move(key).error());
				if (auto ok = parse_colon(); !ok) return ok;
			}
			continue;
		}
		default: {
			// A `]` after a comma ends up here as well, so a skipped `[1,]` is refused with
			// "expected value", where next_element_start would say "trailing comma".
			if (*c != '-' && !is_digit(*c)) return refuse(error_at_peek("expected value"));
			auto number = parse_any_number();
			if (!number) return refuse(std::move(number).error());
		}
		}
		// A value is complete: close brackets or move to the next member.
		while (!open.empty()) {
			auto next = peek_ws();
			char kind = open.back();
			if (!next) return refuse(error_at_peek(kind == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
			if (*next == (kind == '[' ? ']' : '}')) {
				++index_;
				open.pop_back();
				continue;
			}
			if (*next != ',') return refuse(error_at_peek(kind == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
			++index_;
			// After a comma a list wants a value and an object a key, with
			// the messages of those reads (a closing bracket is neither).
			auto after = peek_ws();
			if (kind == '{') {
				if (!after) return refuse(error_at_peek("EOF while parsing a value"));
				if (*after != '"') return refuse(error_at_peek("key must be a string"));
				++index_;
				if (auto key = parse_str(); !key) return refuse(std::move(key).error());
				if (auto ok = parse_colon(); !ok) return ok;
			}
			// Leaves only the inner loop. `open` is not empty at this point, so the outer loop
			// goes on to the value after the comma.
			break;
		}
		if (open.empty()) return {};
	}
}

// Builds the value by recursion, one call for each level. A refusal from enter is what stops the
// recursion on deep input.
Read<Json> TextReader::read_value() {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	switch (*c) {
	case 'n':
		++index_;
		if (auto ok = parse_ident("ull"); !ok) return refuse(std::move(ok).error());
		return Json(nullptr);
	case 't':
		++index_;
		if (auto ok = parse_ident("rue"); !ok) return refuse(std::move(ok).error());
		return Json(true);
	case 'f':
		++index_;
		if (auto ok = parse_ident("alse"); !ok) return refuse(std::move(ok).error());
		return Json(false);
	case '"': {
		++index_;
		auto text = parse_str();
		if (!text) return refuse(std::move(text).error());
		return Json(std::move(*text));
	}
	case '[': {
		// A refused enter returns at once: leave is paired only with an enter that succeeded.
		if (auto ok = enter(); !ok) return refuse(std::move(ok).error());
		++index_;
		Json array = Json::array();
		bool first = true;
		// Failures in the loop are kept here instead of being returned, so that leave runs on
		// every way out.
		ReadStatus status;
		while (true) {
			auto start = next_element_start(first);
			if (!start) {
				status = refuse(std::move(start).error());
				break;
			}
			if (!*start) break;
			auto element = read_value();
			if (!element) {
				status = refuse(std::move(element).error());
				break;
			}
			array.push_back(std::move(*element));
		}
		leave();
		if (!status) return refuse(std::move(status).error());
		if (auto ok = end_seq(); !ok) return refuse(std::move(ok).error());
		return array;
	}
	case '{': {
		if (auto ok = enter(); !ok) return refuse(std::move(ok).error());
		++index_;
		Json object = Json::object();
		bool first = true;
		ReadStatus status;
		while (true) {
			auto key = next_key(first);
			if (!key) {
				status = refuse(std::move(key).error());
				break;
			}
			if (!*key) break;
			if (auto ok = parse_colon(); !ok) {
				status = ok;
				break;
			}
			auto member = read_value();
			if (!member) {
				status = refuse(std::move(member).error());
				break;
			}
			// A later duplicate wins: `{"x":1,"x":2}` gives 2 for x. read_record, in contrast,
			// refuses a known key that comes twice.
			object[std::move(**key)] = std::move(*member);
		}
		leave();
		if (!status) return refuse(std::move(status).error());
		if (auto ok = end_map(); !ok) return refuse(std::move(ok).error());
		return object;
	}
	default: break;
	}
	if (*c != '-' && !is_digit(*c)) return refuse(error_at_peek("expected value"));
	auto number = parse_any_number();
	if (!number) return refuse(std::move(number).error());
	// The parsed kind is kept, so a large integer does not pass through a double and lose digits.
	switch (number->kind) {
	case Number::Kind::Unsigned: return Json(number->u);
	case Number::Kind::Signed: return Json(number->i);
	case Number::Kind::Float: break;
	}
	return Json(number->f);
}

// Calls `element` with the reader on the first character of each element. The callback must
// consume exactly that value, because a `,` or `]` is expected next.
ReadStatus TextReader::read_seq(const std::function<ReadStatus()>& element, std::string_view expected) {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c != '[') return refuse(invalid_type_at_peek(expected));
	if (auto ok = enter(); !ok) return ok;
	++index_;
	bool first = true;
	ReadStatus status;
	while (true) {
		auto start = next_element_start(first);
		if (!start) {
			status = refuse(std::move(start).error());
			break;
		}
		if (!*start) break;
		status = element();
		if (!status) break;
	}
	leave();
	// The end of the list is looked at even after a refusal, as the position shows.
	auto ended = end_seq();
	// The element's own refusal goes before whatever end_seq reported.
	if (!status) return refuse(place(std::move(status).error()));
	if (!ended) return ended;
	return {};
}

// Passes on the entries in text order with the colon already consumed; `entry` has to read the
// value. A repeated key is passed on again, so a caller that needs unique keys must check for
// itself.
ReadStatus TextReader::read_map(const std::function<ReadStatus(std::string key)>& entry, std::string_view expected) {
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c != '{') return refuse(invalid_type_at_peek(expected));
	if (auto ok = enter(); !ok) return ok;
	++index_;
	bool first = true;
	ReadStatus status;
	while (true) {
		auto key = next_key(first);
		if (!key) {
			status = refuse(std::move(key).error());
			break;
		}
		if (!*key) break;
		status = parse_colon();
		if (!status) break;
		status = entry(std::move(**key));
		if (!status) break;
	}
	leave();
	auto ended = end_map();
	if (!status) return refuse(place(std::move(status).error()));
	if (!ended) return ended;
	return {};
}

// Calls `field` with the index of each member found, in shape order for an array and in text order
// for an object. A member that is not found gets no call, so it keeps what the caller put there.
ReadStatus TextReader::read_record(const RecordShape& shape, const std::function<ReadStatus(size_t index)>& field) {
	const auto& fields = shape.fields;
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c == '[' && shape.allow_array) {
		if (auto ok = enter(); !ok) return ok;
		++index_;
		bool first = true;
		ReadStatus status;
		for (size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
			auto start = next_element_start(first);
			if (!start) {
				status = refuse(std::move(start).error());
				break;
			}
			if (!*start) {
				// The list ended early. Members with a default are passed over and the first one
				// without is refused with its own index: four values for the six members of a page
				// request stop at index 4, hence "invalid length 4".
				if (defaulted(fields[field_idx].presence)) continue;
				status = refuse(invalid_length(field_idx, shape.description + " with " + std::to_string(fields.size()) +
				                                              " elements"));
				break;
			}
			status = field(field_idx);
			if (!status) break;
		}
		leave();
		// A surplus element is still unread after the last member, and this call refuses it.
		auto ended = end_seq();
		if (!status) return refuse(place(std::move(status).error()));
		if (!ended) return ended;
		return {};
	}
	if (*c == '{') {
		if (auto ok = enter(); !ok) return ok;
		++index_;
		// By field index; serves both the duplicate check and the search for missing members.
		std::vector<bool> seen(fields.size(), false);
		bool first = true;
		ReadStatus status;
		while (true) {
			auto key = next_key(first);
			if (!key) {
				status = refuse(std::move(key).error());
				break;
			}
			if (!*key) {
				// Only the closing brace shows that a member is missing. The first required one in
				// field order is named; absence is accepted for the other presence rules.
				for (size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
					if (!seen[field_idx] && fields[field_idx].presence == Presence::Required) {
						status = refuse(missing_field(fields[field_idx].key));
						break;
					}
				}
				break;
			}
			// The value fields.size() stands for a key that matches no member.
			size_t match = fields.size();
			for (size_t field_idx = 0; field_idx < fields.size(); ++field_idx) {
				if (fields[field_idx].key == **key) {
					match = field_idx;
					break;
				}
			}
			// Checked before the colon is read, so the position stays at the end of the repeated
			// key: column 29 in `{"datasetId":"ds","datasetId":"ds"}`.
			if (match < fields.size() && seen[match]) {
				status = refuse(duplicate_field(fields[match].key));
				break;
			}
			if (match == fields.size() && shape.refuse_unknown) {
				std::vector<std::string_view> names;
				for (const auto& known : fields) names.push_back(known.key);
				status = refuse(unknown_field(**key, names));
				break;
			}
			status = parse_colon();
			if (!status) break;
			if (match == fields.size()) {
				status = skip_value();
			} else {
				seen[match] = true;
				status = field(match);
			}
			if (!status) break;
		}
		leave();
		// Has to run before the refusal is placed. In
		// `{"datasetId":"ds","columns":["a"],"offset":0}` it consumes the brace in column 45, and
		// that is where the missing `limit` is reported.
		auto ended = end_map();
		if (!status) return refuse(place(std::move(status).error()));
		if (!ended) return ended;
		return {};
	}
	// A list also gets here when the shape does not allow the array form.
	return refuse(invalid_type_at_peek(shape.description));
}

// Gives the position of the name in `names`. The name comes as a plain string or as the only key
// of an object whose value is null: for the names a and b, both `"b"` and `{"b":null}` give 1.
Read<size_t> TextReader::read_variant(std::span<const std::string_view> names) {
	auto pick = [&](const std::string& name) -> Read<size_t> {
		for (size_t k = 0; k < names.size(); ++k) {
			if (names[k] == name) return k;
		}
		return refuse(error_here(unknown_variant(name, names)));
	};
	auto c = peek_ws();
	if (!c) return refuse(error_at_peek("EOF while parsing a value"));
	if (*c == '"') {
		++index_;
		auto name = parse_str();
		if (!name) return refuse(std::move(name).error());
		return pick(*name);
	}
	if (*c != '{') return refuse(error_at_peek("expected value"));
	if (auto ok = enter(); !ok) return refuse(std::move(ok).error());
	++index_;
	// A lambda called on the spot, so that each of its returns still passes through leave below.
	auto chosen = [&]() -> Read<size_t> {
		auto inner = peek_ws();
		if (!inner) return refuse(error_at_peek("EOF while parsing a value"));
		if (*inner != '"') return refuse(invalid_type_at_peek("variant identifier"));
		++index_;
		auto name = parse_str();
		if (!name) return refuse(std::move(name).error());
		auto index = pick(*name);
		if (!index) return index;
		if (auto ok = parse_colon(); !ok) return refuse(std::move(ok).error());
		auto value = peek_ws();
		if (!value) return refuse(error_at_peek("EOF while parsing a value"));
		if (*value != 'n') return refuse(invalid_type_at_peek("unit"));
		++index_;
		if (auto ok = parse_ident("ull"); !ok) return refuse(std::move(ok).error());
		return index;
	}();
	leave();
	if (!chosen) return chosen;
	// Just one key is allowed, so a comma here is refused like any other character that is not
	// `}`.
	auto close = peek_ws();
	if (close == '}') {
		++index_;
		return chosen;
	}
	if (close) return refuse(error_here("expected value"));
	return refuse(error_here("EOF while parsing an object"));
}

ReadStatus TextReader::end() {
	if (peek_ws()) return refuse(error_at_peek("trailing characters"));
	return {};
}

} // namespace murvanto::json
