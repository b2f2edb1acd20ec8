#pragma once
// A value behind a mutex that remembers a holder which failed mid-update.
// When a guard is destroyed while an exception unwinds through its holder,
// the value may be half-changed; every later lock attempt is refused, so
// callers report the store as unavailable instead of reading torn state.
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace murvanto {

template <class T>
class Guarded {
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
			// More exceptions in flight than when the lock was taken: this
			// guard is being destroyed by an unwinding holder.
			if (owner_ && std::uncaught_exceptions() > unwinding_at_entry_) owner_->poisoned_ = true;
		}

		T& operator*() const { return owner_->value_; }
		T* operator->() const { return &owner_->value_; }
		// Marks the value as torn by a failure that did not throw.
		void poison() { owner_->poisoned_ = true; }

	private:
		friend class Guarded;
		Guard(Guarded* owner, std::unique_lock<std::mutex> lock)
		    : owner_(owner), lock_(std::move(lock)), unwinding_at_entry_(std::uncaught_exceptions()) {}

		Guarded* owner_;
		std::unique_lock<std::mutex> lock_;
		int unwinding_at_entry_;
	};

	Guarded() = default;
	template <class... Args>
	explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
	Guarded(const Guarded&) = delete;
	Guarded& operator=(const Guarded&) = delete;

	// Waits for the lock; nothing when a former holder failed while holding it
	// (the lock is released again at once).
	std::optional<Guard> lock() {
		std::unique_lock<std::mutex> lock(mutex_);
		if (poisoned_) return std::nullopt;
		return Guard(this, std::move(lock));
	}

	// The lock only when it is free now; nothing when taken or poisoned.
	std::optional<Guard> try_lock() {
		std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
		if (!lock.owns_lock() || poisoned_) return std::nullopt;
		return Guard(this, std::move(lock));
	}

	bool is_poisoned() const {
		std::lock_guard<std::mutex> lock(mutex_);
		return poisoned_;
	}
	// The same without waiting for a holder: what the last holder to let the
	// lock go left (a holder breaking it right now is not seen yet).
	bool is_poisoned_now() const { return poisoned_.load(); }

private:
	mutable std::mutex mutex_;
	std::atomic<bool> poisoned_{false};
	T value_{};
};

} // namespace murvanto
