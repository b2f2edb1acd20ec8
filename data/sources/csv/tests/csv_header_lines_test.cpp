// The header line kept whatever it looks like: one with fewer fields than
// its rows (the field above the rows' names left out, or simply fewer
// names than columns), and one that begins with "#" in a file with comment
// lines. Each file is opened as a user opens it and compared cell by cell
// with python's csv module, whose first record is the header.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "data/store/store.hpp"
#include "data/sources/csv/tests/opened_text.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using testing::Cells;
using testing::open_cells;

using testing::PythonFile;

// Python's reading of each file; `skipped` names records by their place.
std::vector<std::vector<Cells>> python_records(const TempDir& dir, const std::vector<PythonFile>& files) {
	return testing::python_records(dir.path(), files, testing::SkippedBy::Place);
}

std::string shown(const Cells& row) {
	std::string out;
	for (const auto& cell : row) out += (out.empty() ? "" : " | ") + cell.value_or("<null>");
	return out;
}

struct HeaderCase {
	const char* label;
	std::string text;
	char delimiter;
	// The column names as opened.
	std::vector<std::string> names;
	// The opening's notice, if any.
	std::optional<std::string> notice;
	// The records python leaves out (comment lines), counted from 1.
	std::vector<int> skipped = {};
	// Python's first record is the header; with `row_names`, every record
	// after it is one field longer and its first field is the row's name.
};

// Each file opens with the given names and every row python reads after
// the header, padded with empty cells to the names' number.
void expect_rows_as_python_reads(const std::vector<HeaderCase>& cases) {
	TempDir dir;
	std::vector<PythonFile> files;
	for (std::size_t i = 0; i < cases.size(); ++i) {
		files.push_back({dir / ("f" + std::to_string(i) + ".csv"), cases[i].delimiter, cases[i].skipped});
		write_file(files.back().path, cases[i].text);
	}
	const auto expected = python_records(dir, files);
	ASSERT_EQ(expected.size(), cases.size());
	for (std::size_t i = 0; i < cases.size(); ++i) {
		const HeaderCase& c = cases[i];
		auto opened = open_cells(files[i].path, dir / ("storage" + std::to_string(i)));
		ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
		EXPECT_EQ(opened->names, c.names) << c.label;
		EXPECT_EQ(opened->notice, c.notice) << c.label;
		ASSERT_FALSE(expected[i].empty()) << c.label;
		std::vector<Cells> rows(expected[i].begin() + 1, expected[i].end());
		for (auto& row : rows) row.resize(c.names.size());
		std::string both = "opened:\n";
		for (const auto& row : opened->rows) both += shown(row) + "\n";
		both += "python:\n";
		for (const auto& row : rows) both += shown(row) + "\n";
		ASSERT_EQ(opened->rows.size(), rows.size()) << c.label << "\n" << both;
		for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(shown(opened->rows[r]), shown(rows[r])) << c.label;
	}
}

constexpr const char* kTitleNotice = "Se omitió la línea 1, un título sobre la cabecera.";

constexpr const char* kRowNamesNotice =
    "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
    "column0.";

TEST(CsvShortHeader, AHeaderShorterThanItsRowsStaysTheHeaderAndNoRowIsLost) {
	std::string readings = ",time,temp\n";
	for (int i = 0; i < 30; ++i) {
		readings += std::to_string(i) + ",2022-07-29,03:" + std::to_string(14 + i) + ":50," + std::to_string(18 + i % 5) +
		            "." + std::to_string(i % 10) + "\n";
	}
	expect_rows_as_python_reads({
	    {"one field short", "a,b\n1,2,3\n4,5,6\n", ',', {"column0", "a", "b"}, kRowNamesNotice},
	    {"row names under a blank first name", readings, ',', {"column0", "column1", "time", "temp"}, kRowNamesNotice},
	    {"row names of text", "Ad,Media,Clicks\nVisit,9806,12,5\nVisit,9807,13,6\nBuy,12,1,0\n", ',',
	     {"column0", "Ad", "Media", "Clicks"}, kRowNamesNotice},
	    {"two words over comma rows", "x y\n1,2,3\n4,5,6\n7,8,9\n", ',', {"x y", "column1", "column2"},
	     "La cabecera tiene 2 campos menos que las filas: las últimas columnas se llamaron column1, column2."},
	    {"two fields short, semicolons", "a;b\n1;2;3;4\n5;6;7;8\n", ';', {"a", "b", "column2", "column3"},
	     "La cabecera tiene 2 campos menos que las filas: las últimas columnas se llamaron column2, column3."},
	    {"a made name gives way to the header's", "column0,b\n1,2,3\n4,5,6\n", ',', {"column0_1", "column0", "b"},
	     "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
	     "column0_1."},
	    {"quoted names", "\"first name\",\"n\"\nx,Ann,5\ny,Bob,6\n", ',', {"column0", "first name", "n"},
	     kRowNamesNotice},
	    // A title above a header of names stays a title, with the
	    // delimiter or without.
	    {"a title without the delimiter", "Report\nname,n\na,1\nb,2\n", ',', {"name", "n"}, kTitleNotice, {1}},
	    {"a title with the delimiter", "Report, 2020\nname,n,x\na,1,2\nb,2,3\n", ',', {"name", "n", "x"},
	     kTitleNotice, {1}},
	    {"as wide as its rows", "a,b,c\n1,2,3\n4,5,6\n", ',', {"a", "b", "c"}, std::nullopt},
	    // A header of years names columns of other numbers: the lines above
	    // it, shorter than the table, are titles.
	    {"a title above a header of years", "GDP by year\nCountry,2019,2020\nFrance,1.5,1.7\nSpain,2.0,2.1\n", ',',
	     {"Country", "2019", "2020"}, kTitleNotice, {1}},
	    {"a title with the delimiter above years", "GDP, growth\n2019,2020,2021\n15,17,11\n12,14,9\n", ',',
	     {"2019", "2020", "2021"}, kTitleNotice, {1}},
	    // One year alone is no series: the line of it reads as a row, and the
	    // short line above it is the header.
	    {"a title above a header of words and one year", "Sales\nregion,2024\nNorth,5\nSouth,6\n", ',',
	     {"column0", "Sales"}, kRowNamesNotice},
	});
}

