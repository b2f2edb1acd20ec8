#pragma once
// A dataset for the analysis tests: a real CSV file opened into a session,
// with one column of each variable kind and cell values distinctive enough
// that a request body holding any of them is caught.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/service/service.hpp"
#include "data/store/dataset_info.hpp"

namespace murvanto::app::testing {

// Columns: id, price (numeric), city (categorical), day (date), flag
// (boolean), notes (text), tags (multivalued); 150 rows.
std::string analysis_csv();
// Texts that occur only in cells of analysis_csv(), never in its header.
std::vector<std::string> analysis_cell_values();

struct OpenedDataset {
	std::shared_ptr<AppService> service;
	std::shared_ptr<Session> session;
	data::DatasetInfo info;
};

// Writes analysis_csv() under `folder` and opens it into a new service.
OpenedDataset open_analysis_dataset(const std::filesystem::path& folder);

} // namespace murvanto::app::testing
