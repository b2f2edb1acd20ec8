// Opening a dataset whose project holds many result columns while its cache
// database is new (the columns are registered again): the opening rebuilds
// the view chain once, not once per column.
//   murvanto_result_columns_bench [columns]   (default 1000, the program's limit)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data/reads/page.hpp"
#include "data/store/store.hpp"

namespace fs = std::filesystem;
using murvanto::data::Column;
using murvanto::data::DataStore;
using murvanto::data::VariableKind;

int main(int argc, char** argv) {
	const int columns = argc > 1 ? std::atoi(argv[1]) : 1000;
	const fs::path dir = fs::temp_directory_path() / "murvanto-result-columns-bench";
	fs::remove_all(dir);
	fs::create_directories(dir);
	const fs::path source = dir / "data.csv";
	{
		std::ofstream out(source);
		out << "id,value\n";
		for (int row = 0; row < 10000; ++row) out << row << "," << row * 0.5 << "\n";
	}
	{
		auto store = DataStore::open(source.string(), std::nullopt, dir / "storage");
		if (!store) return std::fprintf(stderr, "open failed: %s\n", store.error().text().c_str()), 1;
		auto project = (*store)->current_project(nullptr, murvanto::Json::array());
		for (int i = 0; i < columns; ++i) {
			Column column;
			column.id = "result_" + std::to_string(i);
			column.name = column.id;
			column.kind = i % 2 ? VariableKind::Numeric : VariableKind::Text;
			column.data_type = i % 2 ? "DOUBLE" : "VARCHAR";
			project.result_columns.push_back(column);
		}
		if (auto saved = (*store)->save_project(project); !saved) {
			return std::fprintf(stderr, "save failed: %s\n", saved.error().text().c_str()), 1;
		}
	}
	fs::remove_all(dir / "storage");
	const auto start = std::chrono::steady_clock::now();
	auto reopened = DataStore::open(source.string(), std::nullopt, dir / "storage");
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	if (!reopened) return std::fprintf(stderr, "reopen failed: %s\n", reopened.error().text().c_str()), 1;
	std::printf("open with %d saved result columns into a new cache: %.2f s (%zu columns)\n", columns, seconds,
	            (*reopened)->info().columns.size());
	// A page of the columns in view, as the table asks for it.
	murvanto::data::PageRequest request;
	request.dataset_id = (*reopened)->info().id;
	for (const auto& column : (*reopened)->info().columns) {
		if (request.columns.size() < 12) request.columns.push_back(column.id);
	}
	request.limit = 100;
	const auto page_start = std::chrono::steady_clock::now();
	auto page = (*reopened)->query_page(request);
	const double page_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - page_start).count();
	if (!page) return std::fprintf(stderr, "page failed: %s\n", page.error().text().c_str()), 1;
	std::printf("first page of %zu columns: %.3f s\n", request.columns.size(), page_seconds);
	fs::remove_all(dir);
	return 0;
}
