// Files whose structure the reader decides over their records as python's
// csv module reads them: a quoted value holding "#" beside remark lines, a
// header shorter than its rows over a first row of NA or empty cells, a
// header that begins with "#" over a remark, a one-field header over rows of
// another delimiter, a title above a header. Each is opened as a user opens
// it and compared whole with python's reading, less the lines the notice
// names, and the notice is compared word for word.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "data/sources/csv/records.hpp"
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

struct Fixture {
	const char* label;
	std::string text;
	char delimiter;
	// The names the columns open with.
	std::vector<std::string> names;
	// The lines python's records begin on that the notice names, and the notice.
	std::vector<int> skipped;
	std::optional<std::string> notice;
};

// Python's reading of each fixture, written as dir / "<i>.csv".
std::vector<std::vector<Cells>> python_records(const TempDir& dir, const std::vector<Fixture>& fixtures) {
	std::vector<testing::PythonFile> files;
	for (std::size_t i = 0; i < fixtures.size(); ++i) {
		files.push_back({dir / (std::to_string(i) + ".csv"), fixtures[i].delimiter, fixtures[i].skipped});
	}
	return testing::python_records(dir.path(), files, testing::SkippedBy::Line);
}

std::string shown(const std::vector<Cells>& rows) {
	std::string out;
	for (const auto& row : rows) {
		for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + row[i].value_or("<null>");
		out += "\n";
	}
	return out;
}

const std::string kRemark3 = "Se omitió la línea 3, un comentario que empieza por #.";
const std::string kRemark2 = "Se omitió la línea 2, un comentario que empieza por #.";
const std::string kRowNames =
    "Cada fila tiene un campo más que la cabecera: la primera columna, la de los nombres de las filas, se llamó "
    "column0.";

std::vector<Fixture> fixtures() {
	std::vector<Fixture> out = {
	    // A quoted value holding "#" in the last column, beside a remark.
	    {"a quoted value that begins with the mark", "id,note\n1,\"# not a comment\"\n# a remark\n2,ok\n", ',',
	     {"id", "note"}, {3}, kRemark3},
	    {"a quoted value holding the mark", "id,note\n1,\"x # y\"\n# a remark\n2,ok\n", ',', {"id", "note"}, {3},
	     kRemark3},
	    {"a quoted line inside a value that begins with the mark", "id,note\n1,\"multi\n# line inside\"\n# a remark\n2,ok\n",
	     ',', {"id", "note"}, {4}, "Se omitió la línea 4, un comentario que empieza por #."},
	    {"every value quoted",
	     "\"id\",\"note\"\n\"1\",\"#\"\n\"2\",\"# b\"\n# a remark\n\"3\",\"x #\"\n\"4\",\"#, y\"\n\"5\",\"z\"\n"
	     "# another, remark, here\n\"6\",\"a, b\"\n",
	     ',', {"id", "note"}, {4, 8}, "Se omitieron las líneas 4 y 8, comentarios que empiezan por #."},
	    // A header one field shorter than its rows, over a first row of NA or
	    // empty cells.
	    {"row names over NA", "\"score\",\"grade\"\n\"1\",NA,\"A\"\n\"2\",6,\"B\"\n\"3\",7,\"C\"\n\"4\",8,\"D\"\n", ',',
	     {"column0", "score", "grade"}, {}, kRowNames},
	    {"row names over empty cells", "a,b\nx,,\ny,2,3\nz,4,5\n", ',', {"column0", "a", "b"}, {}, kRowNames},
	    // A header that begins with "#", a remark right after it.
	    {"a marked header, a remark", "#,Name,Score\n# remark\n1,Ann,5\n2,Bob,6\n3,Cy,7\n", ',', {"#", "Name", "Score"},
	     {2}, kRemark2},
	    {"a marked header, a remark, CR LF", "#,Name,Score\r\n# remark\r\n1,Ann,5\r\n2,Bob,6\r\n3,Cy,7\r\n", ',',
	     {"#", "Name", "Score"}, {2}, kRemark2},
	    {"a marked header, a remark, byte-order mark", "\xEF\xBB\xBF#,Name,Score\n# remark\n1,Ann,5\n2,Bob,6\n3,Cy,7\n",
	     ',', {"#", "Name", "Score"}, {2}, kRemark2},
	    {"a marked first name, a remark", "#CHROM,POS,ID\n# remark\n1,100,rs1\n2,200,rs2\n3,300,rs3\n", ',',
	     {"#CHROM", "POS", "ID"}, {2}, kRemark2},
	    {"a mark and a space, a remark, tabs", "# id\tname\tn\n# remark\n1\tAnn\t5\n2\tBob\t6\n3\tCy\t7\n", '\t',
	     {"# id", "name", "n"}, {2}, kRemark2},
	    // A one-field header over rows of another delimiter.
	    {"a header without the rows' delimiter", "x y\n15,887 24,651\n23,603 14,076\n", ',', {"x y", "column1", "column2"},
	     {}, "La cabecera tiene 2 campos menos que las filas: las últimas columnas se llamaron column1, column2."},
	    // A title above a header is named.
	    {"a title above a header", "Report, 2020\nid,name,score,team,city\n1,a,2,x,y\n", ',',
	     {"id", "name", "score", "team", "city"}, {1}, "Se omitió la línea 1, un título sobre la cabecera."},
	    {"two titles and remarks", "Report\nSeason, 2020\nid,name,score\n# remark\n1,a,2\n2,b,3\n# end\n", ',',
	     {"id", "name", "score"}, {1, 2, 4, 7},
	     "Se omitieron las líneas 1 y 2, títulos sobre la cabecera. Se omitieron las líneas 4 y 7, comentarios que "
	     "empiezan por #."},
	    // A title, a remark, then the header that names the rows below it.
	    {"a title, a remark, then the header", "Title\n# clean\nid,n\n1,2\n3,4\n", ',', {"id", "n"}, {1, 2},
	     "Se omitió la línea 1, un título sobre la cabecera. " + kRemark2},
	    {"a short header over a remark", "size,when\n# remark, x, y, z\nx,a,1\ny,b,2\n", ',',
	     {"column0", "size", "when"}, {2}, kRemark2 + " " + kRowNames},
	};
	// Past ten lines, the rest are counted.
	std::string many = "id,value\n";
	std::vector<int> lines;
	for (int i = 0; i < 15; ++i) {
		many += std::to_string(i) + "," + std::to_string(i * 2) + "\n# remark " + std::to_string(i) + "\n";
		lines.push_back(3 + 2 * i);
	}
	out.push_back({"fifteen remarks", many, ',', {"id", "value"}, lines,
	               "Se omitieron las líneas 3, 5, 7, 9, 11, 13, 15, 17, 19, 21 y 5 más, comentarios que empiezan por #."});
	return out;
}

