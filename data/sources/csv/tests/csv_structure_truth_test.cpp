// Thousands of generated CSV files whose expectation is what the generator
// wrote, line by line (truth_files.py): titles, notes and "#" remarks above
// the header, blank lines and a BOM, headers as wide as the rows, one field
// short over the rows' names, beginning with "#" or of years, remarks among
// the rows, NA and empty first rows, short rows, footer notes, quoted values
// holding "#", the delimiter and line ends, four delimiters, tables of typed
// columns and of text alone. No rule of the reader's decides what a file
// must open as: each file is opened through the import and every record is
// accounted for (written_truth.hpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "data/sources/csv/tests/generated_files.hpp"
#include "data/sources/csv/tests/written_truth.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WrittenTruth;

struct WrittenFile {
	std::string file;
	std::vector<std::string> tags;
	WrittenTruth truth;
};

// A line's number, then its cells.
std::pair<int, testing::Cells> numbered_cells(std::istringstream& words) {
	std::pair<int, testing::Cells> out;
	words >> out.first;
	for (std::string cell; words >> cell;) out.second.push_back(testing::unhex_cell(cell));
	return out;
}

std::vector<WrittenFile> read_written(const fs::path& path) {
	std::ifstream in(path);
	std::vector<WrittenFile> out;
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string word;
		words >> word;
		if (word == "file") {
			out.emplace_back();
			std::string delimiter, tags;
			words >> out.back().file >> delimiter >> tags;
			std::istringstream listed(tags);
			for (std::string tag; std::getline(listed, tag, ',');) out.back().tags.push_back(tag);
			continue;
		}
		if (out.empty()) continue;
		WrittenTruth& truth = out.back().truth;
		if (word == "header") {
			words >> truth.header_line;
		} else if (word == "names") {
			for (std::string cell; words >> cell;) {
				truth.names.push_back(cell == "*" ? std::nullopt : testing::unhex_cell(cell));
			}
		} else if (word == "row") {
			truth.rows.push_back(numbered_cells(words).second);
		} else if (word == "footer") {
			auto [number, cells] = numbered_cells(words);
			truth.footers.push_back({number, std::move(cells)});
		} else if (word == "named" || word == "may") {
			int number = 0;
			words >> number;
			(word == "named" ? truth.named : truth.may).push_back(number);
		} else if (word == "padded") {
			words >> truth.padded;
		}
	}
	return out;
}

constexpr int kFilesPerSeed = 320;
// Every so many files are also opened as a whole.
constexpr std::size_t kWholeOpeningEvery = 40;
// Accounts of the files that open otherwise, per batch: one per kind of
// difference and shape, up to this many.
constexpr std::size_t kAccountsPerBatch = 10;

struct Batch {
	const char* name;
	int seed;
};

void PrintTo(const Batch& batch, std::ostream* out) { *out << batch.name; }

std::vector<Batch> batches() {
	static const char* const names[] = {"Seed1", "Seed2",  "Seed3",  "Seed4",  "Seed5",  "Seed6",  "Seed7",  "Seed8",
	                                    "Seed9", "Seed10", "Seed11", "Seed12", "Seed13", "Seed14", "Seed15", "Seed16"};
	std::vector<Batch> out;
	for (int i = 0; i < 16; ++i) out.push_back({names[i], 7305 + 31 * i});
	return out;
}

class CsvStructureTruth : public ::testing::TestWithParam<Batch> {};

TEST_P(CsvStructureTruth, EveryLineOpensAsWritten) {
	const Batch batch = GetParam();
	TempDir dir;
	const fs::path files = dir / "files";
	fs::create_directories(files);
	std::string log;
	ASSERT_TRUE(testing::run_generator("data/sources/csv/tests/truth_files.py", files,
	                                   "'--seed', '" + std::to_string(batch.seed) + "', '--count', '" +
	                                       std::to_string(kFilesPerSeed) + "'",
	                                   &log))
	    << log;
	const std::vector<WrittenFile> written = read_written(files / "expected.txt");
	ASSERT_EQ(written.size(), static_cast<std::size_t>(kFilesPerSeed));

	const fs::path scratch = dir / "scratch";
	fs::create_directories(scratch);
	auto importer = testing::Importer::make(scratch);
	ASSERT_TRUE(importer) << importer.error().text();
	// Accounts are listed under the header's shape.
	testing::Tally tally({"equal", "rownames", "marked", "years", "empty_name"}, testing::kLosslessKinds,
	                     kAccountsPerBatch);
	for (std::size_t i = 0; i < written.size(); ++i) {
		const WrittenFile& w = written[i];
		const auto opened = importer->open(files / w.file);
		if (i % kWholeOpeningEvery == 0) {
			// The light path stands for the opening: on these, both agree.
			EXPECT_EQ(testing::differing_opening(opened, files / w.file, dir.path()), "")
			    << w.file << ": \"" << testing::escaped(testing::read_file(files / w.file)) << "\"";
		}
		tally.add(w.file, w.tags, testing::written_differs(w.truth, opened), testing::read_file(files / w.file));
	}
	if (tally.failed() > 0) ADD_FAILURE() << tally.summary(written.size());
}

INSTANTIATE_TEST_SUITE_P(Files, CsvStructureTruth, ::testing::ValuesIn(batches()),
                         [](const ::testing::TestParamInfo<Batch>& info) { return std::string(info.param.name); });

} // namespace
} // namespace murvanto::data
