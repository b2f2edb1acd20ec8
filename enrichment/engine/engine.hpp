#pragma once
// The enrichment engine of one dataset: its three outside interfaces and its
// job store. Shared between the dataset's session and its run workers.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "enrichment/engine/interfaces.hpp"
#include "enrichment/engine/run_status.hpp"
#include "enrichment/engine/run_track.hpp"
#include "enrichment/records/preview.hpp"
#include "enrichment/store/job_store.hpp"
#include "enrichment/store/store_lock.hpp"

namespace murvanto::enrichment {

// What an edited source's new dataset needs to take over the enrichment
// work of the dataset it was opened as before (carry_over.cpp).
struct CarryOverSource {
	// The old dataset's job store, only read.
	std::filesystem::path store;
	// Row identities "<old id>:<n>" become "<new id>:<n>".
	std::string old_row_prefix;
	std::string new_row_prefix;
	// The revisions the old answers may have been fingerprinted at.
	std::vector<std::string> old_revisions;
	// The new dataset's rows (identities "<new id>:0" up to one less) and column ids.
	uint64_t row_count = 0;
	std::vector<std::string> columns;
	// The new dataset's own columns, which no copied definition may write.
	std::vector<std::string> taken_columns;
};

// What became of the carried answers: an answer whose row's inputs are as
// they were stays answered (and is written into the new dataset); every
// other answer is stale, or blocked when its row or an input column is gone.
// Cells never answered are not among them: they stay pending (and are
// counted apart), or are blocked uncounted when their row or column is gone.
struct CarryOverSummary {
	uint64_t definitions = 0;
	uint64_t current = 0;
	uint64_t stale = 0;
	uint64_t blocked = 0;
	uint64_t pending = 0;
	// Runs that were under way or paused: paused, to resume over the new dataset.
	std::vector<std::string> paused_runs;
	// Definitions the copy left behind: their output column is now one of the file's.
	std::vector<std::string> skipped;
	bool operator==(const CarryOverSummary&) const = default;
};

class Engine {
public:
	// Opens or creates the job store at `path` (the dataset id followed by
	// ".jobs.sqlite"), checks its format version and recovers work left
	// running by an earlier process. On failure no engine exists.
	static Result<std::shared_ptr<Engine>> open(std::filesystem::path path, std::shared_ptr<DataAccess> data,
	                                            std::shared_ptr<CredentialStore> credentials,
	                                            std::shared_ptr<Provider> provider);

	Engine(const Engine&) = delete;
	Engine& operator=(const Engine&) = delete;

	// The stored definitions as they were saved, in ascending byte order of
	// their ids. Takes the store lock.
	Result<std::vector<Definition>> list_definitions();
	// Validates the definition with the stored ones and stores it with its new
	// revision (1, or the stored one plus 1; the given revision is ignored),
	// with a copy under its id and revision, making its cells and those of its
	// dependants stale. All of it in one transaction. Takes the store lock.
	Status save_definition(Definition definition);
	// Removes the definition unless another depends on it; its cells become
	// stale and stay. An unknown id changes nothing. Takes the store lock.
	Status delete_definition(const std::string& id);
	// The ids of the stored runs, in ascending byte order. Takes the store lock.
	Result<std::vector<std::string>> run_ids();

	// ---- runs (run_engine.cpp, run_loop.cpp) ----
	// Works out the cells, estimated calls and missing inputs of a request and
	// stores the plan as a queued job.
	Result<RunPlan> plan(const std::vector<CellKey>& keys, RunMode mode, bool include_prerequisites,
	                     bool include_dependents, uint64_t concurrency, uint64_t max_calls);
	// Checks the queued plan still holds and is affordable, resets its cells
	// and sets it running; one running or paused job per dataset. The reads
	// come first, in short holds of the store lock; the resets' transaction
	// then holds it, and meanwhile the same dataset's cells, definitions and
	// this run's status answer from the last commit.
	Result<RunStatus> start(const std::string& run_id);
	// Ticks until the job leaves `running`, sleeping between ticks.
	Result<RunStatus> run_to_completion(const std::string& run_id);
	// One write-back pass, one dispatched batch and its answers.
	Result<RunStatus> tick(const std::string& run_id);
	// Pause (`Paused`), resume (`Running`) or cancel (`Cancelled`) a run.
	Status set_run_state(const std::string& run_id, JobState target);
	Result<RunStatus> status(const std::string& run_id);
	// Every stored run's status, in ascending run id.
	Result<std::vector<RunStatus>> list_runs();
	// The stored cell of each key (a fresh pending cell when none), in order.
	Result<std::vector<Cell>> get_cells(const std::vector<CellKey>& keys);
	// The recorded answers of a cell, oldest first.
	Result<std::vector<Cell>> history(const CellKey& key);

