// Result columns: enrichment outputs kept in mv_results and joined into the
// view chain like any other column.
#include <algorithm>
#include <map>
#include <optional>
#include <utility>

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

namespace {

// The staging table of a bulk write, private to the writing connection.
constexpr const char* kStageTable = "mv_result_stage";

// A validated update: the row id it names, or why it may not be written.
} // namespace

Status DataStore::apply_results(const std::vector<CellUpdate>& updates, ResultWrite how) {
	MV_RETURN_IF_ERROR(check_source());
	const bool bulk = how == ResultWrite::Bulk || (how == ResultWrite::Auto && updates.size() >= kBulkResultWrites);
	std::vector<CheckedUpdate> checked;
	checked.reserve(updates.size());
	if (!bulk) {
		for (const auto& update : updates) {
			if (update.dataset_revision != info_.revision) return fail(Error::source_changed());
			const Column* column = find_exact(result_columns_, update.column);
			if (!column) return fail("Result column must be registered");
			MV_RETURN_IF_ERROR(check_result_value(*connection_, *column, update.value));
			MV_ASSIGN_OR_RETURN(const std::uint64_t row_id, parse_row_identity(update.row_id, info_.id, info_.row_count));
			checked.push_back({row_id, &update});
		}
	} else {
		MV_ASSIGN_OR_RETURN(checked, check_in_bulk(updates));
	}

	db::Connection& conn = *connection_;
	MV_RETURN_IF_ERROR(conn.begin());
	auto write = [&]() -> Status {
		if (bulk) {
			MV_RETURN_IF_ERROR(write_in_bulk(checked));
		} else {
			for (const auto& item : checked) {
				MV_RETURN_IF_ERROR(conn.query(
				    "INSERT INTO mv_results VALUES (?,?,?) ON CONFLICT (rid,col) DO UPDATE SET value=excluded.value",
				    {item.row_id, item.update->column, to_compact_json(item.update->value)}));
			}
		}
		MV_RETURN_IF_ERROR(conn.execute("DELETE FROM mv_meta WHERE key='analysis_sample'"));
		return conn.commit();
	};
	if (Status written = write(); !written) {
		(void)conn.rollback();
		(void)conn.execute(std::string("DROP TABLE IF EXISTS ") + kStageTable);
		return written;
	}
	clear_caches();
	return {};
}

// The checks of the row-by-row path, in its order and with its first
// failure, but with every date text read by one statement instead of one
// statement each.
Result<std::vector<DataStore::CheckedUpdate>> DataStore::check_in_bulk(const std::vector<CellUpdate>& updates) {
	std::vector<CheckedUpdate> checked;
	checked.reserve(updates.size());
	// The first update that fails a check other than the date's, and its failure.
	std::optional<size_t> first_failure;
	Error failure;
	// The date texts to read, by their update's position, up to that update.
	std::vector<std::pair<size_t, std::string>> dates;
	for (size_t idx = 0; idx < updates.size() && !first_failure; ++idx) {
		const CellUpdate& update = updates[idx];
		auto refuse = [&](Error error) {
			first_failure = idx;
			failure = std::move(error);
		};
		if (update.dataset_revision != info_.revision) {
			refuse(Error::source_changed());
			break;
		}
		const Column* column = find_exact(result_columns_, update.column);
		if (!column) {
			refuse(Error::msg("Result column must be registered"));
			break;
		}
		if (column->kind == VariableKind::Date && update.value.is_string()) {
			dates.emplace_back(idx, update.value.get<std::string>());
		} else if (Status fits = check_result_value(*connection_, *column, update.value); !fits) {
			refuse(fits.error());
			break;
		}
		auto row_id = parse_row_identity(update.row_id, info_.id, info_.row_count);
		if (!row_id) {
			refuse(row_id.error());
			break;
		}
		checked.push_back({*row_id, &update});
	}
	if (!dates.empty()) {
		db::Connection& conn = *connection_;
		MV_RETURN_IF_ERROR(conn.execute(std::string("CREATE OR REPLACE TEMP TABLE ") + kStageTable +
		                                "(seq UBIGINT, text VARCHAR)"));
		auto read = [&]() -> Result<std::optional<std::uint64_t>> {
			{
				MV_ASSIGN_OR_RETURN(std::unique_ptr<db::Appender> appender, conn.appender(kStageTable));
				for (const auto& [idx, text] : dates)
					MV_RETURN_IF_ERROR(appender->append_row({static_cast<std::uint64_t>(idx), text}));
				MV_RETURN_IF_ERROR(appender->close());
			}
			MV_ASSIGN_OR_RETURN(db::QueryResult first, conn.query(std::string("SELECT min(seq) FROM ") + kStageTable +
			                                                      " WHERE TRY_CAST(text AS TIMESTAMP) IS NULL"));
			return first.scalar().as_uint64();
		};
		auto invalid = read();
		(void)conn.execute(std::string("DROP TABLE IF EXISTS ") + kStageTable);
		if (!invalid) return std::unexpected(std::move(invalid).error());
		// A date checked before the row identity of its own update.
		if (*invalid && (!first_failure || **invalid <= *first_failure)) return fail("Invalid date result");
	}
	if (first_failure) return std::unexpected(std::move(failure));
	return checked;
}

// The checked updates written by a few statements: staged once (a later
// update of the same cell replacing an earlier one), then the cells that
// have a value updated and the others inserted.
Status DataStore::write_in_bulk(const std::vector<CheckedUpdate>& checked) {
	db::Connection& conn = *connection_;
	MV_RETURN_IF_ERROR(conn.execute(std::string("CREATE OR REPLACE TEMP TABLE ") + kStageTable +
	                                "(rid UBIGINT, col VARCHAR, value VARCHAR NOT NULL)"));
	// The last update of each cell, in the order of the list.
	std::map<std::pair<std::uint64_t, std::string_view>, size_t> last;
	for (size_t idx = 0; idx < checked.size(); ++idx)
		last.insert_or_assign({checked[idx].row_id, checked[idx].update->column}, idx);
	{
		MV_ASSIGN_OR_RETURN(std::unique_ptr<db::Appender> appender, conn.appender(kStageTable));
		for (const auto& [cell, idx] : last) {
			MV_RETURN_IF_ERROR(appender->append_row(
			    {checked[idx].row_id, checked[idx].update->column, to_compact_json(checked[idx].update->value)}));
		}
		MV_RETURN_IF_ERROR(appender->close());
	}
	MV_RETURN_IF_ERROR(conn.execute(std::string("UPDATE mv_results SET value=s.value FROM ") + kStageTable +
	                                " s WHERE mv_results.rid=s.rid AND mv_results.col=s.col"));
	MV_RETURN_IF_ERROR(conn.execute(std::string("INSERT INTO mv_results SELECT s.rid, s.col, s.value FROM ") +
	                                kStageTable +
	                                " s WHERE NOT EXISTS (SELECT 1 FROM mv_results r WHERE r.rid=s.rid AND r.col=s.col)"));
	return conn.execute(std::string("DROP TABLE ") + kStageTable);
}

} // namespace murvanto::data
