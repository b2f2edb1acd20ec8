#pragma once
// A session's dataset store, which may be released while the dataset sits
// unused and is reopened on its next use. An open store keeps a database
// instance (memory up to its limit, two threads); a released one keeps only
// what reopening needs and what describes the dataset meanwhile.
//
// The slot is the store's lock: every caller takes it through lock_store,
// which reopens a released store before handing the guard over, so callers
// (the command bodies, the engine's data adapter) never see the difference.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/guarded.hpp"
#include "data/sources/source_signature.hpp"
#include "data/store/store.hpp"

namespace murvanto::app {

class StoreShelf;

class StoreSlot : public Guarded<std::shared_ptr<data::DataStore>> {
public:
	using Clock = std::chrono::steady_clock;

	// How a released store is opened again: the ordinary open of its source,
	// which finds the cached database and imports nothing.
	struct Reopen {
		std::filesystem::path source;
		std::optional<std::string> sheet;
		std::filesystem::path storage_dir;
		std::string dataset_id;
		data::SourceSignature signature;
	};
	// What a released store still tells about its dataset.
	struct Kept {
		data::DatasetInfo info;
		std::uint64_t source_bytes = 0;
		std::filesystem::path database_path;
	};

	StoreSlot() = default;
	StoreSlot(std::in_place_t, std::shared_ptr<data::DataStore> store)
	    : Guarded(std::in_place, std::move(store)), last_used_(Clock::now().time_since_epoch().count()) {}

	// Lets the shelf release this store; only local sources can be reopened.
	// Called once, before the slot is shared.
	void allow_release(Reopen reopen, std::weak_ptr<StoreShelf> shelf);
	bool releasable() const { return reopen_.has_value(); }

	// Closes the store if nobody holds it now; false when it is in use,
	// already released or not releasable.
	bool try_release();
	// Whether a store is open now (read without the lock, for the shelf's choice).
	bool is_open() const { return open_.load(); }
	Clock::time_point last_used() const { return Clock::time_point(Clock::duration(last_used_.load())); }

	// The kept description while released; nothing while open.
	std::optional<Kept> kept() const;

private:
	friend Result<Guard> lock_store(StoreSlot& slot);
	// Under the slot's lock: the store again, or why it cannot be.
	Result<std::shared_ptr<data::DataStore>> reopen() const;

	std::optional<Reopen> reopen_;
	std::weak_ptr<StoreShelf> shelf_;
	std::atomic<bool> open_{true};
	std::atomic<Clock::rep> last_used_{0};
	// Written while the store is released, under the slot's lock.
	mutable std::mutex kept_mutex_;
	std::optional<Kept> kept_;
};

// Takes the store's lock, reopening a released store first; a reopen that
// finds the source changed answers the store's own source-changed error.
Result<StoreSlot::Guard> lock_store(StoreSlot& slot);

// Every releasable store of the service, and when they are released: after
// an idle time, or the least recently used beyond a count of open stores.
class StoreShelf {
public:
	static constexpr std::size_t kMaxOpenStores = 8;
	static constexpr std::chrono::minutes kIdleLimit{10};
	struct Limits {
		std::size_t max_open = kMaxOpenStores;
		std::chrono::steady_clock::duration idle = kIdleLimit;
	};

	StoreShelf();
	~StoreShelf();
	StoreShelf(const StoreShelf&) = delete;
	StoreShelf& operator=(const StoreShelf&) = delete;

	void set_limits(Limits limits);
	Limits limits() const;

	void add(const std::shared_ptr<StoreSlot>& slot);
	// Releases the least recently used open stores beyond the count, never
	// `keep` (the store just opened or reopened, whose lock the caller holds).
	void trim(const StoreSlot* keep);
	// Releases the stores unused since before `now` less the idle limit.
	void release_idle(StoreSlot::Clock::time_point now);
	std::size_t open_count() const;

private:
	std::vector<std::shared_ptr<StoreSlot>> live(); // drops the slots that are gone
	void sweep_loop();

	mutable std::mutex mutex_;
	std::condition_variable wake_;
	bool stopping_ = false;
	Limits limits_;
	std::vector<std::weak_ptr<StoreSlot>> slots_;
	std::thread sweeper_;
};

} // namespace murvanto::app
