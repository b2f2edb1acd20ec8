#pragma once
// Which rows distributions and statistics read: every row of mv_data, or a
// reproducible uniform sample of row ids kept in the dataset's database
// (mv_analysis_sample) with the needed columns copied in lazily.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace murvanto::data {

// The analysed-row count the automatic mode picks for the dataset's columns.
struct AutoSampling {
	bool operator==(const AutoSampling&) const = default;
};
// Every row.
struct FullSampling {
	bool operator==(const FullSampling&) const = default;
};
// A chosen count of rows, 1 to kMaxSampleRows.
struct RowsSampling {
	std::uint64_t rows = 0;
	bool operator==(const RowsSampling&) const = default;
};

using AnalysisSampling = std::variant<AutoSampling, FullSampling, RowsSampling>;

inline constexpr std::uint64_t kMaxSampleRows = 5'000'000;

// The relation to read ("mv_data" or "mv_analysis_sample") and its row count.
struct AnalysisSource {
	std::string relation;
	std::uint64_t rows = 0;
	bool operator==(const AnalysisSource&) const = default;
};

// About 64 MiB of cells at 48 bytes each, spread over the columns; between
// 1,000 and 100,000 rows, a multiple of 1,000.
std::uint64_t automatic_sample_rows(std::uint64_t column_count);

// k distinct positions in [0, n), ascending: Floyd's algorithm over SplitMix64
// seeded afresh with 42, so the same n and k always give the same rows.
std::vector<std::uint64_t> draw_sample_rows(std::uint64_t n, std::uint64_t k);

} // namespace murvanto::data
