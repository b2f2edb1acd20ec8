#include "data/testing/opened_sample.hpp"

#include <gtest/gtest.h>

#include "data/reads/page.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data::testing {

Result<OpenedSample> open_sample(const std::filesystem::path& source, const std::filesystem::path& storage,
                                 const std::optional<std::string>& sheet, std::size_t page_rows) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(source.string(), sheet, storage));
	OpenedSample out;
	out.rows = store->info().row_count.value_or(0);
	out.notice = store->info().notice;
	PageRequest request;
	request.dataset_id = store->info().id;
	request.limit = page_rows;
	for (const auto& column : store->info().columns) {
		out.names.push_back(column.id);
		out.types.push_back(column.data_type);
		request.columns.push_back(column.id);
	}
	MV_ASSIGN_OR_RETURN(Page page, store->query_page(request));
	for (const auto& row : page.rows) {
		auto& cells = out.cells.emplace_back();
		for (const auto& id : request.columns) cells.push_back(row.values.at(id));
	}
	return out;
}

void expect_opens(const std::filesystem::path& source, const std::filesystem::path& storage,
                  const ExpectedSample& expected) {
	auto opened = open_sample(source, storage);
	ASSERT_TRUE(opened) << opened.error().text();
	EXPECT_EQ(opened->names, expected.names);
	EXPECT_EQ(opened->types, expected.types);
	EXPECT_EQ(opened->rows, expected.rows);
	ASSERT_GE(opened->cells.size(), expected.first_rows.size());
	for (std::size_t r = 0; r < expected.first_rows.size(); ++r) {
		EXPECT_EQ(opened->cells[r], expected.first_rows[r]) << "row " << r;
	}
}

void rewrite_file(const std::filesystem::path& path, const std::function<void(std::string&)>& change) {
	std::string bytes = read_file(path);
	change(bytes);
	write_file(path, bytes);
}

} // namespace murvanto::data::testing
