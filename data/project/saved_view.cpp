/*
 * Accepts or refuses a saved view against a dataset's current columns without changing it.
 * validate_view takes the version, filters, sorting, the two column sections and the widths in
 * that order and returns at the first fault, so the order of the steps decides which error a view
 * with several faults reports.
 */
#include "data/project/saved_view.hpp"

#include <set>
#include <string>
#include <vector>

#include "data/sql/clauses.hpp"

namespace murvanto::data {
namespace {

Result<std::vector<std::string>> text_list(const Json& v) {
	static const auto codec = json::list_of(json::text());
	return decode_value(v, codec);
}

const Column* find_column(const std::vector<Column>& columns, const std::string& id) {
	for (const auto& column : columns) {
		if (column.id == id) return &column;
	}
	return nullptr;
}

Status require_column(const std::vector<Column>& columns, const std::string& id) {
	if (!find_column(columns, id)) return fail("Unknown column: " + id);
	return {};
}

// Each id once, each a current column; for every element the repeat is
// reported before the unknown id.
Status check_column_ids(const std::vector<Column>& columns, const std::vector<std::string>& ids) {
	std::set<std::string> seen;
	for (const auto& id : ids) {
		if (!seen.insert(id).second) return fail("Duplicate column: " + id);
		MV_RETURN_IF_ERROR(require_column(columns, id));
	}
	return {};
}

bool is_format_version(const Json& v) {
	// Only the JSON integer 1: neither 1.0 nor "1".
	if (v.is_number_unsigned()) return v.get<std::uint64_t>() == kViewFormatVersion;
	// Parsed text stores 1 as unsigned and is settled above; a value built in code from an int is
	// stored signed and comes here.
	if (v.is_number_integer()) return v.get<std::int64_t>() == static_cast<std::int64_t>(kViewFormatVersion);
	return false;
}

} // namespace

Status validate_view(const Json& view, const std::vector<Column>& columns, std::string_view row_id_column) {
	if (!view.is_object() || view.empty()) return fail("Unsupported view format version");
	if (auto version = view.find("formatVersion"); version == view.end() || !is_format_version(*version)) {
		return fail("Unsupported view format version");
	}

	auto filters_at = view.find("filters");
	if (filters_at == view.end()) return fail("Missing view filters");
	MV_ASSIGN_OR_RETURN(std::vector<Filter> filters, list_from_value<Filter>(*filters_at));
	auto sorting_at = view.find("sorting");
	if (sorting_at == view.end()) return fail("Missing view sorting");
	MV_ASSIGN_OR_RETURN(std::vector<SortRule> sorting, list_from_value<SortRule>(*sorting_at));

	// The same checks a page query makes, so a stored view always pages.
	MV_RETURN_IF_ERROR(where_clause(columns, filters));
	// The clauses built by these two calls are dropped; only whether they could be built counts.
	MV_RETURN_IF_ERROR(order_by_clause(columns, sorting, row_id_column));

	// Both sections must be objects, but each list in them may be absent. Repeats are looked for
	// within one list only, so a column may be both ordered and pinned.
	for (const char* section : {"columns", "variablePanel"}) {
		auto at = view.find(section);
		if (at == view.end() || !at->is_object()) return fail(std::string("Missing view ") + section);
		for (const char* list : {"order", "hidden", "pinned"}) {
			auto ids_at = at->find(list);
			if (ids_at == at->end()) continue;
			MV_ASSIGN_OR_RETURN(std::vector<std::string> ids, text_list(*ids_at));
			MV_RETURN_IF_ERROR(check_column_ids(columns, ids));
		}
	}

	// Cannot throw: the loop above has already found this section. The widths of `variablePanel`
	// are not looked at.
	const Json& layout = view.at("columns");
	if (auto widths = layout.find("widths"); widths != layout.end() && widths->is_object()) {
		// nlohmann's objects iterate in ascending byte order of their keys.
		for (auto it = widths->begin(); it != widths->end(); ++it) {
			MV_RETURN_IF_ERROR(require_column(columns, it.key()));
			const Json& width = it.value();
			if (!width.is_number()) return fail("Invalid column width");
			const double w = width.get<double>();
			// Written as a negated range so that NaN, which fails both comparisons, is refused as
			// well. A width of 10000 passes, 0 does not.
			if (!(w > 0 && w <= kMaxColumnWidth)) return fail("Invalid column width");
		}
	}
	return {};
}

} // namespace murvanto::data
