#pragma once
// The footer of a Parquet file (its thrift-encoded FileMetaData), rewritten
// so that the engine hands out the stored bytes of INT96 time stamps instead
// of its conversion of them, which wraps around silently for days past the
// range of its 64-bit microsecond count, or so that it takes what the format
// leaves unsaid; and the row counts it declares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace murvanto::data::parquet_footer {

struct Int96AsBytes {
	std::string footer;              // the rewritten FileMetaData
	std::vector<std::size_t> positions; // the places of the top-level INT96 columns, now
	                                    // FIXED_LEN_BYTE_ARRAY(12), among the top-level columns, from 0
};

// nullopt when no top-level column is INT96. Fails on a footer that is not
// compact-protocol thrift.
Result<std::optional<Int96AsBytes>> int96_as_bytes(std::string_view footer);

// The footer with the scale written into every DECIMAL column that states
// its precision alone: the scale its logical type DECIMAL states, or else
// the format's 0; the engine refuses such a column, and with it the file.
// nullopt when no column lacks it.
Result<std::optional<std::string>> decimal_scales_written(std::string_view footer);

// The engine's decimals hold 38 digits; it reads a wider DECIMAL of bytes
// as a double made from the wrong bytes.
inline constexpr std::int64_t kWidestEngineDecimal = 38;

// A column of bytes annotated DECIMAL with more digits than that (the
// precision it states, or else the one of its logical type): its path
// (the names of its groups and its own, joined by dots) and its precision.
struct WideDecimal {
	std::string column;
	std::int64_t precision = 0;
};
// The first such column; nullopt when none is.
Result<std::optional<WideDecimal>> decimal_wider_than_engine(std::string_view footer);

// True when the file or one of its row groups declares fewer than no rows:
// the engine reads such a file as empty, and its count of the rows fails an
// internal check of its own.
Result<bool> declares_negative_rows(std::string_view footer);

} // namespace murvanto::data::parquet_footer