	// ---- an edited source's new dataset (carry_over.cpp) ----
	// Copies the old dataset's job store into this one when it is still
	// empty and the old one holds any work (nothing is copied otherwise:
	// false). The copy is marked unsettled in the same transaction, with the
	// definitions left behind because their output column is taken
	// (unsettled_carry). Takes the store lock.
	Result<bool> copy_carried(const CarryOverSource& source);
	// After the copy and once the result columns exist: each copied cell is
	// checked against the new dataset's row, rebased onto its revision when
	// its inputs are unchanged (its value written into the dataset), made
	// stale or blocked otherwise; unfinished runs are paused over the new
	// revision. All of it, the applied marks and the end of the unsettled
	// mark commit together, after the dataset has committed the values.
	// Takes the store lock.
	Result<CarryOverSummary> settle_carried(const CarryOverSource& source);
	// A copy whose settling never committed (the process ended in between):
	// what its settling needs that only the first open knew. Takes the store lock.
	Result<std::optional<job_store::UnsettledCarry>> unsettled_carry();
	// What the last settling found, until the opening has said it: kept in
	// the settling's own transaction, so that an opening ended after its
	// commit says it at the next. Both take the store lock.
	Result<std::optional<CarryOverSummary>> unshown_carry();
	Status forget_shown_carry();

	// ---- at every open (result_repair.cpp) ----
	// Puts back into the dataset each answer the store marks applied that the
	// dataset lacks, and writes (and marks) each answer stored but never
	// applied that still holds; the number of values written. Takes the store lock.
	Result<uint64_t> repair_results();

	// ---- the column composer (assistant.cpp, preview.cpp); nothing stored ----
	// A formula typed after "sql:" without any call, or the assistant's
	// proposal, an enrichment's dependencies completed from the stored
	// definitions and checked with them.
	Result<ColumnProposal> suggest_column(const ColumnAssistantRequest& request);
	// The assistant's enrichment definition, completed and checked as above.
	Result<EnrichmentSuggestion> suggest(const EnrichmentAssistantRequest& request);
	// The definition as given tried on at most 3 rows, one call per distinct
	// row, all at once; a row's failure is that row's error.
	Result<EnrichmentPreview> preview(const Definition& definition, const std::vector<std::string>& row_ids);

	// Lock order: tick lock, then the store lock, then the dataset store's
	// own lock (taken inside each `DataAccess` call). Provider calls are never
	// made while the store lock is held.
	std::shared_ptr<DataAccess> data;
	std::shared_ptr<CredentialStore> credentials;
	std::shared_ptr<Provider> provider;
	StoreLock store;
	// Taken only by a tick, and only by trying: a tick that finds it taken does nothing.
	std::mutex tick_lock;
	// What ticks know of runs without reading every plan cell; used only
	// with the store lock held.
	RunTracks run_tracks;

private:
	Engine(std::shared_ptr<DataAccess> data_access, std::shared_ptr<CredentialStore> credential_store,
	       std::shared_ptr<Provider> providers, std::unique_ptr<sqlite::Connection> connection,
	       std::unique_ptr<sqlite::Connection> reader)
	    : data(std::move(data_access)), credentials(std::move(credential_store)), provider(std::move(providers)),
	      store(std::move(connection), std::move(reader)) {}
};

} // namespace murvanto::enrichment
