#include "app/service/data_adapter.hpp"

#include "data/db/database.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

Result<std::string> DataAdapter::dataset_revision() {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*store_));
	MV_RETURN_IF_ERROR((*store)->check_source());
	return (*store)->info().revision;
}

Result<enrichment::RowInputs> DataAdapter::read_inputs(const std::string& row_id,
                                                       const std::vector<std::string>& columns) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*store_));
	enrichment::RowInputs inputs;
	inputs.revision = (*store)->info().revision;
	MV_ASSIGN_OR_RETURN(inputs.values, (*store)->row_values(row_id, columns));
	return inputs;
}

std::vector<Result<enrichment::RowInputs>> DataAdapter::read_inputs_many(const std::vector<std::string>& row_ids,
                                                                          const std::vector<std::string>& columns) {
	auto every_row_fails = [&](const Error& error) {
		return std::vector<Result<enrichment::RowInputs>>(row_ids.size(), std::unexpected(error));
	};
	auto store = lock_store(*store_);
	if (!store) return every_row_fails(store.error());
	auto rows = (**store)->rows_values(row_ids, columns);
	if (!rows) return every_row_fails(rows.error());
	const std::string& revision = (**store)->info().revision;
	std::vector<Result<enrichment::RowInputs>> out;
	out.reserve(rows->size());
	for (auto& row : *rows) {
		if (!row) {
			out.push_back(std::unexpected(std::move(row).error()));
		} else {
			out.push_back(enrichment::RowInputs{revision, std::move(*row)});
		}
	}
	return out;
}

Status DataAdapter::apply_result(const std::string& row_id, const std::string& column, const Json& value,
                                 const std::string&) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*store_));
	std::vector<data::CellUpdate> updates;
	updates.push_back(data::CellUpdate{row_id, column, (*store)->info().revision, value});
	return (*store)->apply_results(updates);
}

Status DataAdapter::apply_results(const std::vector<ResultWrite>& writes) {
	MV_ASSIGN_OR_RETURN(auto store, lock_store(*store_));
	std::vector<data::CellUpdate> updates;
	updates.reserve(writes.size());
	for (const ResultWrite& write : writes)
		updates.push_back(data::CellUpdate{write.row_id, write.column, (*store)->info().revision, write.value});
	return (*store)->apply_results(updates);
}

bool DataAdapter::closing() { return data::db::statements_stopped(); }

} // namespace murvanto::app
