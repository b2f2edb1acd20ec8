#pragma once
// One page of a dataset's table as the front-end asks for it (PageRequest) and
// gets it back (Page). The reading itself is PageReader (page_reader.hpp).
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "data/records/types.hpp"

namespace murvanto::data {

struct PageRequest {
	std::string dataset_id;
	std::vector<std::string> columns;
	std::vector<Filter> filters;
	std::vector<SortRule> sorting;
	std::uint64_t offset = 0;
	std::uint32_t limit = 0;
	bool operator==(const PageRequest&) const = default;
};

struct Page {
	std::vector<Row> rows;
	// Rows passing the filters over the whole dataset, not only this page.
	std::uint64_t filtered_count = 0;
	// The dataset revision the page was read at.
	std::string dataset_revision;
	bool operator==(const Page&) const = default;
};

// Keys datasetId, columns, filters, sorting, offset, limit, every one
// required; the record may also be the array of its six members in order.
// `offset` must fit 64 unsigned bits and `limit` 32.
template <>
const json::Codec<PageRequest>& codec_of<PageRequest>();
OrderedJson to_value(const PageRequest& request);
// Keys rows, filteredCount, datasetRevision.
template <>
const json::Codec<Page>& codec_of<Page>();
OrderedJson to_value(const Page& page);

} // namespace murvanto::data
