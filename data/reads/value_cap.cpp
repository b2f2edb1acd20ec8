#include "data/reads/value_cap.hpp"

namespace murvanto::data {

std::string capped_cell(const std::string& expression) {
	// left() counts characters: a text within the bound has no more
	// characters than bytes, so it comes back whole.
	return "left(" + expression + "," + std::to_string(db::kMaxValueBytes + 1) + ")";
}

namespace {

std::string oversized_tail() {
	return "\" holds a value of more than " + std::to_string(db::kMaxValueBytes) +
	       " bytes, the most one cell may carry; hide the column to read the others";
}

} // namespace

std::string oversized_cell_message(const Column& column) { return "The column \"" + column.name + oversized_tail(); }

bool is_oversized_cell(const Error& error) {
	return error.kind == ErrorKind::Message && error.message.starts_with("The column \"") &&
	       error.message.ends_with(oversized_tail());
}

db::ReadLimits cell_limits(std::vector<Column> columns, std::size_t first) {
	db::ReadLimits limits;
	limits.max_value_bytes = db::kMaxValueBytes;
	limits.oversized = [columns = std::move(columns), first](std::size_t at) {
		if (at < first || at - first >= columns.size()) {
			return Error::msg("A value holds more than " + std::to_string(db::kMaxValueBytes) +
			                  " bytes, the most one cell may carry");
		}
		return Error::msg(oversized_cell_message(columns[at - first]));
	};
	return limits;
}

} // namespace murvanto::data
