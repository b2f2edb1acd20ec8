// Result columns: enrichment outputs kept in mv_results and joined into the
// view chain like any other column.
#include <algorithm>

#include "common/text.hpp"
#include "data/reads/rows.hpp"
#include "data/store/store.hpp"
#include "data/store/view_chain.hpp"

namespace murvanto::data {
namespace {

const Column* find_exact(const std::vector<Column>& columns, const std::string& id) {
	for (const auto& column : columns) {
		if (column.id == id) return &column;
	}
	return nullptr;
}

// A JSON value that the view's cast of its column kind reads back as written.
Status check_result_value(db::Connection& conn, const Column& column, const Json& value) {
	constexpr const char* kMismatch = "Result value does not match column kind";
	if (value.is_null()) return {};
	switch (column.kind) {
	case VariableKind::Numeric:
		if (!value.is_number()) return fail(kMismatch);
		return {};
	case VariableKind::Boolean:
		if (!value.is_boolean()) return fail(kMismatch);
		return {};
	case VariableKind::Multivalued:
		if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_string(); })) {
			return fail(kMismatch);
		}
		return {};
	case VariableKind::Categorical:
	case VariableKind::Text:
		if (!value.is_string()) return fail(kMismatch);
		return {};
	case VariableKind::Date: {
		if (!value.is_string()) return fail(kMismatch);
		MV_ASSIGN_OR_RETURN(db::QueryResult checked, conn.query("SELECT TRY_CAST(? AS TIMESTAMP) IS NOT NULL",
		                                                        {value.get<std::string>()}));
		if (!checked.scalar().as_bool().value_or(false)) return fail("Invalid date result");
		return {};
	}
	}
	return fail(kMismatch);
}

} // namespace

Status DataStore::ensure_result_column(Column column) {
	MV_ASSIGN_OR_RETURN(bool added, register_result_column(std::move(column)));
	if (!added) return {};
	MV_ASSIGN_OR_RETURN(std::vector<Column> derived_columns, rebuild_views());
	(void)derived_columns;
	return apply_column_types();
}

Result<bool> DataStore::register_result_column(Column column) {
	auto clashes = [&](std::string_view id) { return ascii_iequals(id, column.id); };
	const bool taken = std::any_of(source_columns_.begin(), source_columns_.end(),
	                               [&](const Column& c) { return clashes(c.id); }) ||
	                   std::any_of(derived_.begin(), derived_.end(),
	                               [&](const DerivedDefinition& d) { return clashes(d.id); }) ||
	                   clashes(row_id_column_);
	if (taken) return fail("Cannot replace source or calculated column");
	column.data_type = std::string(result_sql_type(column.kind));
	for (const auto& registered : result_columns_) {
		if (!clashes(registered.id)) continue;
		if (registered == column) return false;
		return fail("Result column definition changed; use a new column ID");
	}
	if (column.id.empty()) return fail("Column ID cannot be empty");

	MV_RETURN_IF_ERROR(connection_->query("INSERT INTO mv_columns VALUES (?,?)", {column.id, to_json(column)}));
	result_columns_.push_back(column);
	info_.columns.push_back(std::move(column));
	return true;
}

Status DataStore::apply_results(const std::vector<CellUpdate>& updates) {
	MV_RETURN_IF_ERROR(check_source());
	struct Checked {
		std::uint64_t row_id;
		const CellUpdate* update;
	};
	std::vector<Checked> checked;
	checked.reserve(updates.size());
	for (const auto& update : updates) {
		if (update.dataset_revision != info_.revision) return fail(Error::source_changed());
		const Column* column = find_exact(result_columns_, update.column);
		if (!column) return fail("Result column must be registered");
		MV_RETURN_IF_ERROR(check_result_value(*connection_, *column, update.value));
		MV_ASSIGN_OR_RETURN(const std::uint64_t row_id, parse_row_identity(update.row_id, info_.id, info_.row_count));
		checked.push_back({row_id, &update});
	}

	db::Connection& conn = *connection_;
	MV_RETURN_IF_ERROR(conn.begin());
	auto write = [&]() -> Status {
		for (const auto& item : checked) {
			MV_RETURN_IF_ERROR(conn.query(
			    "INSERT INTO mv_results VALUES (?,?,?) ON CONFLICT (rid,col) DO UPDATE SET value=excluded.value",
			    {item.row_id, item.update->column, to_compact_json(item.update->value)}));
		}
		MV_RETURN_IF_ERROR(conn.execute("DELETE FROM mv_meta WHERE key='analysis_sample'"));
		return conn.commit();
	};
	if (Status written = write(); !written) {
		(void)conn.rollback();
		return written;
	}
	clear_caches();
	return {};
}

} // namespace murvanto::data
