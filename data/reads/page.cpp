#include "data/reads/page.hpp"

#include "common/json/record.hpp"

namespace murvanto::data {

template <>
const json::Codec<PageRequest>& codec_of<PageRequest>() {
	using namespace json;
	static const auto record = Record<PageRequest>("struct PageRequest")
	                               .required("datasetId", &PageRequest::dataset_id, text())
	                               .required("columns", &PageRequest::columns, list_of(text()))
	                               .required("filters", &PageRequest::filters, list_of(codec_of<Filter>()))
	                               .required("sorting", &PageRequest::sorting, list_of(codec_of<SortRule>()))
	                               .required("offset", &PageRequest::offset, u64())
	                               .required("limit", &PageRequest::limit, u32());
	static const auto codec = record.codec();
	return codec;
}

OrderedJson to_value(const PageRequest& request) { return codec_of<PageRequest>().write(request); }

template <>
const json::Codec<Page>& codec_of<Page>() {
	using namespace json;
	static const auto record = Record<Page>("struct Page")
	                               .required("rows", &Page::rows, list_of(codec_of<Row>()))
	                               .required("filteredCount", &Page::filtered_count, u64())
	                               .required("datasetRevision", &Page::dataset_revision, text());
	static const auto codec = record.codec();
	return codec;
}

OrderedJson to_value(const Page& page) { return codec_of<Page>().write(page); }

} // namespace murvanto::data
