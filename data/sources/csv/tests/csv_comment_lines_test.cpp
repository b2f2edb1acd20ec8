// Generated CSV files with "#" in many places (titles, remarks among the
// rows, rows and values that begin with it, values holding it, quoted or
// not, rows shorter than the header), each opened as a user opens it and
// compared cell by cell with python's csv module, from which only the lines
// that begin with "#" and do not split into the header's number of fields
// are left out. The engine's comment option applies to every line of a file
// it is chosen for, so only the whole file tells whether it cut anything.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "data/sources/csv/csv.hpp"
#include "data/sources/csv/scratch_file.hpp"
#include "data/store/store.hpp"
#include "data/sources/csv/tests/opened_text.hpp"
#include "data/testing/fixture_tools.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Reads each file given as (path, delimiter) with the csv module and writes,
// per file, a line "file", the header and the rows one per line: each cell in
// hex after "=", or "-" for an empty or missing one (the engine reads an
// empty field as NULL), cells separated by spaces; then "comments" and the
// line each comment begins on, counted from 1.
constexpr std::string_view kPythonReader = R"(
import csv, re, sys

def read(path, delimiter):
    with open(path, newline='', encoding='utf-8') as f:
        text = f.read()
    lines = [line for line in re.split(r'(?<=\n)', text) if line]
    taken = []
    fed = [0]
    def feed():
        for line in lines:
            taken.append(line)
            fed[0] += 1
            yield line
    header, rows, comments = None, [], []
    for record in csv.reader(feed(), delimiter=delimiter):
        first = taken[0] if taken else ''
        at = fed[0] - len(taken) + 1
        taken.clear()
        if not record:
            continue
        begins = first.lstrip(' \t').startswith('#')
        if header is None:
            if begins:
                comments.append(at)
            else:
                header = record
            continue
        if begins and len(record) != len(header):
            comments.append(at)
            continue
        rows.append(record + [None] * (len(header) - len(record)))
    return header or [], rows, comments

def cell(value):
    return '-' if value is None or value == '' else '=' + value.encode('utf-8').hex()

with open(OUT, 'w') as out:
    for path, delimiter in FILES:
        header, rows, comments = read(path, delimiter)
        out.write('file\n')
        for row in [header] + rows:
            out.write(' '.join(cell(v) for v in row) + '\n')
        out.write('comments' + ''.join(' %d' % at for at in comments) + '\n')
)";

struct Read {
	std::vector<std::vector<std::optional<std::string>>> rows; // the header first
	std::vector<std::uint64_t> comments;
};

// Python's reading of every file, in their order.
std::vector<Read> python_reads(const TempDir& dir, const std::vector<std::pair<fs::path, char>>& files) {
	const fs::path out = dir / "python.txt";
	std::string list = "FILES = [";
	for (const auto& [path, delimiter] : files) {
		list += "(" + testing::py_path(path) + ", " + (delimiter == '\t' ? std::string("'\\t'") : "'" + std::string(1, delimiter) + "'") + "),";
	}
	list += "]\nOUT = " + testing::py_path(out) + "\n";
	std::string log;
	EXPECT_TRUE(testing::run_python(list + std::string(kPythonReader), &log)) << log;
	std::ifstream in(out);
	std::vector<Read> reads;
	std::string line;
	while (std::getline(in, line)) {
		if (line == "file") {
			reads.emplace_back();
		} else if (line.starts_with("comments")) {
			std::istringstream lines(line.substr(8));
			for (std::uint64_t at; lines >> at;) reads.back().comments.push_back(at);
		} else {
			std::istringstream cells(line);
			std::vector<std::optional<std::string>> row;
			for (std::string cell; cells >> cell;) row.push_back(testing::unhex_cell(cell));
			reads.back().rows.push_back(std::move(row));
		}
	}
	return reads;
}

// A seeded writer of CSV files in which "#" stands wherever a real file puts it.
class CommentedCsv {
public:
	explicit CommentedCsv(std::uint32_t seed) : random_(seed) {}

	struct File {
		std::string text;
		char delimiter;
	};

