/*
 * Decodes a Parquet footer into a generic tree of thrift values, looks fields up by number, edits
 * a few of them and encodes the tree again, so that fields this code does not know survive a
 * rewrite. Each entry point parses the footer for itself with Reader and shares no state with the
 * others. The two that rewrite pass the edited tree through written() to Writer, or return nullopt
 * when there is nothing to change. The schema is one flat, depth-first list, so the functions that
 * care about nesting rebuild it with a stack of child counts.
 */
#include "data/sources/parquet_footer.hpp"

#include <cstdint>
#include <cstring>
#include <set>

namespace murvanto::data::parquet_footer {
namespace {

// Thrift's compact protocol as a tree of values, read and written back
// unchanged but for the fields edited in between.
enum Type : std::uint8_t {
	// These are the type codes of the encoding itself, so a nibble read from the input is used and
	// written back without any mapping. A boolean field is stored as the choice between kTrue and
	// kFalse.
	kTrue = 1, kFalse = 2, kByte = 3, kI16 = 4, kI32 = 5, kI64 = 6, kDouble = 7, kBinary = 8,
	kList = 9, kSet = 10, kMap = 11, kStruct = 12,
};

struct Value;
struct Field;

// `type` decides which members count; the others keep their defaults. The element type is stored
// apart from the elements, so that an empty list is written back with the type it came with.
struct Value {
	std::uint8_t type = kStruct;
	std::int64_t integer = 0; // booleans, bytes and integers
	std::string bytes;        // binary, or the 8 bytes of a double
	std::vector<Field> fields;
	std::uint8_t element = 0, key = 0; // list, set and map element types
	std::vector<Value> elements;       // lists and sets; maps alternate key and value
};

struct Field {
	std::int16_t id = 0;
	Value value;
};

// Bounds the recursion between structure() and value(): a footer that nests deeper fails as
// damaged instead of using up the stack.
constexpr int kMaxDepth = 64;

// Reads from a view of the caller's bytes, which must outlive the reader; the tree it returns
// holds copies. at_ only moves forward and never passes the end of the input.
class Reader {
public:
	explicit Reader(std::string_view in) : in_(in) {}

	// Reads fields up to the stop byte 0. A field header holds the distance from the previous id
	// in its upper four bits and the type in its lower four: after field 2, 0x15 is field 3 of
	// type kI32. Input that ends before the stop byte fails in byte().
	Result<Value> structure(int depth) {
		if (depth > kMaxDepth) return fail(damaged());
		Value out;
		out.type = kStruct;
		std::int16_t last = 0;
		while (true) {
			MV_ASSIGN_OR_RETURN(std::uint8_t head, byte());
			if (head == 0) return out;
			const std::uint8_t type = head & 0x0F;
			const int delta = head >> 4;
			Field field;
			if (delta != 0) {
				field.id = static_cast<std::int16_t>(last + delta);
			} else {
				// A distance of 0 means that the id follows in full, as it must when ids go
				// backwards or jump by more than 15.
				MV_ASSIGN_OR_RETURN(std::int64_t id, zigzag());
				field.id = static_cast<std::int16_t>(id);
			}
			last = field.id;
			// The header has already given the boolean; calling value() here would swallow the
			// first byte of the next field.
			if (type == kTrue || type == kFalse) {
				field.value.type = type;
				field.value.integer = type == kTrue;
			} else {
				MV_ASSIGN_OR_RETURN(field.value, value(type, depth + 1));
			}
			out.fields.push_back(std::move(field));
		}
	}

	std::size_t position() const { return at_; }

private:
	static Error damaged() { return Error::msg("the Parquet footer is not valid thrift"); }