TEST(CsvStructure, EveryRecordIsTheHeaderARowOrALineTheNoticeNames) {
	TempDir dir;
	const std::vector<Fixture> cases = fixtures();
	for (std::size_t i = 0; i < cases.size(); ++i) write_file(dir / (std::to_string(i) + ".csv"), cases[i].text);
	const auto reads = python_records(dir, cases);
	ASSERT_EQ(reads.size(), cases.size());
	for (std::size_t i = 0; i < cases.size(); ++i) {
		const Fixture& c = cases[i];
		SCOPED_TRACE(c.label);
		auto opened = open_cells(dir / (std::to_string(i) + ".csv"), dir / ("storage" + std::to_string(i)));
		if (!opened || reads[i].empty()) {
			ADD_FAILURE() << (opened ? "python read no record" : opened.error().text());
			continue;
		}
		EXPECT_EQ(opened->names, c.names);
		EXPECT_EQ(opened->notice, c.notice);
		// Python's first record left is the header; every other is a row,
		// padded to the columns.
		std::vector<Cells> rows(reads[i].begin() + 1, reads[i].end());
		for (auto& row : rows) row.resize(c.names.size());
		EXPECT_EQ(opened->rows, rows) << "opened:\n" << shown(opened->rows) << "python:\n" << shown(rows);
	}
}

// The records are read as python reads them: quotes only at a field's
// start, two quotes for one, line ends inside quotes, a blank line a record
// of no fields, and each record's first line counted over CR LF, LF and a
// lone CR alike.
TEST(CsvStructure, RecordsAreReadAsPythonReadsThem) {
	const std::string text = "a,\"b\"\"c\",\"d\r\ne\"\r\n\r\n  # x,\"y\"z\rq,r\n\"u\"v,w";
	std::vector<csv::Record> records;
	csv::read_records(text, 0, 0, csv::RecordRules{',', '"'}, true, [&](const csv::Record& record) {
		records.push_back(record);
		return true;
	});
	ASSERT_EQ(records.size(), 5u);
	EXPECT_EQ(records[0].fields, (std::vector<std::string>{"a", "b\"c", "d\r\ne"}));
	EXPECT_EQ(records[0].lines, 2u);
	EXPECT_EQ(records[1].count, 0u);
	EXPECT_EQ(records[1].line, 2u);
	EXPECT_TRUE(records[2].marked);
	EXPECT_EQ(records[2].fields, (std::vector<std::string>{"  # x", "yz"}));
	EXPECT_EQ(records[3].line, 4u);
	EXPECT_EQ(records[3].fields, (std::vector<std::string>{"q", "r"}));
	EXPECT_EQ(records[4].fields, (std::vector<std::string>{"uv", "w"}));
	EXPECT_EQ(records[4].line, 5u);
}

} // namespace
} // namespace murvanto::data