	File next() {
		const char delimiters[] = {',', ';', '\t', '|'};
		File file{"", delimiters[pick(4)]};
		const std::string end = chance(4) ? "\r\n" : "\n";
		const std::size_t columns = 2 + pick(4);
		// The engine's parallel reader refuses short rows padded in a file
		// whose quoted values hold line ends, and its sniffer reads a short
		// row of one quoted value holding the delimiter without quotes:
		// such files are no part of this.
		ragged_ = chance(2);
		const auto line = [&](const std::vector<std::string>& fields) {
			std::string out;
			for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? std::string(1, file.delimiter) : "") + fields[i];
			return out + end;
		};
		// Titles above the header.
		for (std::size_t titles = pick(3); titles > 0; --titles) {
			file.text += std::string(chance(5) ? "  " : "") + "# " + word() + " " + word() + end;
		}
		// Each column holds whole numbers, numbers marked with "#", or words.
		std::vector<int> kinds;
		std::vector<std::string> header;
		for (std::size_t c = 0; c < columns; ++c) {
			kinds.push_back(static_cast<int>(pick(3)));
			header.push_back((chance(8) ? "n#" : "c") + std::to_string(c));
		}
		file.text += line(header);
		for (std::size_t rows = 3 + pick(25); rows > 0; --rows) {
			if (chance(6)) {
				file.text += remark(columns, file.delimiter, end) + end;
				continue;
			}
			std::size_t width = columns;
			// A shorter row, padded by the reader; one that would begin
			// with "#" would be a comment, so it does not.
			if (ragged_ && chance(6)) width = 1 + pick(columns - 1);
			std::vector<std::string> fields;
			for (std::size_t c = 0; c < width; ++c) fields.push_back(value(kinds[c], file.delimiter, end));
			if (width < columns && begins_with_mark(fields.front())) fields.front() = std::to_string(pick(100));
			if (width == columns && chance(12)) fields.front() = "#" + word();
			file.text += line(fields);
		}
		return file;
	}

private:
	std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
	bool chance(std::size_t one_in) { return pick(one_in) == 0; }

	static bool begins_with_mark(const std::string& field) {
		const std::size_t first = field.find_first_not_of(" \t");
		return first != std::string::npos && field[first] == '#';
	}

	std::string word() {
		static const char* const words[] = {"red", "blue", "alpha", "note", "x", "total", "Madrid", "uno"};
		return words[pick(8)];
	}

	// A remark among the rows: it begins with "#" and never splits into the
	// header's number of fields; a quoted value in it may hold the
	// delimiter or run over several lines, as notes written by a
	// spreadsheet do.
	std::string remark(std::size_t columns, char delimiter, const std::string& end) {
		std::string out = std::string(chance(4) ? " " : "") + "#" + (chance(2) ? " " : "") + word();
		std::size_t fields = 1 + pick(columns + 2);
		if (fields == columns) ++fields;
		for (std::size_t f = 1; f < fields; ++f) {
			out += std::string(1, delimiter);
			if (!chance(3)) {
				out += word();
			} else if (chance(2)) {
				out += "\"" + word() + end + word() + (chance(2) ? end + "#" + word() : "") + "\"";
			} else {
				out += "\"" + word() + std::string(1, delimiter) + word() + "\"";
			}
		}
		return out;
	}

	std::string value(int kind, char delimiter, const std::string& end) {
		if (chance(15)) return "";
		if (kind == 0) return std::to_string(static_cast<int>(pick(2000)) - 500);
		if (kind == 1) return (chance(3) ? "#" : "") + std::to_string(pick(99));
		switch (pick(9)) {
		case 0: return word() + " #" + word();
		case 1: return "#" + word();
		case 2: return word() + "#" + word();
		case 3: return " #" + word();
		case 4: return ragged_ ? word() : "\"" + word() + std::string(1, delimiter) + " #" + word() + "\"";
		case 5: return ragged_ ? word() : "\"" + word() + end + "#" + word() + "\"";
		case 6: return "\"say \"\"#" + word() + "\"\"\"";
		case 7: return "# " + word();
		default: return word();
		}
	}

	std::mt19937 random_;
	bool ragged_ = false;
};

