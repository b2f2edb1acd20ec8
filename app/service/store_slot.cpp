/*
 * Closes dataset stores that sit unused and opens them again on demand. lock_store takes a slot's
 * lock, stamps its use time and, if the store was released, reopens it before handing the guard
 * over, then lets the shelf trim the others. The shelf holds slots weakly, and its sweeper thread
 * closes idle ones through try_release. Locks nest in one order: the slot's first, then
 * kept_mutex_ or the shelf's mutex_.
 */
#include "app/service/store_slot.hpp"

#include <algorithm>

#include "app/service/service.hpp"

namespace murvanto::app {

namespace {

StoreSlot::Clock::rep now_count() { return StoreSlot::Clock::now().time_since_epoch().count(); }

} // namespace

void StoreSlot::allow_release(Reopen reopen, std::weak_ptr<StoreShelf> shelf) {
	reopen_ = std::move(reopen);
	shelf_ = std::move(shelf);
}

bool StoreSlot::try_release() {
	if (!reopen_) return false;
	auto guard = try_lock();
	if (!guard || !**guard) return false;
	const data::DataStore& store = ***guard;
	{
		std::lock_guard<std::mutex> lock(kept_mutex_);
		// Copied before the reset below, since `store` refers into the object that the reset may
		// destroy.
		kept_ = Kept{store.info(), store.signature().bytes, store.database_path()};
	}
	// The database instance closes here, its memory and threads with it.
	(**guard).reset();
	open_ = false;
	return true;
}

std::optional<StoreSlot::Kept> StoreSlot::kept() const {
	std::lock_guard<std::mutex> lock(kept_mutex_);
	return kept_;
}

Result<std::shared_ptr<data::DataStore>> StoreSlot::reopen() const {
	// A changed source would open, and maybe import, another dataset's
	// database (possibly one a newer session holds): refused beforehand, as
	// the store's own source check would refuse every read.
	MV_ASSIGN_OR_RETURN(data::SourceSignature now, data::SourceSignature::from_file(reopen_->source, reopen_->sheet));
	if (now != reopen_->signature) return fail(Error::source_changed());
	MV_ASSIGN_OR_RETURN(std::unique_ptr<data::DataStore> store,
	                    data::DataStore::open(reopen_->source.native(), reopen_->sheet, reopen_->storage_dir));
	// The file can change between the signature check and the open, so the id is compared as well.
	if (store->info().id != reopen_->dataset_id) return fail(Error::source_changed());
	return std::shared_ptr<data::DataStore>(std::move(store));
}

Result<StoreSlot::Guard> lock_store(StoreSlot& slot) {
	auto guard = slot.lock();
	if (!guard) return fail(std::string(kStoreUnavailable));
	slot.last_used_ = now_count();
	// A slot without reopen_ is handed over as it is, even when its store is null.
	if (**guard || !slot.reopen_) return std::move(*guard);
	MV_ASSIGN_OR_RETURN(**guard, slot.reopen());
	slot.open_ = true;
	{
		std::lock_guard<std::mutex> lock(slot.kept_mutex_);
		// Dropped only once the reopen succeeded: after a failure the slot stays released, still
		// described, and the next call tries again.
		slot.kept_.reset();
	}
	if (auto shelf = slot.shelf_.lock()) shelf->trim(&slot);
	return std::move(*guard);
}

// ---- the shelf ----------------------------------------------------------------

StoreShelf::StoreShelf() : sweeper_([this] { sweep_loop(); }) {}

StoreShelf::~StoreShelf() {
	{
		std::lock_guard<std::mutex> lock(mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	// Waits for a sweep already under way, which still uses the shelf's members.
	sweeper_.join();
}

void StoreShelf::set_limits(Limits limits) {
	{
		std::lock_guard<std::mutex> lock(mutex_);
		limits_ = limits;
	}
	// Cuts the sweeper's current wait short, so a shorter idle limit need not sit out the old
	// period.
	wake_.notify_all();
}

StoreShelf::Limits StoreShelf::limits() const {
	std::lock_guard<std::mutex> lock(mutex_);
	return limits_;
}

void StoreShelf::add(const std::shared_ptr<StoreSlot>& slot) {
	std::lock_guard<std::mutex> lock(mutex_);
	slots_.push_back(slot);
}

std::vector<std::shared_ptr<StoreSlot>> StoreShelf::live() {
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<std::shared_ptr<StoreSlot>> out;
	std::erase_if(slots_, [&](const std::weak_ptr<StoreSlot>& weak) {
		auto slot = weak.lock();
		if (!slot) return true;
		out.push_back(std::move(slot));
		return false;
	});
	return out;
}

std::size_t StoreShelf::open_count() const {
	std::lock_guard<std::mutex> lock(mutex_);
	std::size_t count = 0;
	for (const auto& weak : slots_) {
		if (auto slot = weak.lock(); slot && slot->is_open()) ++count;
	}
	return count;
}

void StoreShelf::trim(const StoreSlot* keep) {
	const std::size_t max_open = limits().max_open;
	// The slots are locked one at a time, never while the shelf's own lock
	// is held, and only by try_lock: a store in use is never waited for.
	std::vector<std::shared_ptr<StoreSlot>> open;
	for (auto& slot : live()) {
		if (slot->is_open()) open.push_back(std::move(slot));
	}
	if (open.size() <= max_open) return;
	std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->last_used() < b->last_used(); });
	std::size_t excess = open.size() - max_open;
	for (const auto& slot : open) {
		if (excess == 0) break;
		if (slot.get() == keep) continue;
		// A busy store does not count: with 10 open and a limit of 8, if the oldest is in use the
		// next two are released instead.
		if (slot->try_release()) --excess;
	}
}

void StoreShelf::release_idle(StoreSlot::Clock::time_point now) {
	const auto idle = limits().idle;
	for (const auto& slot : live()) {
		if (slot->is_open() && now - slot->last_used() >= idle) slot->try_release();
	}
}

void StoreShelf::sweep_loop() {
	std::unique_lock<std::mutex> lock(mutex_);
	while (!stopping_) {
		// A few looks per idle period, at most one every 30 seconds.
		const auto period = std::min<StoreSlot::Clock::duration>(limits_.idle / 4, std::chrono::seconds(30));
		// The default 10 minutes gives 2.5 minutes, capped to 30 seconds; an idle limit of 0 still
		// waits 10 ms rather than spinning.
		wake_.wait_for(lock, std::max<StoreSlot::Clock::duration>(period, std::chrono::milliseconds(10)));
		if (stopping_) break;
		// release_idle takes mutex_ itself, through limits() and live(), so holding it here would
		// deadlock.
		lock.unlock();
		release_idle(StoreSlot::Clock::now());
		lock.lock();
	}
}

} // namespace murvanto::app
