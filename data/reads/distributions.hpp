#pragma once
// Histograms, value counts and summaries of columns over the analysed rows,
// the filtered selection standing against all of them
// (DistributionReader, distribution_reader.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/text.hpp"
#include "data/reads/sampling.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

inline constexpr std::size_t kMaxDistributionColumns = 64;
// Value counts keep this many bins; one more row is read to detect the cut.
inline constexpr std::size_t kMaxValueBins = 256;
inline constexpr int kHistogramBins = 32;

struct DistributionOptions {
	AnalysisSampling sampling;
	// Absent: statistics for every column; present: only for those listed.
	std::optional<std::vector<std::string>> statistics;
};

struct DistributionResult {
	std::vector<Distribution> variables;
	std::uint64_t selected_count = 0;
	std::uint64_t total_rows = 0;
	std::uint64_t analyzed_rows = 0;
	bool sampled = false;
	std::uint64_t automatic_rows = 0;
	std::optional<std::string> deferred_reason;
	bool operator==(const DistributionResult&) const = default;
};

// Keys variables, selectedCount, totalRows, analyzedRows, sampled,
// automaticRows, deferredReason (left out when absent).
OrderedJson to_value(const DistributionResult& result);

} // namespace murvanto::data
