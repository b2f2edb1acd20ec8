#include "data/testing/parquet_writer.hpp"

#include <cstring>

namespace murvanto::data::testing::parquet {
namespace {

// Thrift's compact protocol, the few forms a Parquet footer needs.
class Compact {
public:
	enum Type : std::uint8_t { True = 1, False = 2, I32 = 5, I64 = 6, Binary = 8, List = 9, Struct = 12 };

	// A boolean field carries its value in its header's type.
	void boolean(int id, bool value) { field(id, value ? True : False); }

	void i32(int id, std::int64_t value) {
		field(id, I32);
		zigzag(value);
	}
	void i64(int id, std::int64_t value) {
		field(id, I64);
		zigzag(value);
	}
	void binary(int id, std::string_view bytes) {
		field(id, Binary);
		raw_binary(bytes);
	}
	void begin_struct(int id) {
		field(id, Struct);
		last_.push_back(0);
	}
	// A struct that is an element of a list has no field header.
	void begin_element() { last_.push_back(0); }
	void end_struct() {
		out_ += '\0';
		last_.pop_back();
	}
	void list(int id, Type element, std::size_t size) {
		field(id, List);
		if (size < 15) {
			out_ += static_cast<char>((size << 4) | element);
		} else {
			out_ += static_cast<char>(0xF0 | element);
			varint(size);
		}
	}
	void i32_element(std::int64_t value) { zigzag(value); }
	void binary_element(std::string_view bytes) { raw_binary(bytes); }
	std::string take() {
		out_ += '\0'; // the stop of the outermost struct
		return std::move(out_);
	}

private:
	void field(int id, Type type) {
		const int delta = id - last_.back();
		if (delta > 0 && delta <= 15) {
			out_ += static_cast<char>((delta << 4) | type);
		} else {
			out_ += static_cast<char>(type);
			zigzag(id);
		}
		last_.back() = id;
	}
	void varint(std::uint64_t value) {
		while (value >= 0x80) {
			out_ += static_cast<char>((value & 0x7F) | 0x80);
			value >>= 7;
		}
		out_ += static_cast<char>(value);
	}
	void zigzag(std::int64_t value) {
		varint((static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
	}
	void raw_binary(std::string_view bytes) {
		varint(bytes.size());
		out_.append(bytes);
	}
	std::string out_;
	std::vector<int> last_{0};
};

std::string little_endian(std::uint64_t value, int bytes) {
	std::string out;
	for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
	return out;
}

std::string big_endian32(std::uint32_t value) {
	std::string out;
	for (int i = 3; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
	return out;
}

std::string lz4_block(std::string_view raw) {
	std::string out;
	const std::size_t n = raw.size();
	out += static_cast<char>((n < 15 ? n : 15) << 4);
	if (n >= 15) {
		std::size_t rest = n - 15;
		while (rest >= 255) {
			out += static_cast<char>(0xFF);
			rest -= 255;
		}
		out += static_cast<char>(rest);
	}
	out.append(raw);
	return out;
}

std::int32_t codec_number(Compression compression) {
	switch (compression) {
	case Compression::Uncompressed: return 0;
	case Compression::Lz4Hadoop:
	case Compression::Lz4BlockAsCodec5: return 5;
	case Compression::Lz4Raw: return 7;
	}
	return 0;
}

std::string compress(std::string_view raw, Compression compression) {
	switch (compression) {
	case Compression::Uncompressed: return std::string(raw);
	case Compression::Lz4Hadoop: {
		const std::string block = lz4_block(raw);
		return big_endian32(static_cast<std::uint32_t>(raw.size())) +
		       big_endian32(static_cast<std::uint32_t>(block.size())) + block;
	}
	case Compression::Lz4BlockAsCodec5:
	case Compression::Lz4Raw: return lz4_block(raw);
	}
	return std::string(raw);
}

} // namespace

std::string byte_array(std::string_view bytes) { return little_endian(bytes.size(), 4) + std::string(bytes); }

std::string int32(std::int32_t value) { return little_endian(static_cast<std::uint32_t>(value), 4); }

std::string int64(std::int64_t value) { return little_endian(static_cast<std::uint64_t>(value), 8); }

std::string int96(std::int64_t julian_day, std::int64_t nanoseconds_of_day) {
	return little_endian(static_cast<std::uint64_t>(nanoseconds_of_day), 8) +
	       little_endian(static_cast<std::uint32_t>(julian_day), 4);
}

std::int64_t julian_day(std::int64_t year, unsigned month, unsigned day) {
	// Days from 1970-01-01 by the civil-calendar count, then the Julian day of that epoch.
	year -= month <= 2;
	const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
	const std::int64_t year_of_era = year - era * 400;
	const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
	const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
	return era * 146097 + day_of_era - 719468 + 2440588;
}

std::string file(const std::vector<Column>& columns, Compression compression, std::optional<std::int64_t> declared_rows) {
	std::string out = "PAR1";
	const std::size_t rows = declared_rows ? static_cast<std::size_t>(*declared_rows)
	                                       : columns.empty() ? 0 : columns.front().values.size();
	struct Chunk {
		std::int64_t offset;
		std::int64_t uncompressed;
		std::int64_t compressed;
	};
	std::vector<Chunk> chunks;
	for (const auto& column : columns) {
		std::string plain;
		for (const auto& value : column.values) plain += value;
		const std::string body = compress(plain, compression);
		Compact header;
		header.i32(1, 0); // DATA_PAGE
		header.i32(2, static_cast<std::int64_t>(plain.size()));
		header.i32(3, static_cast<std::int64_t>(body.size()));
		header.begin_struct(5);
		header.i32(1, static_cast<std::int64_t>(column.values.size()));
		header.i32(2, 0); // PLAIN
		header.i32(3, 3); // RLE levels (none are written for a flat REQUIRED column)
		header.i32(4, 3);
		header.end_struct();
		const std::string head = header.take();
		chunks.push_back({static_cast<std::int64_t>(out.size()), static_cast<std::int64_t>(head.size() + plain.size()),
		                  static_cast<std::int64_t>(head.size() + body.size())});
		out += head + body;
	}

	Compact meta;
	meta.i32(1, 1);
	meta.list(2, Compact::Struct, columns.size() + 1);
	meta.begin_element();
	meta.binary(4, "schema");
	meta.i32(5, static_cast<std::int64_t>(columns.size()));
	meta.end_struct();
	for (const auto& column : columns) {
		meta.begin_element();
		meta.i32(1, static_cast<std::int32_t>(column.type));
		meta.i32(3, 0); // REQUIRED
		meta.binary(4, column.name);
		if (column.converted_type) meta.i32(6, *column.converted_type);
		if (column.scale) meta.i32(7, *column.scale);
		if (column.precision) meta.i32(8, *column.precision);
		if (column.string_logical_type) {
			meta.begin_struct(10);
			meta.begin_struct(1); // StringType, an empty struct
			meta.end_struct();
			meta.end_struct();
		} else if (column.decimal_logical_type) {
			meta.begin_struct(10);
			meta.begin_struct(5); // DecimalType
			meta.i32(1, column.decimal_logical_type->scale);
			meta.i32(2, column.decimal_logical_type->precision);
			meta.end_struct();
			meta.end_struct();
		} else if (column.time_logical_type) {
			meta.begin_struct(10);
			meta.begin_struct(7); // TimeType
			meta.boolean(1, column.time_logical_type->adjusted_to_utc);
			meta.begin_struct(2); // TimeUnit, a union of empty structs
			meta.begin_struct(static_cast<int>(column.time_logical_type->unit));
			meta.end_struct();
			meta.end_struct();
			meta.end_struct();
			meta.end_struct();
		}
		meta.end_struct();
	}
	meta.i64(3, static_cast<std::int64_t>(rows));
	meta.list(4, Compact::Struct, 1);
	meta.begin_element();
	meta.list(1, Compact::Struct, columns.size());
	std::int64_t total = 0;
	for (std::size_t i = 0; i < columns.size(); ++i) {
		const Chunk& chunk = chunks[i];
		total += chunk.uncompressed;
		meta.begin_element();
		meta.i64(2, chunk.offset);
		meta.begin_struct(3);
		meta.i32(1, static_cast<std::int32_t>(columns[i].type));
		meta.list(2, Compact::I32, 2);
		meta.i32_element(0);
		meta.i32_element(3);
		meta.list(3, Compact::Binary, 1);
		meta.binary_element(columns[i].name);
		meta.i32(4, codec_number(compression));
		meta.i64(5, static_cast<std::int64_t>(columns[i].values.size()));
		meta.i64(6, chunk.uncompressed);
		meta.i64(7, chunk.compressed);
		meta.i64(9, chunk.offset);
		meta.end_struct();
		meta.end_struct();
	}
	meta.i64(2, total);
	meta.i64(3, static_cast<std::int64_t>(rows));
	meta.end_struct();
	meta.binary(6, "murvanto tests");
	const std::string footer = meta.take();
	out += footer + little_endian(footer.size(), 4) + "PAR1";
	return out;
}

std::string decimal_bytes(__int128 unscaled, int bytes) {
	std::string out;
	for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((unscaled >> (8 * i)) & 0xFF);
	return byte_array(out);
}

DecimalsWithoutScale decimals_without_scale() {
	const __int128 big = static_cast<__int128>(123456789012345678LL) * 1000000000000LL + 901234567890LL;
	std::vector<Column> columns = {
	    {"small", Physical::Int32, 5, false, {int32(123456789), int32(-7), int32(0)}, std::nullopt, 9},
	    {"wide", Physical::Int64, 5, false, {int64(123456789012345678LL), int64(-1), int64(-999999999999999999LL)},
	     std::nullopt, 18},
	    {"huge", Physical::ByteArray, 5, false, {decimal_bytes(big, 13), decimal_bytes(-big, 13), decimal_bytes(300, 2)},
	     std::nullopt, 30},
	    {"scaled", Physical::Int32, 5, false, {int32(15), int32(-250), int32(1)}, 1, 4},
	};
	return {file(columns),
	        {"small", "wide", "huge", "scaled"},
	        {"DECIMAL(9,0)", "DECIMAL(18,0)", "DECIMAL(30,0)", "DECIMAL(4,1)"},
	        {{"123456789", "123456789012345678", "123456789012345678901234567890", "1.5"},
	         {"-7", "-1", "-123456789012345678901234567890", "-25.0"},
	         {"0", "-999999999999999999", "300", "0.1"}}};
}

DecimalsWithoutScale decimals_scaled_by_logical_type() {
	const __int128 big = static_cast<__int128>(123456789012345678LL) * 1000000000000LL + 901234567890LL;
	using Decimal = Column::Decimal;
	std::vector<Column> columns = {
	    {"price", Physical::Int32, 5, false, {int32(12345), int32(-7), int32(0)}, std::nullopt, 9, Decimal{2, 9}},
	    {"rate", Physical::Int64, 5, false, {int64(123456789012345678LL), int64(-1), int64(5)}, std::nullopt, 18,
	     Decimal{6, 18}},
	    {"huge", Physical::ByteArray, 5, false, {decimal_bytes(big, 13), decimal_bytes(-big, 13), decimal_bytes(300, 2)},
	     std::nullopt, 30, Decimal{10, 30}},
	    // A logical scale of 0 says what the format would have.
	    {"count", Physical::Int32, 5, false, {int32(42), int32(1), int32(-3)}, std::nullopt, 9, Decimal{0, 9}},
	};
	return {file(columns),
	        {"price", "rate", "huge", "count"},
	        {"DECIMAL(9,2)", "DECIMAL(18,6)", "DECIMAL(30,10)", "DECIMAL(9,0)"},
	        {{"123.45", "123456789012.345678", "12345678901234567890.1234567890", "42"},
	         {"-0.07", "-0.000001", "-12345678901234567890.1234567890", "1"},
	         {"0.00", "0.000005", "0.0000000300", "-3"}}};
}

std::vector<RefusedFile> refused_files(const std::string& name) {
	const std::string damaged =
	    "The file " + name + " cannot be read as Parquet: its metadata is damaged or in a form this program does not know";
	const std::string empty = "The file " + name + " is a Parquet file without any columns, so there is nothing to open";
	return {
	    // Writers' test files: rows declared, no column at all.
	    {"no columns, two rows", file({}, Compression::Uncompressed, 2), empty},
	    {"no columns, no rows", file({}), empty},
	    // Footers that lie about a column's type.
	    {"UTF8 on a column of 32-bit integers",
	     file({{"n", Physical::Int32, 0, false, {int32(1), int32(2)}}}), damaged},
	    {"FIXED_LEN_BYTE_ARRAY without a length", file({{"b", Physical::FixedLenByteArray, std::nullopt, false, {"ab", "cd"}}}),
	     damaged},
	    // The annotations of groups (MAP, LIST) and BSON on a single value.
	    {"MAP on a column of 32-bit integers", file({{"n", Physical::Int32, 1, false, {int32(1), int32(2)}}}), damaged},
	    {"LIST on a column of 32-bit integers", file({{"n", Physical::Int32, 3, false, {int32(1), int32(2)}}}), damaged},
	    {"BSON on a column of bytes", file({{"b", Physical::ByteArray, 20, false, {byte_array("a"), byte_array("b")}}}),
	     damaged},
	    // The precision is what the format requires of a DECIMAL.
	    {"DECIMAL with a scale and no precision",
	     file({{"d", Physical::Int32, 5, false, {int32(1), int32(2)}, 0, std::nullopt}}), damaged},
	    // Wider than the engine's decimals: it would read the bytes as a wrong double.
	    {"DECIMAL of bytes with 40 digits and no scale",
	     file({{"n", Physical::Int32, std::nullopt, false, {int32(1), int32(2)}},
	           {"amount", Physical::ByteArray, 5, false, {decimal_bytes(5, 2), decimal_bytes(-5, 2)}, std::nullopt, 40}}),
	     damaged + " (the column \"amount\" is a DECIMAL of 40 digits; up to 38 can be read)"},
	    {"DECIMAL of bytes with 39 digits and a scale",
	     file({{"amount", Physical::ByteArray, 5, false, {decimal_bytes(5, 17), decimal_bytes(-5, 17)}, 2, 39}}),
	     damaged + " (the column \"amount\" is a DECIMAL of 39 digits; up to 38 can be read)"},
	    {"fewer than no rows",
	     file({{"n", Physical::Int32, std::nullopt, false, {int32(1), int32(2)}}}, Compression::Uncompressed, -5),
	     damaged},
	};
}

} // namespace murvanto::data::testing::parquet
