#pragma once
// A write-out of the filtered, sorted dataset with chosen columns to a new CSV
// or Parquet file (DataStore::export_dataset, export.cpp).
#include <string>
#include <string_view>
#include <vector>

#include "data/records/types.hpp"

namespace murvanto::data {

enum class ExportFormat { Csv, Parquet };

struct ExportRequest {
	std::string path;
	ExportFormat format = ExportFormat::Csv;
	std::vector<Filter> filters;
	std::vector<SortRule> sorting;
	std::vector<std::string> columns;
	bool operator==(const ExportRequest&) const = default;
};

// The options of the COPY statement for `format`.
std::string_view export_copy_options(ExportFormat format);

// The Parquet writer reserves, for each text column, room for a dictionary
// page of up to 1 MiB from the memory limit: some hundreds of text columns
// take the whole 512 MB before a row is written. A table that fails so is
// written again with pages of 16 KiB (16 MiB for 1,000 columns); a column
// whose values outgrow its page is written plain, the same values in a
// somewhat larger file.
inline constexpr std::string_view kSmallDictionaryPages = "STRING_DICTIONARY_PAGE_SIZE_LIMIT 16384";

// An export that needs more memory than the dataset's limit even so.
inline constexpr std::string_view kExportNeedsMemory = "The export needs more memory than the dataset may use";

} // namespace murvanto::data
