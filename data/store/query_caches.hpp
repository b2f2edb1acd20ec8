#pragma once
// Results computed over the current view chain. Whatever is cached here is
// dropped wholesale at every view rebuild and every write of result values
// (DataStore::clear_caches), so an entry never outlives the chain it counted.
// The store owns them; the page reader, the sampler and the distributions
// are handed them for the length of one call.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "data/records/types.hpp"

namespace murvanto::data {

struct QueryCaches {
	// Filtered row counts keyed by their exact WHERE text, oldest first.
	static constexpr std::size_t kMaxFilteredCounts = 16;
	std::deque<std::pair<std::string, std::uint64_t>> filtered_counts;

	// Analysed rows passing a condition text, oldest first (distribution_reader.cpp).
	static constexpr std::size_t kMaxSelectedCounts = 16;
	std::deque<std::pair<std::string, std::uint64_t>> selected_counts;
	// Unfiltered distributions by column id, with the ids' insertion order.
	static constexpr std::size_t kMaxDistributions = 256;
	std::map<std::string, Distribution> distribution_cache;
	std::deque<std::string> distribution_order;
	// (min, max) over the analysed rows of numeric and date columns.
	std::map<std::string, std::pair<double, double>> value_ranges;
	// The analysed-row target the analysis source was last prepared for, and
	// the columns present in mv_analysis_sample (analysis_sampler.cpp).
	std::optional<std::uint64_t> sample_rows;
	std::set<std::string> sampled_columns;

	void clear() { *this = QueryCaches{}; }
};

} // namespace murvanto::data
