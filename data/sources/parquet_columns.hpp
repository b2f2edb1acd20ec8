#pragma once
// How the columns of a Parquet file are read into the dataset where the
// engine's own reading of them would mislead.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "data/db/database.hpp"
#include "data/remote/byte_range_source.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

// The top-level columns that the file's schema marks as text by the logical
// type STRING alone, without the older UTF8 annotation beside it: the engine
// reads those as bytes. `file` is the path or URL as the engine reads it.
Result<std::set<std::string>> parquet_text_columns(db::Connection& conn, std::string_view file);

// The name the engine is to read a Parquet file by: `engine_path`, unless
// its footer says what the engine cannot take. A footer that declares fewer
// than no rows is refused in one sentence naming the file by `file_name`;
// one whose DECIMAL columns state their precision alone (the format's scale
// is then 0, which the engine refuses) is served to `database` with the
// scales written in, under a name of its own, returned. `file` reads the
// file's bytes; `known_tail`, when it holds its last bytes from the footer
// on, spares reading them again.
Result<std::string> parquet_engine_file(db::Database& database, std::shared_ptr<const remote::ByteRangeSource> file,
                                        std::string_view known_tail, const std::string& engine_path,
                                        std::string_view file_name);
// The same for a local file the engine reads as `engine_path`.
Result<std::string> parquet_engine_file(db::Database& database, const std::string& engine_path,
                                        std::string_view file_name);

// The relation the import probes: read_parquet of `file` with those columns
// read as text.
std::string parquet_probe_relation(std::string_view file, const std::set<std::string>& text_columns);

// The statement of the dataset's base view mv_base over the Parquet file
// the engine reads as `file`: the file's row number as `row_id_column`, then
// each source column itself, or its bytes read as text where the import
// typed it so. `emptied`: the columns of columns_with_values_past_range.
std::string parquet_base_view(std::string_view file, std::string_view row_id_column, const std::vector<Column>& columns,
                              const std::set<std::string>& text_columns, const std::set<std::string>& emptied = {});

// The INT96 time stamps of a local file that the engine's conversion would
// wrap around into another date (days past its 64-bit microsecond count),
// by top-level column: the row numbers in the file, ascending. `file` is the
// path the engine reads (its footer is mended as parquet_engine_file mends
// it); no column of that kind gives an empty list.
struct ValuesPastRange {
	std::string column;
	std::vector<std::uint64_t> rows;
};
Result<std::vector<ValuesPastRange>> int96_past_range(const std::string& file);
// The same for a file read through `file` (a remote one under its pin, say);
// `known_tail`, when it holds the file's last bytes from its footer on (the
// footer, its length and the closing magic), spares reading them again.
Result<std::vector<ValuesPastRange>> int96_past_range(std::shared_ptr<const remote::ByteRangeSource> file,
                                                     std::string_view known_tail = {});

// Keeps what int96_past_range found in the dataset's database, with the
// notice that names each column and its count; the base view reads such a
// value as empty.
Status keep_values_past_range(db::Connection& conn, const std::vector<ValuesPastRange>& found);
// The columns with values kept so; none for a dataset without them.
Result<std::set<std::string>> columns_with_values_past_range(db::Connection& conn);

// For a file read in place without an import (a remote one): runs `scan`
// and keeps what it finds at the dataset's first opening only, in one
// transaction with the mark that it ran; later openings read the result from
// the dataset's database and cost the file no read.
Status keep_values_past_range_once(db::Connection& conn,
                                   const std::function<Result<std::vector<ValuesPastRange>>()>& scan);

// Refuses a file compressed with a codec the engine cannot decompress, in
// one sentence naming the codec and what to do: every column would fail.
// `file_name` is the name the user knows the file by.
Status check_parquet_codecs(db::Connection& conn, std::string_view file, std::string_view file_name);

} // namespace murvanto::data
