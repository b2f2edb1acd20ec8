// Thousands of generated CSV files of every structure a file's head can
// have (titles, headers as wide as, shorter or longer than the rows, "#"
// headers, remarks above, under the header, among and after the rows,
// quoted values holding "#", quoted line ends, CR LF, a BOM, four
// delimiters), and the few fixed files that once lost a header, a row or a
// value without a word. structure_files.py writes each file beside what it
// must open as, worked out from python's csv module and the structure rule
// alone; each file is then opened as a user opens it and every record is
// accounted for: the header's names, every row's values, and the lines the
// opening's notice names as skipped titles and remarks.
//
// Values are compared as text, the way the engine reads them back; the
// generated values are written so that their text survives their column's
// typing (whole numbers without leading zeros, one-digit decimals, ISO dates,
// true/false, words). Only in a numeric column is a value compared as the
// number it spells (a fixed file's "076" reads back as 76).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/sources/csv/tests/generated_files.hpp"
#include "data/sources/csv/tests/opened_text.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::Cells;
using testing::Difference;
using testing::escaped;
using testing::same_value;
using testing::shown;

// Lines named as skipped: the numbers a notice writes, and how many more it
// counts past them.
struct Named {
	std::vector<int> lines;
	int more = 0;
	bool operator==(const Named&) const = default;
};

Named named_from(const std::vector<int>& lines) {
	Named out;
	for (std::size_t i = 0; i < lines.size(); ++i) {
		if (i < 10) {
			out.lines.push_back(lines[i]);
		} else {
			++out.more;
		}
	}
	return out;
}

struct Expected {
	std::string file;
	std::string delimiter;
	std::vector<std::string> tags;
	std::vector<std::string> names;
	std::vector<Cells> rows;
	std::vector<int> titles;
	std::vector<int> remarks;
	std::optional<std::string> notice;
};

std::vector<Expected> read_expected(const fs::path& path) {
	std::ifstream in(path);
	std::vector<Expected> out;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string word;
		words >> word;
		if (word == "file") {
			out.emplace_back();
			std::string delimiter, tags;
			words >> out.back().file >> delimiter >> tags;
			out.back().delimiter = *testing::unhex_cell("=" + delimiter);
			std::istringstream listed(tags);
			for (std::string tag; std::getline(listed, tag, ',');) out.back().tags.push_back(tag);
		} else if (word == "names") {
			for (std::string cell; words >> cell;) out.back().names.push_back(testing::unhex_cell(cell).value_or(""));
		} else if (word == "row") {
			Cells row;
			for (std::string cell; words >> cell;) row.push_back(testing::unhex_cell(cell));
			out.back().rows.push_back(std::move(row));
		} else if (word == "title" || word == "remark") {
			int number = 0;
			words >> number;
			(word == "title" ? out.back().titles : out.back().remarks).push_back(number);
		} else if (word == "notice") {
			std::string cell;
			words >> cell;
			out.back().notice = testing::unhex_cell(cell);
		}
	}
	return out;
}

using Opened = testing::OpenedCells;

// The lines named by the notice's sentences that end in `one` (a single
// line) or `many`.
Named named_in(const std::string& notice, const std::string& one, const std::string& many) {
	Named out;
	const auto sentences = testing::skipped_sentences(notice);
	for (const bool plural : {false, true}) {
		for (const auto& sentence : sentences) {
			if (sentence.plural != plural || sentence.reason != (plural ? many : one)) continue;
			out.lines.insert(out.lines.end(), sentence.lines.begin(), sentence.lines.end());
			out.more += sentence.more;
		}
	}
	return out;
}

std::string shown(const Named& named) {
	std::string out;
	for (const int line : named.lines) out += (out.empty() ? "" : ",") + std::to_string(line);
	if (named.more > 0) out += " +" + std::to_string(named.more);
	return out.empty() ? "none" : out;
}

