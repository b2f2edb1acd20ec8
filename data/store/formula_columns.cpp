// Formula columns of the store: preview on a few rows, then creation against
// the revision and fingerprint the preview returned.
#include <algorithm>

#include "common/sha256.hpp"
#include "data/reads/rows.hpp"
#include "data/reads/value_cap.hpp"
#include "data/sql/cells.hpp"
#include "data/sql/quote.hpp"
#include "data/store/derived.hpp"
#include "data/store/store.hpp"

namespace murvanto::data {
namespace {

constexpr std::size_t kMaxPreviewRows = 3;
constexpr std::size_t kMaxPreviewInputBytes = 64000;

// The figures inside these sentences are typed by hand: 128 repeats kMaxFormulaColumns, 3
// kMaxPreviewRows and 64 KB kMaxPreviewInputBytes. Changing a limit means changing its sentence
// too.
constexpr const char* kTooManyFormulas = "Este archivo ya tiene 128 columnas calculadas.";
constexpr const char* kTooManyRows = "La vista previa admite como máximo 3 filas.";
constexpr const char* kInputsTooLarge = "Las entradas de la muestra superan 64 KB por fila.";
constexpr const char* kStalePreview = "La fórmula o los datos cambiaron. Revisa de nuevo la vista previa.";
constexpr const char* kValueTooLarge = "El valor de la fórmula supera 256.000 bytes, el máximo de un valor.";
constexpr const char* kValueNeedsMemory = "La fórmula necesita más memoria de la que admite una columna calculada.";

} // namespace

// Hashes, in fixed order, the revision, the definition, the columns, the type overrides and the
// formulas already saved. Because derived_ is part of it, saving any formula makes the
// fingerprints of earlier previews stale, including that of the formula just saved.
Result<std::string> DataStore::formula_fingerprint(const DerivedDefinition& definition) const {
	OrderedJson overrides = OrderedJson::object();
	for (const auto& [id, kind] : info_.type_overrides) overrides[id] = std::string(to_string(kind));
	OrderedJson state = OrderedJson::array();
	state.push_back(info_.revision);
	state.push_back(to_value(definition));
	state.push_back(to_value(info_.columns));
	state.push_back(std::move(overrides));
	state.push_back(to_value(derived_));
	std::string text;
	// A state that cannot be written as JSON comes back as an error of the Result, not as an
	// exception through the store.
	try {
		text = to_compact_json(state);
	} catch (const std::exception& e) {
		return fail(Error::json(e.what()));
	}
	return sha256_hex(text);
}

// Validates and describes the formula once, then evaluates it row by row over mv_data without
// changing the store. `filters` count only when `row_ids` is not given; an empty list of ids runs
// the checks and evaluates no row.
Result<DerivedPreview> DataStore::preview_derived_column(const DerivedDefinition& definition,
                                                         const std::optional<std::vector<std::string>>& row_ids,
                                                         const std::vector<Filter>& filters) const {
	MV_RETURN_IF_ERROR(check_source());
	// With 127 saved the formula may become the 128th; with 128 it is refused before any parsing.
	if (derived_.size() >= kMaxFormulaColumns) return fail(kTooManyFormulas);
	MV_ASSIGN_OR_RETURN(std::vector<std::string> inputs,
	                    validate_formula(*connection_, definition, info_.columns, row_id_column_));
	MV_ASSIGN_OR_RETURN(Column column, describe_formula_column(*connection_, definition, "mv_data"));

	std::vector<std::string> chosen;
	if (row_ids) {
		// Counted before repeats are dropped: the same id four times is refused, while ids a, a, b
		// pass and give two preview rows.
		if (row_ids->size() > kMaxPreviewRows) return fail(kTooManyRows);
		chosen = *row_ids;
	} else {
		MV_ASSIGN_OR_RETURN(chosen, this->row_ids(filters, 0, kMaxPreviewRows));
	}

	DerivedPreview preview;
	MV_ASSIGN_OR_RETURN(const std::string capped, capped_formula_expression(*connection_, definition));
	const std::string value = formula_value_expression(capped, column.kind);
	std::vector<std::string> seen;
	for (const std::string& identity : chosen) {
		if (std::find(seen.begin(), seen.end(), identity) != seen.end()) continue;
		seen.push_back(identity);
		// The identity becomes an integer here, so the WHERE clause below is built from digits and
		// not from the caller's text.
		MV_ASSIGN_OR_RETURN(const std::uint64_t rid, parse_row_identity(identity, info_.id, info_.row_count));
		auto read = row_values(identity, inputs);
		// One input past the bound of a cell is past the bound of the row.
		if (!read) return fail(is_oversized_cell(read.error()) ? Error::msg(kInputsTooLarge) : read.error());
		std::map<std::string, Json> values = std::move(*read);
		Json compact = Json::object();
		for (const auto& [id, cell] : values) compact[id] = cell;
		// The size is that of the compact JSON, with ids, quotes and braces: {"a":"xy"} counts 10
		// bytes. A row of exactly 64000 bytes still passes.
		if (to_compact_json(compact).size() > kMaxPreviewInputBytes) return fail(kInputsTooLarge);
		db::ReadLimits limits;
		limits.max_value_bytes = db::kMaxValueBytes;
		limits.oversized = [](std::size_t) { return Error::msg(kValueTooLarge); };
		// The value is read as text, and decode_value turns it back by the described column's
		// kind.
		auto result = connection_->query("SELECT " + capped_cell("CAST(" + value + " AS VARCHAR)") +
		                                     " FROM mv_data WHERE " + plots::quote_identifier(row_id_column_) + "=" +
		                                     std::to_string(rid),
		                                 {}, limits);
		if (!result) {
			// A step too large to even be built (format with a width of
			// gigabytes) ends in the engine's allocation failure.
			if (connection_->last_failure() == db::FailureKind::OutOfMemory) return fail(kValueNeedsMemory);
			return fail(std::move(result).error());
		}
		std::optional<std::string> text;
		// A query that returns no row leaves the text unset, and decode_value receives it that
		// way.
		if (!result->rows.empty()) text = result->rows.front().at(0).as_text();
		MV_ASSIGN_OR_RETURN(Json decoded, decode_value(text, column));
		preview.rows.push_back(DerivedPreviewRow{identity, std::move(values), std::move(decoded)});
	}

	// Checked again after the reads, so a source found changed meanwhile yields an error, not a
	// preview of mixed states.
	MV_RETURN_IF_ERROR(check_source());
	MV_ASSIGN_OR_RETURN(preview.fingerprint, formula_fingerprint(definition));
	preview.dataset_revision = info_.revision;
	preview.column = std::move(column);
	preview.input_columns = std::move(inputs);
	// Counts the whole dataset, not the rows the filters match; an unknown row count is reported
	// as 0.
	preview.total_rows = info_.row_count.value_or(0);
	return preview;
}

// Accepts the formula only while the revision and fingerprint still equal those of the preview,
// then applies it to the views and saves the project. If either step fails, the formula is taken
// out again.
Result<DerivedColumnResult> DataStore::create_derived_column(const DerivedDefinition& definition,
                                                             std::string_view expected_revision,
                                                             std::string_view expected_fingerprint) {
	MV_RETURN_IF_ERROR(check_source());
	// Must be computed before the definition joins derived_, which the hash covers.
	MV_ASSIGN_OR_RETURN(std::string fingerprint, formula_fingerprint(definition));
	if (expected_revision != info_.revision || expected_fingerprint != fingerprint) return fail(kStalePreview);
	// The empty id list repeats the limit, validation and description checks without evaluating a
	// row; only the column is used from the result.
	MV_ASSIGN_OR_RETURN(DerivedPreview checked,
	                    preview_derived_column(definition, std::vector<std::string>{}, {}));
	// Loaded before anything changes, so a failure here needs no undo.
	MV_ASSIGN_OR_RETURN(std::optional<ProjectFile> loaded, load_project());

	DatasetInfo before = info_;
	derived_.push_back(definition);
	// Can run only once, since it pops the formula and moves `before` away; each caller returns
	// straight after it. The pop comes first so that the rebuilt views no longer include the
	// formula.
	auto undo = [&](Error cause) -> Error {
		derived_.pop_back();
		Status restored = restore_after_failure(std::move(before), type_revision_, std::move(cause));
		return restored.error();
	};
	if (Status applied = apply_column_types(); !applied) return fail(undo(applied.error()));
	// The saved view and enrichments are passed on, so that saving the formula does not replace
	// them with empty ones.
	Json view = loaded ? loaded->view : Json(nullptr);
	Json enrichments = loaded && !loaded->enrichments.is_null() ? loaded->enrichments : Json::array();
	auto saved = save_project(current_project(std::move(view), std::move(enrichments)));
	if (!saved) return fail(undo(saved.error()));
	return DerivedColumnResult{info_, std::move(checked.column), std::move(*saved)};
}

// Never returns success: it gives back `cause` once the views are rebuilt, or the rebuild's own
// error if that fails, which is why undo can read error() unchecked. The info and type revision
// are put back before the rebuild.
Status DataStore::restore_after_failure(DatasetInfo info, std::uint64_t type_revision, Error cause) {
	info_ = std::move(info);
	type_revision_ = type_revision;
	MV_RETURN_IF_ERROR(rebuild_views());
	return fail(std::move(cause));
}

} // namespace murvanto::data
