/*
 * Keeps a run's decoded job and a tally of its plan cells in memory, so that status and retry
 * pauses need no new pass over the store. A track stands for the store only while the connection's
 * two change counters equal those it recorded. RunTracks::get hands out a kept track that passes
 * this test, or has RunTrack::read build one and keeps it. Code that writes a cell itself reports
 * it through moved and then calls seen, or the track no longer counts as valid.
 */
#include "enrichment/engine/run_track.hpp"

#include <algorithm>

#include "enrichment/engine/engine.hpp"
#include "enrichment/store/job_store.hpp"

namespace murvanto::enrichment {
namespace {

// Plan cells read per hold of the store lock while a track is read.
constexpr size_t kCellsPerHold = 2000;
// Reads begun again because the store changed meanwhile, before the last
// read is made in one hold of the lock.
constexpr int kSplitReads = 3;
// Tracks kept at once: the ticked run and a few the front-end asks about.
constexpr size_t kTracksKept = 4;

bool dispatchable(CellState state) { return state == CellState::Pending || state == CellState::Stale; }

} // namespace

// On success the guard is held again and the track matches the store at that moment. The lock may
// have been released in between, so whatever the caller read under the guard before the call can
// be outdated.
Result<std::shared_ptr<RunTrack>> RunTrack::read(StoreLock& store, std::optional<StoreLock::Guard>& guard,
                                                 const std::string& run_id) {
	for (int attempt = 0;; ++attempt) {
		// Attempts 0, 1 and 2 release the lock between batches. Attempt 3 keeps it throughout, so
		// no check can find a change and the loop ends.
		const bool split = attempt < kSplitReads;
		if (!guard) {
			MV_ASSIGN_OR_RETURN(StoreLock::Guard taken, store.lock());
			guard.emplace(std::move(taken));
		}
		// The job's body is copied under the lock and decoded after it.
		MV_ASSIGN_OR_RETURN(std::optional<std::string> body, job_store::read_body(guard->connection(), "jobs", run_id));
		if (!body) return fail(job_store::kUnknownRun);
		MV_ASSIGN_OR_RETURN(std::optional<uint64_t> calls, job_store::load_calls(guard->connection(), run_id));
		// Both counters are needed: SQLite's total changes cover this connection's own writes,
		// while the data version shows commits made by other connections.
		const int64_t changes = guard->connection().total_changes();
		const int64_t version = guard->connection().data_version();
		if (split) guard.reset();

		std::shared_ptr<RunTrack> track(new RunTrack());
		MV_ASSIGN_OR_RETURN(track->job, from_json<Job>(*body));
		body.reset();
		// The call count stored apart from the job's body takes precedence over the one decoded
		// from it.
		if (calls) track->job.calls = *calls;
		const std::vector<CellKey>& cells = track->job.plan.cells;
		track->states_.resize(cells.size());
		// A cursor equal to the number of cells means that none is pending or stale.
		track->cursor_ = cells.size();
		// A change to the store between two holds means the counts so far
		// may be stale: begin again.
		auto unchanged = [&]() {
			return guard->connection().total_changes() == changes && guard->connection().data_version() == version;
		};
		bool moved = false;
		// A plan of 4500 cells is read in batches of 2000, 2000 and 500.
		for (size_t first = 0; first < cells.size() && !moved; first += kCellsPerHold) {
			if (!guard) {
				MV_ASSIGN_OR_RETURN(StoreLock::Guard taken, store.lock());
				guard.emplace(std::move(taken));
				if (!unchanged()) {
					moved = true;
					break;
				}
			}
			const size_t end = std::min(cells.size(), first + kCellsPerHold);
			for (size_t position = first; position < end; ++position) {
				MV_ASSIGN_OR_RETURN(Cell cell, job_store::get_cell(guard->connection(), cells[position]));
				track->count_in(position, cell);
				if (dispatchable(cell.state)) track->cursor_ = std::min(track->cursor_, position);
			}
			if (split) guard.reset();
		}
		// The last batch also released the lock, so a write could have followed it. This check
		// covers that gap, and an empty plan, whose loop never runs.
		if (!moved && !guard) {
			MV_ASSIGN_OR_RETURN(StoreLock::Guard taken, store.lock());
			guard.emplace(std::move(taken));
			moved = !unchanged();
		}
		if (moved) continue;
		track->changes_ = changes;
		track->data_version_ = version;
		return track;
	}
}

Result<RunStatus> RunTrack::count(sqlite::Connection& connection, const std::string& run_id) {
	MV_ASSIGN_OR_RETURN(std::optional<std::string> body, job_store::read_body(connection, "jobs", run_id));
	if (!body) return fail(job_store::kUnknownRun);
	MV_ASSIGN_OR_RETURN(std::optional<uint64_t> calls, job_store::load_calls(connection, run_id));
	MV_ASSIGN_OR_RETURN(Job job, from_json<Job>(*body));
	body.reset();
	if (calls) job.calls = *calls;
	Cell read;
	// The track is built for this one answer and not kept. One Cell serves for all reads, as
	// of_cells is done with each before it asks for the next.
	MV_ASSIGN_OR_RETURN(std::shared_ptr<RunTrack> track,
	                    of_cells(std::move(job), [&](const CellKey& key) -> Result<const Cell*> {
		                    MV_ASSIGN_OR_RETURN(read, job_store::get_cell(connection, key));
		                    return &read;
	                    }));
	return track->status();
}

Result<std::shared_ptr<RunTrack>> RunTrack::of_cells(Job job,
                                                     const std::function<Result<const Cell*>(const CellKey&)>& cell_of) {
	std::shared_ptr<RunTrack> track(new RunTrack());
	track->job = std::move(job);
	const size_t count = track->job.plan.cells.size();
	track->states_.resize(count);
	track->cursor_ = count;
	for (size_t position = 0; position < count; ++position) {
		MV_ASSIGN_OR_RETURN(const Cell* cell, cell_of(track->job.plan.cells[position]));
		track->count_in(position, *cell);
		if (dispatchable(cell->state)) track->cursor_ = std::min(track->cursor_, position);
	}
	return track;
}

bool RunTrack::valid(sqlite::Connection& connection) const {
	return changes_ >= 0 && data_version_ >= 0 && connection.total_changes() == changes_ &&
	       connection.data_version() == data_version_;
}

// Call this only once the track reflects every write made so far, because valid will vouch for it
// from here on.
void RunTrack::seen(sqlite::Connection& connection) {
	changes_ = connection.total_changes();
	data_version_ = connection.data_version();
}

// Only adds to the tally; a position counted before must first be taken out, as moved does.
void RunTrack::count_in(size_t position, const Cell& cell) {
	states_[position] = cell.state;
	counts_[static_cast<size_t>(cell.state)] += 1;
	if (cell.state == CellState::Succeeded && !cell.applied && cell.value) unapplied_.insert(position);
	if (cell.state == CellState::Pending && cell.error && cell.error->starts_with("retryable:"))
		retrying_[position] = cell.attempts;
}

// The old state is still needed to lower its count, so this runs before count_in overwrites it.
// The cursor can only go back here: at 10, a cell 4 that turns stale brings it to 4.
void RunTrack::moved(size_t position, const Cell& cell) {
	counts_[static_cast<size_t>(states_[position])] -= 1;
	unapplied_.erase(position);
	retrying_.erase(position);
	count_in(position, cell);
	if (dispatchable(cell.state)) cursor_ = std::min(cursor_, position);
}

RunStatus RunTrack::status() const {
	RunStatus out;
	out.id = job.plan.id;
	out.state = job.state;
	out.error = job.error;
	out.succeeded = count(CellState::Succeeded);
	out.failed = count(CellState::Failed) + count(CellState::Blocked);
	// Pending is the remainder, stale cells included: of 10 cells with 6 succeeded, 1 failed and 1
	// blocked, 2 are pending.
	out.pending = job.plan.cells.size() - out.succeeded - out.failed;
	return out;
}

uint64_t RunTrack::retry_backoff() const {
	uint64_t pause = 0;
	for (const auto& [position, attempts] : retrying_)
		pause = std::max<uint64_t>(pause, uint64_t{1} << std::min<uint32_t>(attempts, 4));
	return pause;
}

void RunTracks::drop(const std::string& run_id) {
	std::lock_guard lock(mutex_);
	tracks_.erase(run_id);
	std::erase(order_, run_id);
}

Result<std::shared_ptr<RunTrack>> RunTracks::get(StoreLock& store, std::optional<StoreLock::Guard>& guard,
                                                 const std::string& run_id) {
	if (!guard) {
		MV_ASSIGN_OR_RETURN(StoreLock::Guard taken, store.lock());
		guard.emplace(std::move(taken));
	}
	if (std::shared_ptr<RunTrack> known = valid(guard->connection(), run_id)) return known;
	MV_ASSIGN_OR_RETURN(std::shared_ptr<RunTrack> track, RunTrack::read(store, guard, run_id));
	put(run_id, track);
	return track;
}

std::shared_ptr<RunTrack> RunTracks::valid(sqlite::Connection& connection, const std::string& run_id) const {
	std::shared_ptr<RunTrack> track;
	{
		std::lock_guard lock(mutex_);
		auto known = tracks_.find(run_id);
		if (known == tracks_.end()) return nullptr;
		// The shared pointer keeps the track alive after the mutex is released, even if another
		// thread evicts it before the counters are compared.
		track = known->second;
	}
	return track->valid(connection) ? track : nullptr;
}

void RunTracks::put(const std::string& run_id, std::shared_ptr<RunTrack> track) {
	std::lock_guard lock(mutex_);
	// Replacing a known run's track does not renew its place in the order. With a, b, c and d kept
	// in that order, adding e evicts a, however recently a was used.
	if (!tracks_.contains(run_id)) {
		order_.push_back(run_id);
		if (order_.size() > kTracksKept) {
			tracks_.erase(order_.front());
			order_.erase(order_.begin());
		}
	}
	tracks_.insert_or_assign(run_id, std::move(track));
}

} // namespace murvanto::enrichment
