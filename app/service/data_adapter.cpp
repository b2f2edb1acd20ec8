#include "app/service/data_adapter.hpp"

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

} // namespace murvanto::app
