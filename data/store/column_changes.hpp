#pragma once
// What the two previewed column changes answer: a formula column's preview
// and creation, a type conversion's preview and application. Each change is
// applied only against the revision (and, for a formula, the fingerprint) its
// preview returned.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json/text.hpp"
#include "data/project/project_file.hpp"
#include "data/records/types.hpp"
#include "data/store/dataset_info.hpp"

namespace murvanto::data {

struct DerivedPreviewRow {
	std::string row_id;
	std::map<std::string, Json> inputs;
	Json value; // null when the formula yields NULL
};

struct DerivedPreview {
	std::string dataset_revision;
	std::string fingerprint;
	Column column;
	std::vector<std::string> input_columns;
	std::uint64_t total_rows = 0;
	std::vector<DerivedPreviewRow> rows;
};

struct DerivedColumnResult {
	DatasetInfo dataset;
	Column column;
	ProjectSave save;
};

struct CastPreview {
	std::string dataset_revision;
	std::uint64_t invalid_count = 0;
	std::uint64_t non_null_count = 0;
	std::string physical_type;
};

struct CastResult {
	DatasetInfo dataset;
	ProjectSave save;
};

} // namespace murvanto::data
