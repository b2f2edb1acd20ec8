#pragma once
// The engine's store lock: the job-store connection behind a mutex that
// remembers a holder which unwound mid-update. The store then counts as broken
// for the rest of the engine's life, so callers report it as unavailable
// instead of reading torn state.
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "common/error.hpp"
#include "enrichment/sqlite.hpp"

namespace murvanto::enrichment {

inline constexpr const char* kStoreUnavailable = "El almacén de trabajos no está disponible";

class StoreLock {
public:
	class Guard {
	public:
		Guard(Guard&& other) noexcept
		    : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
		      unwinding_at_entry_(other.unwinding_at_entry_) {}
		Guard& operator=(Guard&&) = delete;
		Guard(const Guard&) = delete;
		Guard& operator=(const Guard&) = delete;
		~Guard() {
			// More exceptions in flight than when the lock was taken: the holder
			// is unwinding, perhaps between two writes.
			if (owner_ && std::uncaught_exceptions() > unwinding_at_entry_) owner_->poisoned_ = true;
		}

		sqlite::Connection& operator*() const { return *owner_->connection_; }
		sqlite::Connection* operator->() const { return owner_->connection_.get(); }
		sqlite::Connection& connection() const { return *owner_->connection_; }
		// Marks the store as broken after a failure that did not throw.
		void poison() { owner_->poisoned_ = true; }

	private:
		friend class StoreLock;
		Guard(StoreLock* owner, std::unique_lock<std::mutex> lock)
		    : owner_(owner), lock_(std::move(lock)), unwinding_at_entry_(std::uncaught_exceptions()) {}

		StoreLock* owner_;
		std::unique_lock<std::mutex> lock_;
		int unwinding_at_entry_;
	};

	explicit StoreLock(std::unique_ptr<sqlite::Connection> connection) : connection_(std::move(connection)) {}
	StoreLock(const StoreLock&) = delete;
	StoreLock& operator=(const StoreLock&) = delete;

	// Waits for the lock; "El almacén de trabajos no está disponible" when a
	// former holder broke the store.
	Result<Guard> lock() {
		std::unique_lock<std::mutex> lock(mutex_);
		if (poisoned_) return fail(kStoreUnavailable);
		return Guard(this, std::move(lock));
	}

	bool is_poisoned() const {
		std::lock_guard<std::mutex> lock(mutex_);
		return poisoned_;
	}

private:
	mutable std::mutex mutex_;
	std::unique_ptr<sqlite::Connection> connection_;
	bool poisoned_ = false;
};

} // namespace murvanto::enrichment
