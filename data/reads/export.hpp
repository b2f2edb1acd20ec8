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

} // namespace murvanto::data
