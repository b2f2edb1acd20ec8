#include "data/sources/csv/tests/opened_text.hpp"

#include <gtest/gtest.h>

#include "data/store/store.hpp"

namespace murvanto::data::testing {

Result<OpenedText> open_as_text(const TempDir& dir, std::string_view bytes) {
	write_file(dir / "data.csv", bytes);
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open((dir / "data.csv").string(), std::nullopt, dir / "storage"));
	OpenedText out;
	out.notice = store->info().notice;
	std::string cells;
	for (const auto& column : store->info().columns) {
		out.columns.push_back(column.id + ":" + column.data_type);
		cells += std::string(cells.empty() ? "" : ",") + "CAST(\"" + column.id + "\" AS VARCHAR)";
	}
	out.rows = rows_as_text(*store, "SELECT " + cells + " FROM mv_data ORDER BY \"" + store->row_id_column() + "\"");
	// Each cell is followed by "|": the last one's is left out here.
	for (auto& row : out.rows) row.pop_back();
	return out;
}

void expect_opens_as(const OpenCase& c) {
	TempDir dir;
	auto opened = open_as_text(dir, c.text);
	ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
	EXPECT_EQ(opened->columns, c.columns) << c.label;
	EXPECT_EQ(opened->rows, c.rows) << c.label;
}

} // namespace murvanto::data::testing
