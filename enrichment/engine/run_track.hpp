#pragma once
// What a run's ticks know of its plan without reading every cell again: the
// job as stored, each plan cell's state, counts kept from the state changes,
// and the first position that may still be dispatched. The job store stays
// the truth: a track counts only while nothing but the run itself has
// written to the store since the track last saw it (SQLite's change counters
// tell), and is otherwise read again from the store.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "enrichment/engine/run_status.hpp"
#include "enrichment/records/types.hpp"
#include "enrichment/store/store_lock.hpp"

namespace murvanto::enrichment {

class RunTrack {
public:
	// Reads the run's job and every plan cell, in short holds of the store
	// lock; returns with `guard` held and the track valid.
	static Result<std::shared_ptr<RunTrack>> read(StoreLock& store, std::optional<StoreLock::Guard>& guard,
	                                              const std::string& run_id);
	// The run's status counted from its job and every plan cell as
	// `connection` reads them; nothing is kept. What the store's own counts
	// of the run stand for (a test keeps the two equal).
	static Result<RunStatus> count(sqlite::Connection& connection, const std::string& run_id);
	// The track of `job` from its plan cells as they stand in the store, as
	// the caller holding the store lock already has them; valid once `seen`.
	static Result<std::shared_ptr<RunTrack>> of_cells(Job job,
	                                                  const std::function<Result<const Cell*>(const CellKey&)>& cell_of);

	// Nothing but this run's own tracked writes changed the store since.
	bool valid(sqlite::Connection& connection) const;
	// Called after the tracked writes, with the store lock still held.
	void seen(sqlite::Connection& connection);

	// The cell at `position` is now `state` (with its applied flag, whether it
	// holds a value, and its error for the retry pause).
	void moved(size_t position, const Cell& cell);

	RunStatus status() const;
	// The pause before the next tick: 2^min(attempts, 4) seconds for the
	// longest waiting retryable cell, or 0.
	uint64_t retry_backoff() const;
	uint64_t count(CellState state) const { return counts_[static_cast<size_t>(state)]; }
	CellState state(size_t position) const { return states_[position]; }
	// No plan cell before this position is pending or stale.
	size_t cursor() const { return cursor_; }
	void set_cursor(size_t position) { cursor_ = position; }
	// Plan positions of succeeded cells holding a value not yet written into the dataset.
	const std::set<size_t>& unapplied() const { return unapplied_; }

	Job job;

private:
	RunTrack() = default;
	void count_in(size_t position, const Cell& cell);

	std::vector<CellState> states_;
	std::array<uint64_t, 7> counts_{};
	std::set<size_t> unapplied_;
	// Plan positions of pending cells waiting for a retry, with their attempts.
	std::map<size_t, uint32_t> retrying_;
	size_t cursor_ = 0;
	int64_t changes_ = -1;
	int64_t data_version_ = -1;
};

// The tracks of the runs lately ticked or started; used with the store lock held.
class RunTracks {
public:
	// The run's valid track, read again when the store changed; returns with
	// `guard` held.
	Result<std::shared_ptr<RunTrack>> get(StoreLock& store, std::optional<StoreLock::Guard>& guard,
	                                      const std::string& run_id);
	// Keeps a track made elsewhere (valid, with the store lock held).
	void put(const std::string& run_id, std::shared_ptr<RunTrack> track);
	// The run's kept track when it is valid, else null; nothing is read.
	std::shared_ptr<RunTrack> valid(sqlite::Connection& connection, const std::string& run_id) const;
	// Forgets a track whose update failed part way.
	void drop(const std::string& run_id);

private:
	// Guards the map alone.
	mutable std::mutex mutex_;
	std::map<std::string, std::shared_ptr<RunTrack>> tracks_;
	std::vector<std::string> order_;
};

} // namespace murvanto::enrichment
