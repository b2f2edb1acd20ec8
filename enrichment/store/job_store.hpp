#pragma once
// The job store's tables and statements: every row is a record's compact JSON
// under a text identity. Each operation runs on the connection while its
// caller holds the engine's store lock.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json/text.hpp"
#include "enrichment/store/sqlite.hpp"
#include "enrichment/records/types.hpp"

namespace murvanto::enrichment::job_store {

// 2: the runs' counts are kept in the store (1 had none, or kept them in
// another form); a build that knows only 1 calls a store of 2 not ours.
inline constexpr int kFormatVersion = 2;
inline constexpr const char* kUnknownRun = "Ejecución desconocida";
inline constexpr const char* kIncompatibleVersion = "Versión de trabajos no compatible";
inline constexpr const char* kInterrupted = "Interrumpida; reanudar puede repetir una llamada remota";
inline constexpr const char* kNotOurs = "El archivo de trabajos no es de Murvanto; no se ha modificado";
inline constexpr const char* kMadeByNewer =
    "El archivo de trabajos lo creó una versión más reciente de Murvanto; no se ha modificado";

// The journal settings every open sets first, outside any transaction.
extern const char* const kJournalBatch;
// The statements that lay down the schema at every open, in one transaction
// with the format version (each creates only what is missing).
extern const std::array<const char*, 8> kSchemaStatements;
// The tables of a whole store: one that lacks any was never made whole, and
// holds no work.
extern const std::array<const char*, 6> kTables;

// Identity texts of stored rows.
std::string cell_id(const CellKey& key);
// The compact JSON array [id, revision]: the identity of a `definition_versions` row.
std::string definition_version_id(std::string_view id, uint64_t revision);

// The digests with which the engine recognises unchanged work (64 lower-case hex digits).
std::string definition_fingerprint(const Definition& definition);
// One dependency of a cell: the dependency's id, the fingerprint of its cell
// in the same row and that cell's generation.
struct DependencyStamp {
	std::string id;
	std::string fingerprint;
	uint64_t generation = 0;
};
std::string input_fingerprint(const Definition& definition, std::string_view revision,
                              const std::map<std::string, Json>& inputs,
                              const std::vector<DependencyStamp>& dependencies);
// The same digest from the definition's compact JSON text, for callers that
// fingerprint many cells of one definition.
std::string input_fingerprint_of(std::string_view definition_json, std::string_view revision,
                                 const std::map<std::string, Json>& inputs,
                                 const std::vector<DependencyStamp>& dependencies);

// "SELECT body FROM <table> ORDER BY id": every body, ascending identity.
Result<std::vector<std::string>> list_bodies(sqlite::Connection& connection, std::string_view table);
// "SELECT body FROM <table> WHERE id=?1"; nothing when there is no such row.
Result<std::optional<std::string>> read_body(sqlite::Connection& connection, std::string_view table,
                                             std::string_view id);
// The upsert of one row.
Status upsert(sqlite::Connection& connection, std::string_view table, std::string_view id,
              std::string_view body);

// Every decoded body of a table, in identity order; the first failure ends the read.
template <class T>
Result<std::vector<T>> list_table(sqlite::Connection& connection, std::string_view table) {
	MV_ASSIGN_OR_RETURN(std::vector<std::string> bodies, list_bodies(connection, table));
	std::vector<T> out;
	out.reserve(bodies.size());
	for (const std::string& body : bodies) {
		MV_ASSIGN_OR_RETURN(T record, from_json<T>(body));
		out.push_back(std::move(record));
	}
	return out;
}

// The definitions by id.
std::map<std::string, Definition> defs(std::vector<Definition> definitions);
Result<std::map<std::string, Definition>> load_defs(sqlite::Connection& connection);

// The job of a run; "Ejecución desconocida" when there is none. A running
// job's count of calls is kept in a row of its own (see `save_calls`) and
// read together with the job.
Result<Job> load_job(sqlite::Connection& connection, std::string_view run_id);
// A job's stored body decoded, with the count of calls `load_calls` read.
Result<Job> decode_job(std::string_view body, std::optional<uint64_t> calls);
// Every job, in run id order, each with its count of calls as `load_job` reads it.
Result<std::vector<Job>> list_jobs(sqlite::Connection& connection);
// Writes the whole job; its count of calls is then the one in the job's row.
Status save_job(sqlite::Connection& connection, const Job& job);
// Records a new count of calls without writing the plan again: a tick's
// one durable write about its job, however many cells the plan holds.
Status save_calls(sqlite::Connection& connection, std::string_view run_id, uint64_t calls);
// The count `save_calls` recorded since the job was last written whole.
Result<std::optional<uint64_t>> load_calls(sqlite::Connection& connection, std::string_view run_id);
// The stored cell, or a fresh pending cell that is not stored.
Result<Cell> get_cell(sqlite::Connection& connection, const CellKey& key);
Status put_cell(sqlite::Connection& connection, const Cell& cell);

// Raises the generation of every stored cell of the given definitions (of one
// row when `row_id` is given), marks it stale and clears its error; value,
// evidence, fingerprint and the applied flag stay. Never creates a cell.
Status mark_stale(sqlite::Connection& connection, const std::set<std::string>& definition_ids,
                  const std::optional<std::string>& row_id);

// A job paused while still queued was never started: its resume must go
// through the start's checks. Remembered in the metadata table.
Status remember_unstarted_pause(sqlite::Connection& connection, std::string_view run_id);
Result<bool> is_unstarted_pause(sqlite::Connection& connection, std::string_view run_id);
Status forget_unstarted_pause(sqlite::Connection& connection, std::string_view run_id);

// A start under way: remembered, and committed, before the start's checks
// and resets, and forgotten in the transaction that sets the job running. A
// process that ends in between leaves the job queued with the mark, and the
// next open makes it a job paused before its start, which the user resumes.
Status remember_starting(sqlite::Connection& connection, std::string_view run_id);
Status forget_starting(sqlite::Connection& connection, std::string_view run_id);

// Work copied from an edited source's earlier dataset whose settling has not
// committed yet: written in the copy's transaction and forgotten in the
// settling's, so a process that ends in between leaves the mark and the next
// open settles the copy instead of keeping the old dataset's marks. It holds
// what the settling needs and no open after the first still knows: the
// revisions the old answers were made at and the definitions left behind.
struct UnsettledCarry {
	std::vector<std::string> old_revisions;
	std::vector<std::string> skipped;
};
inline constexpr std::string_view kUnsettledCarryId = "carry:unsettled";
std::string unsettled_carry_body(const UnsettledCarry& carry);
// The mark's text as `unsettled_carry_body` wrote it.
Result<UnsettledCarry> parse_unsettled_carry(std::string_view body);
Result<std::optional<UnsettledCarry>> read_unsettled_carry(sqlite::Connection& connection);
Status forget_unsettled_carry(sqlite::Connection& connection);
// What a committed settling found, kept (in the settling's transaction)
// until the opening has said it: an opening ended after the commit says it
// at the next. The body is the engine's.
Status remember_unshown_carry(sqlite::Connection& connection, std::string_view body);
Result<std::optional<std::string>> read_unshown_carry(sqlite::Connection& connection);
Status forget_unshown_carry(sqlite::Connection& connection);

// Records the cell as it stood when an answer came back.
Status append_history(sqlite::Connection& connection, const Cell& cell);
// The recorded snapshots of one cell, in the order they were written.
Result<std::vector<Cell>> read_history(sqlite::Connection& connection, const CellKey& key);
// The cell's last entry in its history but those whose error is
// `passed_over` (an answer that came back for a call the cell had moved on
// from): what the last call that counted gave, an answer or a failure.
Result<std::optional<Cell>> last_outcome(sqlite::Connection& connection, const CellKey& key,
                                         std::string_view passed_over);

// Runs `body` inside "BEGIN DEFERRED" ... "COMMIT"; a failure of the body or
// of the commit rolls back (when a transaction is still open) and is returned.
template <class F>
auto in_transaction(sqlite::Connection& connection, F&& body) -> decltype(body()) {
	MV_RETURN_IF_ERROR(connection.execute_batch("BEGIN DEFERRED"));
	auto result = body();
	if (result) {
		Status committed = connection.execute_batch("COMMIT");
		if (committed) return result;
		if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
		return std::unexpected(std::move(committed).error());
	}
	if (connection.in_transaction()) (void)connection.execute_batch("ROLLBACK");
	return result;
}

// A stored format version (the body of "formatVersion") that this build
// reads: an earlier one is brought up to this one by the open; a later one
// is refused with `kMadeByNewer`, 0 with `kIncompatibleVersion`.
Result<uint32_t> format_version_of(std::string_view body);

// Opens the store file, lays down the schema, checks the format version and
// puts back work an earlier process left running. Used by `Engine::open`.
// A store of a later format is refused before anything is written to it.
Result<std::unique_ptr<sqlite::Connection>> open_store(const std::filesystem::path& path);
// A second connection to a store `open_store` opened, only for reads: in WAL
// mode it reads the last commit while the first holds a transaction open.
Result<std::unique_ptr<sqlite::Connection>> open_reader(const std::filesystem::path& path);

} // namespace murvanto::enrichment::job_store
