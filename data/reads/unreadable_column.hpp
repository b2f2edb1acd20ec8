#pragma once
// A column DuckDB cannot read while the others read (a Parquet column whose
// pages are damaged or use an encoding DuckDB does not decode), as the
// sentence the user reads: the column named, never the engine's text about
// pages and codecs.
#include <string_view>

#include "common/error.hpp"
#include "data/records/types.hpp"
#include "data/store/dataset_info.hpp"

namespace murvanto::data {

// `cause` is the failure of the column read alone. With `in_table` the
// sentence also says how to see the rest of the table.
Error unreadable_column(const DatasetInfo& info, const Column& column, const Error& cause, bool in_table);

// True for the failure of a statement that was stopped (an interrupt, the
// watchdog): no column is to blame for it.
bool was_interrupted(const Error& error);

} // namespace murvanto::data