std::string shown(const std::vector<std::optional<std::string>>& row) {
	std::string out;
	for (const auto& cell : row) out += (out.empty() ? "" : " | ") + cell.value_or("<null>");
	return out;
}

// The notice's sentence naming the comment lines: each line up to ten,
// then how many more.
std::string comments_sentence(const std::vector<std::uint64_t>& lines) {
	if (lines.size() == 1) return "Se omitió la línea " + std::to_string(lines[0]) + ", un comentario que empieza por #.";
	std::string listed;
	const std::size_t shown_lines = std::min<std::size_t>(lines.size(), 10);
	for (std::size_t i = 0; i < shown_lines; ++i) {
		listed += (i == 0 ? "" : i + 1 == shown_lines && lines.size() <= 10 ? " y " : ", ") + std::to_string(lines[i]);
	}
	if (lines.size() > 10) listed += " y " + std::to_string(lines.size() - 10) + " más";
	return "Se omitieron las líneas " + listed + ", comentarios que empiezan por #.";
}

TEST(CsvCommentLines, GeneratedFilesOpenAsPythonReadsThemLessTheirComments) {
	TempDir dir;
	CommentedCsv writer(20261217);
	constexpr std::size_t kFiles = 80;
	std::vector<CommentedCsv::File> files;
	std::vector<std::pair<fs::path, char>> listed;
	for (std::size_t i = 0; i < kFiles; ++i) {
		files.push_back(writer.next());
		listed.emplace_back(dir / ("f" + std::to_string(i) + ".csv"), files.back().delimiter);
		write_file(listed.back().first, files.back().text);
	}
	const std::vector<Read> expected = python_reads(dir, listed);
	ASSERT_EQ(expected.size(), kFiles);
	for (std::size_t i = 0; i < kFiles; ++i) {
		const std::string label = "file " + std::to_string(i) + ":\n" + files[i].text;
		auto opened = testing::open_cells(listed[i].first, dir / ("storage" + std::to_string(i)));
		ASSERT_TRUE(opened) << label << opened.error().text();
		// The column names first, as python's reading gives the header.
		opened->rows.insert(opened->rows.begin(), testing::Cells(opened->names.begin(), opened->names.end()));
		std::string both_readings = "opened:\n";
		for (const auto& row : opened->rows) both_readings += shown(row) + "\n";
		both_readings += "python:\n";
		for (const auto& row : expected[i].rows) both_readings += shown(row) + "\n";
		ASSERT_EQ(opened->rows.size(), expected[i].rows.size()) << label << both_readings;
		for (std::size_t r = 0; r < opened->rows.size(); ++r) {
			EXPECT_EQ(shown(opened->rows[r]), shown(expected[i].rows[r])) << label << "row " << r;
		}
		const std::string notice = opened->notice.value_or("");
		if (expected[i].comments.empty()) {
			EXPECT_EQ(notice.find("comentario"), std::string::npos) << label << notice;
		} else {
			EXPECT_NE(notice.find(comments_sentence(expected[i].comments)), std::string::npos) << label << notice;
		}
	}
}

std::string contents(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// The copy goes where the import's other copies and the dataset's own files
// go, never to the system's temporary folder (a RAM disk on many systems,
// where a large file's copy takes memory, and whose filling the user cannot
// tell from a full data folder).
TEST(CsvCommentLines, TheBlankedCopyIsWrittenInTheImportsFolder) {
	TempDir dir;
	const fs::path file = dir / "remarks.csv";
	std::string text = "id,name\n";
	for (int i = 0; i < 50; ++i) text += std::to_string(i) + ",a #" + std::to_string(i) + "\n";
	text += "# source: league site\n";
	write_file(file, text);
	const fs::path folder = dir / "storage";
	const csv::ScratchFolder scratch(folder);
	auto conn = testing::memory_connection();
	auto plan = csv::plan_read(*conn, file.string());
	ASSERT_TRUE(plan) << plan.error().text();
	ASSERT_TRUE(plan->read_from);
	char target[4096] = {};
	const std::string link = plan->read_from->engine_path();
	ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
	EXPECT_TRUE(std::string(target).starts_with(folder.string() + "/")) << target;
}

} // namespace
} // namespace murvanto::data
