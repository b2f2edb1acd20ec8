// Column type conversion: a preview that counts the values a conversion
// would empty, then the change itself against the revision of that preview.
// The source and the imported rows are never touched: a conversion is a
// type override applied by the view chain.
#include <limits>

#include "data/store/derived.hpp"
#include "data/store/store.hpp"
#include "data/store/view_chain.hpp"

namespace murvanto::data {
namespace {

constexpr const char* kStaleCast = "La vista previa de conversión ha caducado. Vuelve a elegir el tipo.";

// The saved view without the filters on `column`; sort rules and everything
// else stay as they are.
Json view_without_filters_on(Json view, std::string_view column) {
	if (!view.is_object()) return view;
	auto filters = view.find("filters");
	if (filters == view.end() || !filters->is_array()) return view;
	Json kept = Json::array();
	for (auto& filter : *filters) {
		const bool on_column = filter.is_object() && filter.contains("column") && filter["column"].is_string() &&
		                       filter["column"].get_ref<const std::string&>() == column;
		if (!on_column) kept.push_back(std::move(filter));
	}
	*filters = std::move(kept);
	return view;
}

} // namespace

Result<std::pair<Column, std::string>> DataStore::cast_source(std::string_view column) const {
	for (std::size_t n = 0; n < derived_.size(); ++n) {
		if (derived_[n].id != column) continue;
		const std::string before = n == 0 ? "mv_typed" : "mv_formula_" + std::to_string(n - 1);
		MV_ASSIGN_OR_RETURN(Column described, describe_formula_column(*connection_, derived_[n], before));
		return std::pair{std::move(described), "mv_formula_raw_" + std::to_string(n)};
	}
	for (const auto* list : {&source_columns_, &result_columns_}) {
		for (const Column& stored : *list) {
			if (stored.id == column) return std::pair{stored, std::string("mv_raw")};
		}
	}
	return fail("Unknown column");
}

Result<CastPreview> DataStore::preview_cast(std::string_view column, std::optional<VariableKind> target) const {
	MV_RETURN_IF_ERROR(check_source());
	MV_ASSIGN_OR_RETURN(auto found, cast_source(column));
	const auto& [stored, relation] = found;
	MV_ASSIGN_OR_RETURN(CastCounts counts, view_chain().cast_counts(stored, target, relation));
	return CastPreview{info_.revision, counts.invalid, counts.non_null, std::move(counts.type)};
}

Result<CastResult> DataStore::cast_column(std::string_view column, std::optional<VariableKind> target,
                                          std::string_view expected_revision) {
	if (expected_revision != info_.revision) return fail(kStaleCast);
	// The preview's choice of numeric type serves the rebuild below: same rows.
	NumericChoicesScope choices(numeric_choices_);
	MV_RETURN_IF_ERROR(preview_cast(column, target));
	DatasetInfo before = info_;
	const std::uint64_t revision_before = type_revision_;
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> loaded, load_project());

	const std::string id(column);
	if (target) {
		info_.type_overrides[id] = *target;
	} else {
		info_.type_overrides.erase(id);
	}
	auto undo = [&](Error cause) { return restore_after_failure(std::move(before), revision_before, std::move(cause)).error(); };
	if (type_revision_ == std::numeric_limits<std::uint64_t>::max()) return fail(undo(Error::msg("Type revision overflow")));
	++type_revision_;
	if (Status applied = apply_column_types(); !applied) return fail(undo(applied.error()));
	Json view = loaded ? view_without_filters_on(loaded->view, column) : Json(nullptr);
	Json enrichments = loaded && !loaded->enrichments.is_null() ? loaded->enrichments : Json::array();
	auto saved = save_project(current_project(std::move(view), std::move(enrichments)));
	if (!saved) return fail(undo(saved.error()));
	return CastResult{info_, std::move(*saved)};
}

} // namespace murvanto::data
