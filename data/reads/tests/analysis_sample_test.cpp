// The two ways columns reach the analysis sample (widening it in place, or
// writing it anew with the columns joined on) must leave the same table:
// checked over seeded generated files, column by column and value by value.
#include <gtest/gtest.h>

#include <random>

#include "data/reads/analysis_sampler.hpp"
#include "data/sql/quote.hpp"
#include "data/store/store.hpp"
#include "data/testing/store_test_util.hpp"

namespace murvanto::data {
namespace {

namespace fs = std::filesystem;
using plots::quote_identifier;
using testing::open_ok;
using testing::TempDir;

// Puts the default threshold back however the test ends.
struct InPlaceRows {
	explicit InPlaceRows(std::uint64_t rows) { set_in_place_sample_rows(rows); }
	~InPlaceRows() { set_in_place_sample_rows(100'000); }
};

// A cell of a column of `kind`: integers, reals, words, dates, booleans,
// stamps, or numbers mixed with words; some cells empty.
std::string generated_cell(int kind, std::mt19937& random) {
	const int n = static_cast<int>(random() % 500);
	if (random() % 11 == 0) return "";
	switch (kind) {
	case 0: return std::to_string(n * 3 - 700);
	case 1: return std::to_string(n) + "." + std::to_string(n % 89);
	case 2: return "v" + std::to_string(n % 17);
	case 3: return "2023-1" + std::to_string(n % 3) + "-0" + std::to_string(n % 9 + 1);
	case 4: return n % 3 ? "false" : "true";
	case 5: return "2024-02-0" + std::to_string(n % 9 + 1) + " 1" + std::to_string(n % 10) + ":30:00";
	default: return n % 4 ? std::to_string(n) : "n/a";
	}
}

// The sample table as stored: its columns with their types, then every row
// in the order it is kept, each cell with its type.
std::vector<std::string> sample_of(const DataStore& store) {
	std::vector<std::string> out =
	    testing::rows_as_text(store, "SELECT column_name, column_type FROM (DESCRIBE mv_analysis_sample)");
	std::string cells;
	for (const auto& line : out) {
		const std::string q = quote_identifier(line.substr(0, line.find('|')));
		cells += (cells.empty() ? "" : ",") + std::string("typeof(") + q + "),CAST(" + q + " AS VARCHAR)";
	}
	for (auto& row : testing::rows_as_text(store, "SELECT " + cells + " FROM mv_analysis_sample")) out.push_back(std::move(row));
	return out;
}

TEST(AnalysisSampleCopies, InPlaceAndRewrittenSamplesHoldTheSameTable) {
	for (unsigned seed = 1; seed <= 6; ++seed) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		std::mt19937 random(seed);
		TempDir dir;
		const int columns = 6 + static_cast<int>(random() % 18);
		const int rows = 1500 + static_cast<int>(random() % 1500);
		std::vector<int> kinds;
		std::vector<std::string> ids;
		std::string csv;
		for (int c = 0; c < columns; ++c) {
			kinds.push_back(static_cast<int>(random() % 7));
			ids.push_back("c" + std::to_string(c));
			csv += (c ? "," : "") + ids.back();
		}
		csv += "\n";
		for (int r = 0; r < rows; ++r) {
			for (int c = 0; c < columns; ++c) csv += (c ? "," : "") + generated_cell(kinds[c], random);
			csv += "\n";
		}
		testing::write_file(dir / "data.csv", csv);

		// The same requests, in random groups with repeats, over both ways.
		std::vector<std::vector<std::string>> requests;
		for (int i = 0; i < 5; ++i) {
			std::vector<std::string> request;
			const int size = 1 + static_cast<int>(random() % 12);
			for (int k = 0; k < size; ++k) request.push_back(ids[random() % ids.size()]);
			requests.push_back(std::move(request));
		}
		const std::uint64_t sample_rows = 200 + random() % 800;
		const auto prepared = [&](std::uint64_t in_place_rows, const char* storage) {
			InPlaceRows threshold(in_place_rows);
			auto store = open_ok(dir / "data.csv", dir / storage);
			for (const auto& request : requests) {
				auto source = store->prepare_analysis_sample(RowsSampling{sample_rows}, request);
				EXPECT_TRUE(source) << source.error().text();
				if (source) EXPECT_EQ(*source, (AnalysisSource{"mv_analysis_sample", sample_rows}));
			}
			return store;
		};
		const auto in_place = prepared(UINT64_MAX, "in-place");
		const auto rewritten = prepared(0, "rewritten");
		ASSERT_TRUE(in_place && rewritten);
		EXPECT_EQ(sample_of(*in_place), sample_of(*rewritten));
		const std::string rid = quote_identifier(in_place->row_id_column());
		EXPECT_EQ(testing::rows_as_text(*in_place, "SELECT count(*) FROM (SELECT " + rid + " < lag(" + rid + ") OVER () AS back FROM "
		                                "mv_analysis_sample) WHERE back"),
		          std::vector<std::string>{"0|"});
	}
}

} // namespace
} // namespace murvanto::data
