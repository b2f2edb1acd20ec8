#pragma once
// Parquet files built byte by byte, for shapes DuckDB's own writer never
// produces: annotations it leaves out or adds, INT96 timestamps, codecs it
// does not write. One row group, one PLAIN data page per column, every column
// REQUIRED and flat.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murvanto::data::testing::parquet {

// Physical types and codecs by their numbers in the format's thrift schema.
enum class Physical : std::int32_t { Int32 = 1, Int64 = 2, Int96 = 3, Double = 5, ByteArray = 6, FixedLenByteArray = 7 };
// How each page is compressed: the codec number the footer names and the
// framing of the bytes. The format's codec 5 (LZ4) is Hadoop's framing of LZ4
// blocks, though some early writers put plain LZ4 blocks under it.
enum class Compression { Uncompressed, Lz4Hadoop, Lz4BlockAsCodec5, Lz4Raw };

struct Column {
	std::string name;
	Physical type = Physical::ByteArray;
	// The annotations of the schema element: the old converted type (UTF8 is
	// 0) and the logical type STRING.
	std::optional<std::int32_t> converted_type;
	bool string_logical_type = false;
	// Each value PLAIN-encoded (see the helpers below).
	std::vector<std::string> values;
	// A DECIMAL's scale and precision (converted type 5), as the footer
	// states them: either may be missing.
	std::optional<std::int32_t> scale = std::nullopt;
	std::optional<std::int32_t> precision = std::nullopt;
	// The logical type DECIMAL beside it, with its own scale and precision.
	struct Decimal {
		std::int32_t scale = 0;
		std::int32_t precision = 0;
	};
	std::optional<Decimal> decimal_logical_type = std::nullopt;
	// The logical type TIME: its unit, and whether its times are UTC.
	enum class TimeUnit { Millis = 1, Micros = 2, Nanos = 3 };
	struct Time {
		TimeUnit unit = TimeUnit::Micros;
		bool adjusted_to_utc = false;
	};
	std::optional<Time> time_logical_type = std::nullopt;
};

// PLAIN encodings of single values.
std::string byte_array(std::string_view bytes);
std::string int32(std::int32_t value);
std::string int64(std::int64_t value);
// An INT96 timestamp: nanoseconds of the day, then the Julian day number.
std::string int96(std::int64_t julian_day, std::int64_t nanoseconds_of_day);
// The Julian day number of a date of the proleptic Gregorian calendar (any year).
std::int64_t julian_day(std::int64_t year, unsigned month, unsigned day);

// The whole file. A compressed page is one LZ4 block of literals only (a
// valid block that any decoder reads), Hadoop-framed by two big-endian sizes.
// The footer names no type length (a FIXED_LEN_BYTE_ARRAY's is thus
// missing). `rows`, when given, is the row count the footer declares in
// place of the first column's (a file of no columns may declare some).
std::string file(const std::vector<Column>& columns, Compression compression = Compression::Uncompressed,
                 std::optional<std::int64_t> rows = std::nullopt);

// A big-endian two's complement DECIMAL value of `bytes` bytes, PLAIN-encoded
// as a BYTE_ARRAY.
std::string decimal_bytes(__int128 unscaled, int bytes);

// A file whose DECIMAL columns (of 32 and 64-bit integers and of bytes) state
// their precision alone, beside one that states its scale too; and the
// values the format gives them (scale 0 where none is stated), as the
// dataset shows them.
struct DecimalsWithoutScale {
	std::string bytes;
	std::vector<std::string> names;
	std::vector<std::string> types;
	std::vector<std::vector<std::string>> rows;
};
DecimalsWithoutScale decimals_without_scale();
// The same where the logical type DECIMAL beside each states the scale
// (as some writers do, leaving the old annotation without one): the values
// as that scale gives them.
DecimalsWithoutScale decimals_scaled_by_logical_type();

// Files whose footers the engine cannot take, with the sentence an opening
// of one named `name` answers, locally or remotely alike.
struct RefusedFile {
	const char* label;
	std::string bytes;
	std::string sentence;
};
std::vector<RefusedFile> refused_files(const std::string& name);

} // namespace murvanto::data::testing::parquet