	Result<std::uint8_t> byte() {
		if (at_ >= in_.size()) return fail(damaged());
		return static_cast<std::uint8_t>(in_[at_++]);
	}
	// Seven bits per byte, lowest first, with the high bit set while more follow: 0xAC 0x02 gives
	// 44 + 2 * 128 = 300. Ten bytes are the limit; a tenth that still announces another fails.
	Result<std::uint64_t> varint() {
		std::uint64_t out = 0;
		for (int shift = 0; shift < 64; shift += 7) {
			MV_ASSIGN_OR_RETURN(std::uint8_t b, byte());
			out |= static_cast<std::uint64_t>(b & 0x7F) << shift;
			if ((b & 0x80) == 0) return out;
		}
		return fail(damaged());
	}
	// The lowest bit carries the sign, so small negative numbers stay short: raw 0, 1, 2, 3 become
	// 0, -1, 1, -2.
	Result<std::int64_t> zigzag() {
		MV_ASSIGN_OR_RETURN(std::uint64_t raw, varint());
		return static_cast<std::int64_t>(raw >> 1) ^ -static_cast<std::int64_t>(raw & 1);
	}
	Result<std::string> take(std::uint64_t n) {
		// Compared with the bytes left, not as at_ + n, which could wrap around for a huge length
		// in the input.
		if (n > in_.size() - at_) return fail(damaged());
		std::string out(in_.substr(at_, n));
		at_ += n;
		return out;
	}

	// Reads a value whose type is already known from a field header or from the list or map around
	// it. A type code outside the enumeration fails, since its length is unknown and nothing after
	// it could be found.
	Result<Value> value(std::uint8_t type, int depth) {
		if (depth > kMaxDepth) return fail(damaged());
		Value out;
		out.type = type;
		switch (type) {
		case kTrue:
		case kFalse:
		case kByte: {
			// Booleans inside lists take a byte of their own.
			MV_ASSIGN_OR_RETURN(std::uint8_t b, byte());
			out.integer = b;
			return out;
		}
		case kI16:
		case kI32:
		case kI64: {
			MV_ASSIGN_OR_RETURN(out.integer, zigzag());
			return out;
		}
		case kDouble: {
			MV_ASSIGN_OR_RETURN(out.bytes, take(8));
			return out;
		}
		case kBinary: {
			MV_ASSIGN_OR_RETURN(std::uint64_t n, varint());
			MV_ASSIGN_OR_RETURN(out.bytes, take(n));
			return out;
		}
		case kList:
		case kSet: {
			MV_ASSIGN_OR_RETURN(std::uint8_t head, byte());
			std::uint64_t size = head >> 4;
			out.element = head & 0x0F;
			// Sizes up to 14 sit in the upper four bits, so 0x3C opens a list of three structs; 15
			// there means that the real size follows as a varint.
			if (size == 15) {
				MV_ASSIGN_OR_RETURN(size, varint());
			}
			if (size > in_.size() - at_) return fail(damaged()); // every element takes a byte at least
			for (std::uint64_t i = 0; i < size; ++i) {
				MV_ASSIGN_OR_RETURN(Value element, value(out.element, depth + 1));
				out.elements.push_back(std::move(element));
			}
			return out;
		}
		case kMap: {
			MV_ASSIGN_OR_RETURN(std::uint64_t size, varint());
			// An empty map is the single byte 0, with no byte for its key and value types.
			if (size == 0) return out;
			MV_ASSIGN_OR_RETURN(std::uint8_t kinds, byte());
			out.key = kinds >> 4;
			out.element = kinds & 0x0F;
			if (size > in_.size() - at_) return fail(damaged());
			for (std::uint64_t i = 0; i < size; ++i) {
				MV_ASSIGN_OR_RETURN(Value k, value(out.key, depth + 1));
				MV_ASSIGN_OR_RETURN(Value v, value(out.element, depth + 1));
				out.elements.push_back(std::move(k));
				out.elements.push_back(std::move(v));
			}
			return out;
		}
		case kStruct: return structure(depth);
		default: return fail(damaged());
		}
	}

	std::string_view in_;
	std::size_t at_ = 0;
};

// The counterpart of Reader, form for form. take() moves the buffer out, so it is called once,
// after structure() has returned.
class Writer {
public:
	void structure(const Value& value) {
		std::int16_t last = 0;
		for (const auto& field : value.fields) {
			const std::uint8_t type = field.value.type == kTrue || field.value.type == kFalse
			                              ? static_cast<std::uint8_t>(field.value.integer ? kTrue : kFalse)
			                              : field.value.type;
			// Distances are worked out anew here, so a field inserted into the tree needs no
			// change to its neighbours. Distances 1 to 15 share a byte with the type; any other
			// takes the full id.
			const int delta = field.id - last;
			if (delta > 0 && delta <= 15) {
				out_ += static_cast<char>((delta << 4) | type);
			} else {
				out_ += static_cast<char>(type);
				zigzag(field.id);
			}
			last = field.id;
			if (type != kTrue && type != kFalse) this->value(field.value);
		}
		out_ += '\0';
	}
	std::string take() { return std::move(out_); }

private:
	void varint(std::uint64_t v) {
		while (v >= 0x80) {
			out_ += static_cast<char>((v & 0x7F) | 0x80);
			v >>= 7;
		}
		out_ += static_cast<char>(v);
	}
	// The right shift of a negative number gives all ones, which flips the doubled value: -1 is
	// written as 1, and 1 as 2.
	void zigzag(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }

