// A quoted value that holds a line end of another kind than the one ending
// the lines, where it is the first line end of the file (a header name over
// two lines): the engine's sniffer takes the first line end it meets for the
// file's. Every file opens as python's csv module reads it, and as the same
// file does with one kind of line end throughout.
#include <gtest/gtest.h>

#include "common/json/text.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The names of a file's columns, then each of its rows with its cells
// joined by "|".
struct Records {
	std::vector<std::string> header;
	std::vector<std::string> rows;
	bool operator==(const Records&) const = default;
};

Records python_records(const fs::path& csv, const fs::path& out, char delimiter) {
	const std::string script = "import csv, json\nwith open(" + testing::py_path(csv) +
	                           ", newline='', encoding='utf-8') as f, open(" + testing::py_path(out) +
	                           ", 'w') as o:\n    json.dump(list(csv.reader(f, delimiter='" + delimiter + "')), o)\n";
	std::string log;
	EXPECT_TRUE(testing::run_python(script, &log)) << log;
	Records records;
	auto parsed = parse_json_strict(testing::read_file(out));
	EXPECT_TRUE(parsed) << parsed.error().text();
	if (!parsed || !parsed->is_array() || parsed->empty()) return records;
	for (const auto& name : parsed->front()) records.header.push_back(name.get<std::string>());
	for (std::size_t i = 1; i < parsed->size(); ++i) {
		std::string row;
		for (const auto& cell : (*parsed)[i]) row += (row.empty() ? "" : "|") + cell.get<std::string>();
		records.rows.push_back(std::move(row));
	}
	return records;
}

Result<Records> opened_records(const fs::path& csv, const fs::path& storage) {
	MV_ASSIGN_OR_RETURN(auto store, DataStore::open(csv.string(), std::nullopt, storage));
	Records records;
	std::string cells;
	for (const auto& column : store->info().columns) {
		records.header.push_back(column.id);
		cells += std::string(cells.empty() ? "" : ",") + "CAST(" + plots::quote_identifier(column.id) + " AS VARCHAR)";
	}
	records.rows = testing::rows_as_text(*store, "SELECT " + cells + " FROM mv_data ORDER BY " +
	                                                 plots::quote_identifier(store->row_id_column()));
	// Each cell is followed by "|": the last one's is left out here.
	for (auto& row : records.rows) row.pop_back();
	return records;
}

// `first` and then `rows` rows of three numbers, each line ended by
// `line_end` (the quoted line ends inside `first` are its own).
std::string numbered(std::string first, int rows, const char* line_end, char delimiter) {
	std::string out = std::move(first) + line_end;
	for (int i = 0; i < rows; ++i) {
		out += std::to_string(i) + delimiter + std::to_string(i % 7) + delimiter + "3" + line_end;
	}
	return out;
}

TEST(CsvQuotedLineEnds, AQuotedLineEndOfTheOtherKindOpensAtAnyLength) {
	struct Case {
		std::string label;
		std::string text;
		// The same file with one kind of line end throughout.
		std::string even;
		char delimiter = ';';
	};
	std::vector<Case> cases;
	for (const int rows : {3, 2047, 2048, 200000}) {
		const std::string n = std::to_string(rows) + " rows";
		cases.push_back({"CR LF lines, a quoted LF, " + n, numbered("a;\"b\nc\";d", rows, "\r\n", ';'),
		                 numbered("a;\"b\nc\";d", rows, "\n", ';')});
		cases.push_back({"LF lines, a quoted CR LF, " + n, numbered("a;\"b\r\nc\";d", rows, "\n", ';'),
		                 numbered("a;\"b\r\nc\";d", rows, "\r\n", ';')});
	}
	cases.push_back({"commas, CR LF lines, a quoted LF", numbered("a,\"b\nc\",d", 3000, "\r\n", ','),
	                 numbered("a,\"b\nc\",d", 3000, "\n", ','), ','});
	cases.push_back({"commas, LF lines, a quoted CR LF", numbered("a,\"b\r\nc\",d", 3000, "\n", ','),
	                 numbered("a,\"b\r\nc\",d", 3000, "\r\n", ','), ','});
	// The header's quoted line end, and one in a row further down.
	std::string later = numbered("a;\"b\nc\";d", 2500, "\r\n", ';') + "1;\"x\ny\";2\r\n";
	std::string later_even = numbered("a;\"b\nc\";d", 2500, "\n", ';') + "1;\"x\ny\";2\n";
	cases.push_back({"CR LF lines, quoted LFs in the header and a late row", later, later_even});
	for (const Case& c : cases) {
		SCOPED_TRACE(c.label);
		TempDir dir;
		write_file(dir / "data.csv", c.text);
		write_file(dir / "even.csv", c.even);
		const Records python = python_records(dir / "data.csv", dir / "python.json", c.delimiter);
		auto opened = opened_records(dir / "data.csv", dir / "storage");
		ASSERT_TRUE(opened) << opened.error().text();
		EXPECT_EQ(opened->header, python.header);
		EXPECT_EQ(opened->rows.size(), python.rows.size());
		EXPECT_TRUE(opened->rows == python.rows);
		auto even = opened_records(dir / "even.csv", dir / "storage");
		ASSERT_TRUE(even) << even.error().text();
		EXPECT_EQ(even->rows.size(), opened->rows.size());
		EXPECT_TRUE(even->rows == opened->rows);
		EXPECT_EQ(even->header, opened->header);
	}
}

} // namespace
} // namespace murvanto::data