TEST(CsvMarkedHeader, AHeaderThatBeginsWithTheMarkIsTheHeaderBesideCommentLines) {
	const auto remark = [](int line) {
		return "Se omitió la línea " + std::to_string(line) + ", un comentario que empieza por #.";
	};
	expect_rows_as_python_reads({
	    {"a remark at the end", "#,Name,Score\n1,Ann,5\n2,Bob,6\n# source: league site\n", ',',
	     {"#", "Name", "Score"}, remark(4), {4}},
	    {"a remark above", "## fileformat\n#CHROM,POS,ID\n1,100,rs1\n2,200,rs2\n", ',', {"#CHROM", "POS", "ID"},
	     remark(1), {1}},
	    {"remarks above and among the rows", "## fileformat\n## source\n#CHROM\tPOS\tID\n1\t100\trs1\n## more\n2\t200\trs2\n",
	     '\t', {"#CHROM", "POS", "ID"}, "Se omitieron las líneas 1, 2 y 5, comentarios que empiezan por #.", {1, 2, 5}},
	    {"a mark, a space and the first name", "# id,name,n\n1,a,2\n# remark\n2,b,3\n", ',', {"# id", "name", "n"},
	     remark(3), {3}},
	    // As before: without another comment line, and a title that does not
	    // split as the rows do.
	    {"no other comment line", "#,Name,Score\n1,Ann,5\n2,Bob,6\n", ',', {"#", "Name", "Score"}, std::nullopt},
	    {"a title above the header", "# scores\nid,Name,Score\n1,Ann,5\n# remark\n2,Bob,6\n", ',',
	     {"id", "Name", "Score"}, "Se omitieron las líneas 1 y 4, comentarios que empiezan por #.", {1, 4}},
	});
}

// A remark whose quoted value never closes: where it ends cannot be told.
// In a file that quotes no value the line is a row of text, as the file's
// dialect reads it; where values are quoted, reading it so would split
// them, and the line alone is a comment. Every line after it is a row.
TEST(CsvCommentLines, ARemarkWhoseQuoteNeverClosesMakesUpNoRow) {
	const auto remark = [](int line) {
		return "Se omitió la línea " + std::to_string(line) + ", un comentario que empieza por #.";
	};
	const struct {
		const char* label;
		std::string text;
		std::vector<std::string> rows;
		std::optional<std::string> notice;
	} cases[] = {
	    {"no value quoted", "id,name\n1,a\n# note,\"open\n2,b\n3,c\n", {"1 | a", "# note | \"open", "2 | b", "3 | c"},
	     std::nullopt},
	    {"a value quoted above", "id,name\n1,\"a,b\"\n# note,\"open\n2,b\n3,c\n", {"1 | a,b", "2 | b", "3 | c"}, remark(3)},
	    {"a value over two lines above", "id,name\n1,\"a\nb\"\n# note,\"open\n2,b\n", {"1 | a\nb", "2 | b"}, remark(4)},
	    {"a value quoted below", "id,name\n1,a\n# note,\"open\n2,\"b,c\"\n", {"1 | a", "2 | b,c"}, remark(3)},
	};
	for (const auto& c : cases) {
		TempDir dir;
		write_file(dir / "data.csv", c.text);
		auto opened = open_cells(dir / "data.csv", dir / "storage");
		ASSERT_TRUE(opened) << c.label << ": " << opened.error().text();
		EXPECT_EQ(opened->names, (std::vector<std::string>{"id", "name"})) << c.label;
		std::vector<std::string> rows;
		for (const auto& row : opened->rows) rows.push_back(shown(row));
		EXPECT_EQ(rows, c.rows) << c.label;
		EXPECT_EQ(opened->notice, c.notice) << c.label;
	}
}

} // namespace
} // namespace murvanto::data