	void value(const Value& v) {
		switch (v.type) {
		case kTrue:
		case kFalse:
		case kByte: out_ += static_cast<char>(v.integer); return;
		case kI16:
		case kI32:
		case kI64: zigzag(v.integer); return;
		case kDouble: out_ += v.bytes; return;
		case kBinary:
			varint(v.bytes.size());
			out_ += v.bytes;
			return;
		case kList:
		case kSet:
			// Fifteen in the upper bits is the mark for a separate size, so a list of exactly 15
			// already needs the long form.
			if (v.elements.size() < 15) {
				out_ += static_cast<char>((v.elements.size() << 4) | v.element);
			} else {
				out_ += static_cast<char>(0xF0 | v.element);
				varint(v.elements.size());
			}
			for (const auto& element : v.elements) value(element);
			return;
		case kMap:
			// Keys and values alternate in `elements`, so the number of entries is half its size.
			varint(v.elements.size() / 2);
			if (!v.elements.empty()) out_ += static_cast<char>((v.key << 4) | v.element);
			for (const auto& element : v.elements) value(element);
			return;
		case kStruct: structure(v); return;
		}
	}

	std::string out_;
};

// Returns the first field with that id, or null. The pointer leads into value.fields, so inserting
// a field into the same value makes it invalid.
Field* field_of(Value& value, std::int16_t id) {
	for (auto& field : value.fields) {
		if (field.id == id) return &field;
	}
	return nullptr;
}

// Field numbers of the format's thrift schema.
constexpr std::int16_t kMetaSchema = 2, kMetaRows = 3, kMetaRowGroups = 4;
constexpr std::int16_t kElementType = 1, kElementTypeLength = 2, kElementName = 4, kElementChildren = 5;
constexpr std::int16_t kElementConvertedType = 6, kElementScale = 7, kElementPrecision = 8, kElementLogicalType = 10;
constexpr std::int16_t kLogicalDecimal = 5, kDecimalScale = 1, kDecimalPrecision = 2;
constexpr std::int16_t kGroupColumns = 1, kGroupRows = 3, kChunkMeta = 3, kColumnType = 1, kColumnPath = 3;
// From here on these are values found in the fields, not field numbers: physical types first, then
// the converted type.
constexpr std::int64_t kInt96 = 3, kByteArray = 6, kFixedLenByteArray = 7;
constexpr std::int64_t kConvertedDecimal = 5;

// Puts `field` into `value` in field order, or in place of the field of its id.
void set_field(Value& value, Field field) {
	if (Field* stated = field_of(value, field.id)) {
		*stated = std::move(field);
		return;
	}
	// Keeps ids ascending: a scale (7) added to an element with fields 4, 6 and 8 goes in before
	// 8.
	auto after = value.fields.begin();
	while (after != value.fields.end() && after->id < field.id) ++after;
	value.fields.insert(after, std::move(field));
}

Field i32_field(std::int16_t id, std::int64_t integer) {
	Field field;
	field.id = id;
	field.value.type = kI32;
	field.value.integer = integer;
	return field;
}

// The scale or precision the element's logical type DECIMAL states.
std::optional<std::int64_t> logical_decimal(Value& element, std::int16_t id) {
	// The logical type is a union, so a column of another logical type has no field 5 and gives
	// nullopt. The types are checked on the way down because a footer can hold anything under
	// these numbers.
	Field* logical = field_of(element, kElementLogicalType);
	if (logical == nullptr || logical->value.type != kStruct) return std::nullopt;
	Field* decimal = field_of(logical->value, kLogicalDecimal);
	if (decimal == nullptr || decimal->value.type != kStruct) return std::nullopt;
	const Field* stated = field_of(decimal->value, id);
	if (stated == nullptr || stated->value.type != kI32) return std::nullopt;
	return stated->value.integer;
}

std::string written(const Value& meta) {
	Writer writer;
	writer.structure(meta);
	return writer.take();
}

} // namespace

// Changes the physical type of each named top-level INT96 column twice, in the schema and in its
// column chunks, so that the two agree. Nested INT96 columns keep their type and do not appear in
// `positions`.
Result<std::optional<Int96AsBytes>> int96_as_bytes(std::string_view footer) {
	Reader reader(footer);
	MV_ASSIGN_OR_RETURN(Value meta, reader.structure(0));
	Field* schema = field_of(meta, kMetaSchema);
	if (schema == nullptr || schema->value.type != kList) return std::optional<Int96AsBytes>();

	Int96AsBytes out;
	std::set<std::string> names; // of the columns changed, which their chunks name again
	// Elements come depth first after the root; the remaining children of
	// each open group tell the top level apart.
	std::vector<std::int64_t> open;
	// Counts groups as well as plain columns, so a column after a group keeps its true place among
	// the top-level ones.
	std::size_t top = 0;
	auto& elements = schema->value.elements;
	// For a root with children a, g (holding x and y) and b, `open` is [3] after the root, [2]
	// after a, [1,2] after g and [1,0] after y. At b the used-up 0 is popped, one entry is left,
	// and b is top-level at position 2.
	for (std::size_t at = 0; at < elements.size(); ++at) {
		Value& element = elements[at];
		if (element.type != kStruct) return std::optional<Int96AsBytes>();
		const Field* children = field_of(element, kElementChildren);
		const std::int64_t count = children != nullptr ? children->value.integer : 0;
		if (at == 0) {
			open.push_back(count);
			continue;
		}
		while (!open.empty() && open.back() <= 0) open.pop_back();
		// The root's count is used up; elements beyond it belong to no group and are passed over.
		if (open.empty()) break;
		const bool top_level = open.size() == 1;
		// The element is taken off its parent's count before its own count is pushed; in the other
		// order a group would be counted among its own children.
		--open.back();
		if (count > 0) open.push_back(count);
		if (!top_level) continue;
		const std::size_t position = top++;
		Field* type = field_of(element, kElementType);
		const Field* name = field_of(element, kElementName);
		if (type == nullptr || type->value.integer != kInt96 || name == nullptr) continue;
		// Taken before the fields change: the insertion below moves them.
		names.insert(name->value.bytes);
		out.positions.push_back(position);
		type->value.integer = kFixedLenByteArray;
		// An INT96 value is 12 bytes long, and a fixed-length type is not complete without its
		// length.
		set_field(element, i32_field(kElementTypeLength, 12));
	}
	if (out.positions.empty()) return std::optional<Int96AsBytes>();

	// The column chunks say their physical type again.
	if (Field* groups = field_of(meta, kMetaRowGroups)) {
		for (Value& group : groups->value.elements) {
			Field* chunks = group.type == kStruct ? field_of(group, kGroupColumns) : nullptr;
			if (chunks == nullptr) continue;
			for (Value& chunk : chunks->value.elements) {
				Field* column = chunk.type == kStruct ? field_of(chunk, kChunkMeta) : nullptr;
				if (column == nullptr) continue;
				Field* type = field_of(column->value, kColumnType);
				const Field* path = field_of(column->value, kColumnPath);
				// Chunks name their column by path, not by position. Only a path of one part can
				// be a top-level column, so a nested column that shares a changed name keeps
				// INT96, as its schema element does.
				if (type == nullptr || type->value.integer != kInt96 || path == nullptr ||
				    path->value.elements.size() != 1 || !names.contains(path->value.elements.front().bytes)) {
					continue;
				}
				type->value.integer = kFixedLenByteArray;
			}
		}
	}
	out.footer = written(meta);
	return std::optional<Int96AsBytes>(std::move(out));
}

// Needs no stack of open groups, since a column's depth makes no difference here.
Result<std::optional<std::string>> decimal_scales_written(std::string_view footer) {
	Reader reader(footer);
	MV_ASSIGN_OR_RETURN(Value meta, reader.structure(0));
	Field* schema = field_of(meta, kMetaSchema);
	if (schema == nullptr || schema->value.type != kList) return std::optional<std::string>();
	bool mended = false;
	// Nested columns too: the engine refuses the file for any of them.
	for (Value& element : schema->value.elements) {
		if (element.type != kStruct) continue;
		const Field* converted = field_of(element, kElementConvertedType);
		if (converted == nullptr || converted->value.integer != kConvertedDecimal) continue;
		// A stated scale stands, even a 0, and an element without a precision is left as it is.
		if (field_of(element, kElementPrecision) == nullptr || field_of(element, kElementScale) != nullptr) continue;
		// Writers that state the logical type say the scale there; the
		// format's 0 holds only where nothing states one.
		set_field(element, i32_field(kElementScale, logical_decimal(element, kDecimalScale).value_or(0)));
		mended = true;
	}
	if (!mended) return std::optional<std::string>();
	return std::optional<std::string>(written(meta));
}

// Walks the schema as int96_as_bytes does, but keeps the group names as well, and stops at the
// first match in schema order.
Result<std::optional<WideDecimal>> decimal_wider_than_engine(std::string_view footer) {
	Reader reader(footer);
	MV_ASSIGN_OR_RETURN(Value meta, reader.structure(0));
	Field* schema = field_of(meta, kMetaSchema);
	if (schema == nullptr || schema->value.type != kList) return std::optional<WideDecimal>();
	// Elements come depth first after the root, each group followed by its
	// children: the names of the open groups make a nested column's path.
	struct Open {
		std::string name;
		std::int64_t left;
	};
	std::vector<Open> open;
	auto& elements = schema->value.elements;
	for (std::size_t at = 0; at < elements.size(); ++at) {
		Value& element = elements[at];
		if (element.type != kStruct) return std::optional<WideDecimal>();
		const Field* children = field_of(element, kElementChildren);
		const std::int64_t count = children != nullptr ? children->value.integer : 0;
		const Field* name_field = field_of(element, kElementName);
		const std::string name = name_field != nullptr ? name_field->value.bytes : std::string();
		if (at == 0) {
			// The root is pushed without a name and the path loop starts at 1, so column b in
			// group a is reported as a.b.
			open.push_back({"", count});
			continue;
		}
		while (!open.empty() && open.back().left <= 0) open.pop_back();
		if (open.empty()) break;
		--open.back().left;
		std::string path;
		for (std::size_t depth = 1; depth < open.size(); ++depth) path += open[depth].name + ".";
		path += name;
		if (count > 0) {
			open.push_back({name, count});
			continue;
		}
		const Field* type = field_of(element, kElementType);
		// Columns stored as integers are passed over, and so is an element without a physical
		// type.
		if (type == nullptr || (type->value.integer != kByteArray && type->value.integer != kFixedLenByteArray)) continue;
		// A wide DECIMAL marked by its logical type alone reaches the page
		// as its stored bytes, which mislead no one.
		const Field* converted = field_of(element, kElementConvertedType);
		if (converted == nullptr || converted->value.integer != kConvertedDecimal) continue;
		// The element's own precision wins over that of its logical type; with neither, the column
		// is passed over. A precision of 38 passes and 39 is returned.
		const Field* precision_field = field_of(element, kElementPrecision);
		const std::optional<std::int64_t> precision = precision_field != nullptr
		                                                  ? std::optional<std::int64_t>(precision_field->value.integer)
		                                                  : logical_decimal(element, kDecimalPrecision);
		if (precision && *precision > kWidestEngineDecimal) {
			return std::optional<WideDecimal>(WideDecimal{std::move(path), *precision});
		}
	}
	return std::optional<WideDecimal>();
}

Result<bool> declares_negative_rows(std::string_view footer) {
	Reader reader(footer);
	MV_ASSIGN_OR_RETURN(Value meta, reader.structure(0));
	if (const Field* rows = field_of(meta, kMetaRows); rows != nullptr && rows->value.integer < 0) return true;
	// The groups are checked one by one because a total can hide them: groups of 5 and -2 rows add
	// up to a plausible 3. A count that is not stated is not negative.
	if (Field* groups = field_of(meta, kMetaRowGroups)) {
		for (Value& group : groups->value.elements) {
			const Field* rows = group.type == kStruct ? field_of(group, kGroupRows) : nullptr;
			if (rows != nullptr && rows->value.integer < 0) return true;
		}
	}
	return false;
}

} // namespace murvanto::data::parquet_footer
