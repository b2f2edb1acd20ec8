#include "data/sources/csv/tests/opened_text.hpp"

#include <gtest/gtest.h>

#include "data/sources/csv/csv.hpp"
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

namespace {

// The columns and rows a plan's read gives, as open_as_text gives them.
OpenedText read_as_text(db::Connection& conn, const std::string& source) {
	OpenedText out;
	auto described = conn.query("DESCRIBE SELECT * FROM " + source);
	EXPECT_TRUE(described) << described.error().text();
	if (!described) return out;
	std::string cells;
	for (const auto& row : described->rows) {
		const std::string name = row[0].as_text().value_or("");
		out.columns.push_back(name + ":" + row[1].as_text().value_or(""));
		cells += std::string(cells.empty() ? "" : " || '|' || ") + "coalesce(CAST(\"" + name + "\" AS VARCHAR), '<null>')";
	}
	auto rows = conn.query("SELECT " + cells + " FROM " + source);
	EXPECT_TRUE(rows) << rows.error().text();
	if (!rows) return out;
	for (const auto& row : rows->rows) out.rows.push_back(row[0].as_text().value_or(""));
	return out;
}

} // namespace

void expect_plans_read_as(const OpenCase& c) {
	expect_opens_as(c);
	TempDir dir;
	const std::string path = (dir / "plans.csv").string();
	write_file(path, c.text);
	auto conn = memory_connection();
	bool sampled = false;
	auto fast = csv::plan_read(*conn, path, &sampled, 1);
	ASSERT_TRUE(fast) << c.label << ": " << fast.error().text();
	const OpenedText fast_read = read_as_text(*conn, fast->source_expression);
	EXPECT_EQ(fast_read.columns, c.columns) << c.label << (sampled ? " (sampled plan)" : " (whole-file plan)");
	EXPECT_EQ(fast_read.rows, c.rows) << c.label << (sampled ? " (sampled plan)" : " (whole-file plan)");
	auto whole = csv::plan_read_whole(*conn, path);
	ASSERT_TRUE(whole) << c.label << ": " << whole.error().text();
	const OpenedText whole_read = read_as_text(*conn, whole->source_expression);
	EXPECT_EQ(whole_read.columns, c.columns) << c.label << " (whole-file plan)";
	EXPECT_EQ(whole_read.rows, c.rows) << c.label << " (whole-file plan)";
}

} // namespace murvanto::data::testing