Difference compare(const Expected& expected, const Result<Opened>& opened) {
	Difference out;
	if (!opened) {
		out.kinds.push_back("refused");
		out.account += "  refused: " + opened.error().text() + "\n";
		return out;
	}
	if (opened->names != expected.names) {
		out.kinds.push_back("names");
		out.account += "  names expected: " + shown(expected.names) + "\n  names got:      " + shown(opened->names) + "\n";
	}
	testing::compare_rows(expected.rows, *opened, same_value, out);
	const std::string notice = opened->notice.value_or("");
	const Named titles = named_in(notice, "un título sobre la cabecera", "títulos sobre la cabecera");
	const Named remarks = named_in(notice, "un comentario que empieza por #", "comentarios que empiezan por #");
	const bool skipped_right = titles == named_from(expected.titles) && remarks == named_from(expected.remarks);
	if (!skipped_right) {
		out.kinds.push_back("skipped lines");
		out.account += "  titles expected " + shown(named_from(expected.titles)) + ", named " + shown(titles) +
		               "; remarks expected " + shown(named_from(expected.remarks)) + ", named " + shown(remarks) + "\n";
	}
	if (opened->notice != expected.notice) {
		if (skipped_right) out.kinds.push_back("notice text");
		out.account += "  notice expected: " + escaped(expected.notice.value_or("<none>"), 400) +
		               "\n  notice got:      " + escaped(opened->notice.value_or("<none>"), 400) + "\n";
	}
	return out;
}

constexpr int kFilesPerSeed = 313;
// Every so many files are also opened as a whole.
constexpr std::size_t kWholeOpeningEvery = 32;
// Accounts of the files that open otherwise, per batch: one per kind of
// difference and shape, up to this many (every file, when looking into
// a change of the reader).
constexpr std::size_t kAccountsPerBatch = 8;
constexpr bool kAccountEveryFile = false;

// One run of the generator: its own seed, or the fixed files.
struct Batch {
	const char* name;
	int seed; // 0: the fixed files
};

void PrintTo(const Batch& batch, std::ostream* out) { *out << batch.name; }


std::vector<Batch> batches() {
	std::vector<Batch> out{{"FixedFiles", 0}};
	static const char* const names[] = {"Seed1", "Seed2",  "Seed3",  "Seed4",  "Seed5",  "Seed6",  "Seed7",  "Seed8",
	                                    "Seed9", "Seed10", "Seed11", "Seed12", "Seed13", "Seed14", "Seed15", "Seed16"};
	for (int i = 0; i < 16; ++i) out.push_back({names[i], 20261218 + i});
	return out;
}

class CsvStructureGenerated : public ::testing::TestWithParam<Batch> {};

TEST_P(CsvStructureGenerated, EveryRecordOpensAsTheHeaderARowOrANamedSkippedLine) {
	const Batch batch = GetParam();
	TempDir dir;
	const fs::path files = dir / "files";
	fs::create_directories(files);
	const std::string arguments = batch.seed == 0 ? "'--fixtures'"
	                                              : "'--seed', '" + std::to_string(batch.seed) + "', '--count', '" +
	                                                    std::to_string(kFilesPerSeed) + "'";
	std::string log;
	ASSERT_TRUE(testing::run_generator("data/sources/csv/tests/structure_files.py", files, arguments, &log)) << log;
	const std::vector<Expected> expected = read_expected(files / "expected.txt");
	ASSERT_EQ(expected.size(), batch.seed == 0 ? 17u : static_cast<std::size_t>(kFilesPerSeed));

	const fs::path scratch = dir / "scratch";
	fs::create_directories(scratch);
	auto importer = testing::Importer::make(scratch);
	ASSERT_TRUE(importer) << importer.error().text();
	// The shape each account is listed under, and the differences that lose nothing.
	testing::Tally tally({"equal", "rownames", "short", "long", "marked"}, {"skipped lines", "notice text"},
	                     batch.seed == 0 ? 17 : kAccountsPerBatch, kAccountEveryFile);
	for (std::size_t i = 0; i < expected.size(); ++i) {
		const Expected& e = expected[i];
		const auto opened = importer->open(files / e.file);
		if (batch.seed == 0 || i % kWholeOpeningEvery == 0) {
			// The light path stands for the opening: on these, both agree.
			const std::string differ = testing::differing_opening(opened, files / e.file, dir.path());
			EXPECT_EQ(differ, "") << e.file << ": \"" << escaped(testing::read_file(files / e.file)) << "\"";
		}
		tally.add(e.file, e.tags, compare(e, opened), testing::read_file(files / e.file));
	}
	if (tally.failed() > 0) ADD_FAILURE() << tally.summary(expected.size());
}

INSTANTIATE_TEST_SUITE_P(Files, CsvStructureGenerated, ::testing::ValuesIn(batches()),
                         [](const ::testing::TestParamInfo<Batch>& info) { return std::string(info.param.name); });

} // namespace
} // namespace murvanto::data
