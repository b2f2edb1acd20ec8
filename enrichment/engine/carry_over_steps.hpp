// What the carry-over's settling shares with the tests that check it
// against the settling it replaced: its sentences, the order definitions
// settle in and the test of a row still in the edited file.
#pragma once

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "enrichment/engine/definitions.hpp"
#include "enrichment/engine/engine.hpp"
#include "enrichment/engine/run_loop.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/sqlite.hpp"

namespace murvanto::enrichment::carry {

inline constexpr const char* kRowGone = "La fila ya no está en el archivo editado";
inline constexpr const char* kColumnGone = "Falta la columna de entrada en el archivo editado: ";
inline constexpr const char* kCarriedPause =
    "El archivo cambió y se abrió de nuevo; reanuda para pedir solo las celdas desactualizadas";
// The settling gives up when the program begins to close: every read is
// refused then, which says nothing of the rows.
inline constexpr const char* kClosing = "El programa se está cerrando; la próxima apertura revisa las celdas copiadas";
// Nor does a read refused because the file changed again (or went) while
// its rows were read: the copy stays to settle, as after a closing.
inline constexpr const char* kSourceMoved =
    "El archivo cambió mientras se revisaban las celdas copiadas; se revisan al abrirlo de nuevo.";

// Definitions before those that depend on them, so that a dependant is
// checked against its dependencies' rebased cells.
inline std::vector<std::string> dependency_order(const DefinitionMap& definitions) {
	std::vector<std::string> order;
	std::set<std::string> placed;
	std::set<std::string> visiting;
	auto visit = [&](auto& self, const std::string& id) -> void {
		if (placed.contains(id) || visiting.contains(id)) return;
		auto found = definitions.find(id);
		if (found == definitions.end()) return;
		visiting.insert(id);
		for (const std::string& dependency : found->second.depends_on) self(self, dependency);
		visiting.erase(id);
		placed.insert(id);
		order.push_back(id);
	};
	for (const auto& [id, definition] : definitions) visit(visit, id);
	return order;
}

// Whether a cell's value is the answer it stands by: answered, out of date,
// or blocked since its row or an input went.
inline bool holds_answer(const Cell& cell) {
	if (!cell.value) return false;
	return cell.state == CellState::Succeeded || cell.state == CellState::Stale || cell.state == CellState::Blocked;
}

// Whether a cell waiting for a call (a run that asks answered cells again had
// not reached it, or its call was cut off or cancelled) may still hold the
// answer it was given before: that answer, which the user saw and paid for,
// is the cell's until a new one comes, whichever run gave it. A cell whose
// last call failed is not: the failure is what it shows, and it is asked again.
inline bool may_hold_earlier_answer(const Cell& cell) {
	if (!cell.value) return false;
	if (cell.state != CellState::Pending && cell.state != CellState::Running && cell.state != CellState::Cancelled)
		return false;
	return !cell.error || *cell.error == job_store::kInterrupted;
}

// The answer such a waiting cell still holds: the last outcome of its
// history, when that is an answer and the cell's value is that answer's.
// A cell whose last call failed holds none, even once a later start has
// cleared the failure to ask it again: its answer was the error. Its
// fingerprint and definition revision are those the answer was given under
// (a call sent since may have put its own in the cell).
inline Result<std::optional<Cell>> earlier_answer(sqlite::Connection& connection, const Cell& cell) {
	if (!may_hold_earlier_answer(cell)) return std::optional<Cell>();
	MV_ASSIGN_OR_RETURN(std::optional<Cell> entry, job_store::last_outcome(connection, cell.key, kAnswerDiscarded));
	if (!entry || entry->state != CellState::Succeeded || entry->value != cell.value) return std::optional<Cell>();
	return entry;
}

// A waiting cell whose earlier answer holds over the new dataset is answered
// again, as the answer left it.
inline void restore_answer(Cell& cell, const Cell& answer) {
	cell.state = CellState::Succeeded;
	cell.error.reset();
	cell.definition_revision = answer.definition_revision;
	cell.input_snapshot = answer.input_snapshot;
	cell.evidence = answer.evidence;
}

inline bool row_exists(const std::string& row_id, const CarryOverSource& source) {
	if (!row_id.starts_with(source.new_row_prefix)) return false;
	const std::string_view number = std::string_view(row_id).substr(source.new_row_prefix.size());
	uint64_t row = 0;
	auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), row);
	return error == std::errc() && end == number.data() + number.size() && !number.empty() && row < source.row_count;
}

// Pauses the copied runs that were running or paused over the new revision,
// saying why; a run paused before it ever started is left to the start's
// checks. Returns the ids of the runs paused.
Result<std::vector<std::string>> pause_carried_runs(sqlite::Connection& connection, const std::string& revision);

} // namespace murvanto::enrichment::carry
